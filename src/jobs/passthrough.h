#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "model/conversion_options.h"
#include "model/progress_sink.h"

namespace rovev2adura {

// Stages a copy of an EPUB source for KindleGen and records where its MOBI must go.
std::vector<std::filesystem::path> prepare_passthrough_epub(model::ConversionOptions& opt,
                                                            const std::filesystem::path& source,
                                                            const std::string& job_progress,
                                                            model::ProgressSink* sink);

}  // namespace rovev2adura
