#pragma once

#include <filesystem>
#include <string>

#include "model/conversion_options.h"
#include "model/progress_sink.h"
#include "preflight/report.h"

namespace rovev2adura {

// Prints stage + ": " + the report's summary. With a sink, sends that line and the
// first 8 issues as messages; without one, prints the formatted report when it holds
// any issue. Raises a UserWarning "<stage> failed the blank-page safety scan:" + a line
// break + the formatted report when the report holds errors.
void publish_preflight_report(const preflight::PreflightReport& report, const std::string& stage,
                              model::ProgressSink* sink);

// The job's three safety scans, each a no-op when `opt.preflight` is off. They use the
// job's profile and format and publish under job_progress + the stage name.

// Before staging: an EPUB source (any other source is left to the page scan).
void preflightSourceEpub(const model::ConversionOptions& opt, const std::filesystem::path& source,
                         const std::string& job_progress, model::ProgressSink* sink);
// After staging: the pages folder.
void preflightExtractedPages(const model::ConversionOptions& opt, const std::filesystem::path& pagesFolder,
                             const std::string& job_progress, model::ProgressSink* sink);
// After writing: an output EPUB. A failing EPUB is deleted before the job fails, so no
// book that would show blank pages is left behind.
void preflightOutputEpub(const model::ConversionOptions& opt, const std::filesystem::path& epub,
                         const std::string& job_progress, model::ProgressSink* sink);

}  // namespace rovev2adura
