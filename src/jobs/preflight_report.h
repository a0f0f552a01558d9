#pragma once

#include <string>

#include "model/progress_sink.h"
#include "preflight/report.h"

namespace rovev2adura {

// Prints the report's summary line (and, with a sink, its first issues as messages);
// raises a UserWarning "<stage> failed the blank-page safety scan:" + the formatted
// report when it holds errors.
void publish_preflight_report(const preflight::PreflightReport& report, const std::string& stage,
                              model::ProgressSink* sink);

}  // namespace rovev2adura
