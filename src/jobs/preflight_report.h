#pragma once

#include <string>

#include "model/progress_sink.h"
#include "preflight/report.h"

namespace jobs {

// Prints stage + ": " + the report's summary. With a sink, sends that line and the
// first 8 issues as messages; without one, prints the formatted report when it holds
// any issue. Raises a UserWarning "<stage> failed the blank-page safety scan:" + a line
// break + the formatted report when the report holds errors.
void publish_preflight_report(const preflight::PreflightReport& report, const std::string& stage,
                              model::ProgressSink* sink);

}  // namespace jobs
