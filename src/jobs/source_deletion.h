#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace jobs {

// Why `source` must stay although its deletion was asked for: it is, or holds, one of
// `kept` (the finished books, the folder they are saved into). Empty when it may go.
// Paths are compared absolute, normalised and with links resolved, so "Book/",
// "./Book" and a link to it are the same source.
std::string keepSourceReason(const std::filesystem::path& source,
                             const std::vector<std::filesystem::path>& kept);

// Deletes `source` after a finished job, unless `keepSourceReason` forbids it. Returns
// the warning sentence to show when the source stays (forbidden, or the file system
// refused), empty when it is gone. A folder this user may not change (the one holding
// the source, or one inside a folder source) stops it before anything is removed.
std::string deleteSource(const std::filesystem::path& source, const std::vector<std::filesystem::path>& kept);

// The warning for a source of file fusion whose deletion was asked: the fused book is
// made from copies, and its sources stay.
std::string fusedSourceKeptReason(const std::filesystem::path& source);
// The same for an EPUB passed through to KindleGen, whose source stays.
std::string passedThroughSourceKeptReason(const std::filesystem::path& source);

}  // namespace jobs
