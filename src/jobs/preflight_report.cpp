#include "jobs/preflight_report.h"

#include "model/console.h"
#include "model/errors.h"

namespace rovev2adura {

void publish_preflight_report(const preflight::PreflightReport& report, const std::string& stage,
                              model::ProgressSink*) {
    model::print(stage + ": " + report.summary());
    if (!report.ok()) throw model::UserWarning(stage + " failed the blank-page safety scan:\n" + report.formatted());
}

}  // namespace rovev2adura
