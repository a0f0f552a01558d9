#pragma once

#include <filesystem>
#include <vector>

#include "model/conversion_options.h"

namespace rovev2adura {

// Splits the job's work folder into volumes; returns the volume work folders, the
// job's own first.
std::vector<std::filesystem::path> chunk_directory(const model::ConversionOptions& opt,
                                                   const std::filesystem::path& workFolder);

}  // namespace rovev2adura
