#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/conversion_options.h"
#include "model/progress_sink.h"

namespace jobs {

// Stages a copy of an EPUB source for KindleGen in a new "OZM-book-" folder, records
// where its MOBI must go (opt.passthrough_destinations) and gives the job a fresh
// UUID with no cover. Returns the one staged EPUB.
std::vector<std::filesystem::path> prepare_passthrough_epub(model::ConversionOptions& opt,
                                                            const std::filesystem::path& source,
                                                            const std::string& job_progress,
                                                            model::ProgressSink* sink);

// Final MOBI path for `source`: the requested output (a ".mobi" file or a folder) or
// the source beside itself, with "_forge<n>" added when that name is taken. Creates the
// folders it names.
std::filesystem::path get_passthrough_destination(const std::filesystem::path& source,
                                                  const std::optional<std::string>& requested_output);

// After the MOBI of `staged_epub` has been fixed: moves a passthrough MOBI to its
// destination and removes the emptied staging folder. Returns the final MOBI path
// (for an ordinary EPUB, its MOBI beside it, untouched).
std::filesystem::path finalize_passthrough_mobi(const model::ConversionOptions& opt,
                                                const std::filesystem::path& staged_epub);

}  // namespace jobs
