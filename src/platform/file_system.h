#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Free bytes available to this user on the file system that holds `path`.
std::uintmax_t freeSpace(const std::filesystem::path& path);

// Why no new file can be made in `folder`, in the system's words ("Permission denied",
// "Read-only file system", "No space left on device"), or nothing when one can: a small
// file is made there and removed at once.
std::optional<std::string> whyNotWritable(const std::filesystem::path& folder);

// Reads a whole file; throws std::system_error naming the file on failure.
std::string readFile(const std::filesystem::path& path);

// Writes `data` to `path` through a temporary file beside it, renamed into place
// when complete, so a failed write never leaves a half-written file under `path`.
// A file that is replaced keeps its permissions.
void writeFileAtomically(const std::filesystem::path& path, const std::string& data);

// Renames `from` to `to` only where nothing is at `to`: returns false, changing
// nothing, when `to` is taken; throws std::system_error for any other failure. Unlike a
// plain rename it never replaces an empty folder or a file that appeared meanwhile.
bool renameIfFree(const std::filesystem::path& from, const std::filesystem::path& to);

// A name beside `finalPath` for writing a file that is renamed into place when complete.
std::filesystem::path partialPathFor(const std::filesystem::path& finalPath);

// Removes every file named by partialPathFor in this process that is still there (not yet
// renamed into place): the last act of a process that must end at once.
void removeUnfinishedPartials() noexcept;

// Total physical memory in bytes.
std::uint64_t totalMemoryBytes();

// Number of processors.
unsigned processorCount();

// The file name (last component) of a path, after trailing separators are removed.
std::string pathName(const std::string& path);

// Path text with trailing "/" (and "\") removed, keeping a lone root.
std::string stripTrailingSeparators(std::string path);

// The path absolute, with "." and ".." resolved and the links of the part that exists
// followed, so that "Book/", "./Book" and a link to it compare equal.
std::filesystem::path resolvedPath(const std::filesystem::path& path);

// Whether `inner` is `outer` or lies below it; both as resolvedPath gives them.
bool isWithinPath(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace platform
