/*
 * Sends a preflight report to the console or window and fails the stage when the report holds
 * errors.
 */
#include "jobs/preflight_report.h"

#include "model/console.h"
#include "model/errors.h"
#include "platform/text.h"

namespace jobs {

namespace {

// Only the first eight issues reach the window; the console fallback prints all of them.
constexpr std::size_t kIssuesSentToSink = 8;

std::string iconFor(const std::string& severity) {
    return severity == "error" || severity == "warning" ? severity : "info";
}

}  // namespace

void publish_preflight_report(const preflight::PreflightReport& report, const std::string& stage,
                              model::ProgressSink* sink) {
    const std::string summary = stage + ": " + report.summary();
    model::print(summary);
    if (model::reportsToWindow(sink)) {
        // The summary's icon follows the worst finding: error when the report is not ok, warning
        // when it has warnings, else info.
        sink->addMessage(summary,
                         !report.ok()                 ? "error"
                         : !report.warnings().empty() ? "warning"
                                                      : "info",
                         false);
        for (std::size_t i = 0; i < report.issues.size() && i < kIssuesSentToSink; ++i)
            sink->addMessage(platform::htmlEscape(report.issues[i].display()),
                             iconFor(report.issues[i].severity), false);
    } else if (!report.issues.empty()) {
        for (const std::string& line : platform::split(report.formatted(), "\n")) model::print(line);
    }
    // Thrown only after publishing, so the issues are shown before the stage stops.
    if (!report.ok())
        throw model::UserWarning(stage + " failed the blank-page safety scan:\n" + report.formatted());
}

}  // namespace jobs
