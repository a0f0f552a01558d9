#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "model/conversion_options.h"

namespace jobs {

// Splits the job's work folder into volumes; returns the volume work folders, the
// job's own first. Fails with "Unsupported directory structure." when the pages
// folder holds no file.
std::vector<std::filesystem::path> chunk_directory(const model::ConversionOptions& opt,
                                                   const std::filesystem::path& workFolder);

// Moves pages (mode 1), top-level chapter folders (mode 2) or whole top-level folders
// (mode 3 and more) out of `pagesFolder` into new volumes created in `parent`; returns
// the new volume roots in creation order (the first volume is `pagesFolder` itself).
std::vector<std::filesystem::path> chunk_process(const model::ConversionOptions& opt,
                                                 const std::filesystem::path& pagesFolder, int mode,
                                                 const std::filesystem::path& parent);

// Creates a new volume folder ("OZM-" prefix) in `parent` with an empty OEBPS/Images;
// returns (pages folder, root).
std::pair<std::filesystem::path, std::filesystem::path> createNewTome(const std::filesystem::path& parent);

// The size limit of one volume in bytes.
std::uintmax_t volumeSizeLimit(const model::ConversionOptions& opt);

}  // namespace jobs
