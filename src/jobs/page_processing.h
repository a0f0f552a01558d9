#pragma once

#include <filesystem>
#include <string>

#include "model/conversion_options.h"
#include "model/progress_sink.h"

namespace rovev2adura {

// Processes every page file below `path` (the pages folder) in parallel, replacing
// each by its output pages and filling opt.imgMetadata. Raises on failure after
// deleting the work folder (two levels above `path`).
void imgDirectoryProcessing(model::ConversionOptions& opt, const std::filesystem::path& path,
                            const std::string& job_progress, model::ProgressSink* sink);

}  // namespace rovev2adura
