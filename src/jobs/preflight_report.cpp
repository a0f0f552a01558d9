#include "jobs/preflight_report.h"

#include <system_error>

#include "model/console.h"
#include "model/errors.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "preflight/scans.h"

namespace rovev2adura {

namespace {

constexpr std::size_t kIssuesSentToSink = 8;

std::string iconFor(const std::string& severity) {
    return severity == "error" || severity == "warning" ? severity : "info";
}

}  // namespace

void publish_preflight_report(const preflight::PreflightReport& report, const std::string& stage,
                              model::ProgressSink* sink) {
    const std::string summary = stage + ": " + report.summary();
    model::print(summary);
    if (sink) {
        sink->addMessage(summary, !report.ok() ? "error" : !report.warnings().empty() ? "warning" : "info", false);
        for (std::size_t i = 0; i < report.issues.size() && i < kIssuesSentToSink; ++i)
            sink->addMessage(platform::htmlEscape(report.issues[i].display()), iconFor(report.issues[i].severity),
                             false);
    } else if (!report.issues.empty()) {
        for (const std::string& line : platform::split(report.formatted(), "\n")) model::print(line);
    }
    if (!report.ok()) throw model::UserWarning(stage + " failed the blank-page safety scan:\n" + report.formatted());
}

void preflightSourceEpub(const model::ConversionOptions& opt, const std::filesystem::path& source,
                         const std::string& job_progress, model::ProgressSink* sink) {
    if (!opt.preflight || !platform::endsWithNoCase(platform::stripTrailingSeparators(source.string()), ".epub"))
        return;
    publish_preflight_report(preflight::scan_epub(source, opt.profile, opt.format), job_progress + "Source EPUB",
                             sink);
}

void preflightExtractedPages(const model::ConversionOptions& opt, const std::filesystem::path& pagesFolder,
                             const std::string& job_progress, model::ProgressSink* sink) {
    if (!opt.preflight) return;
    publish_preflight_report(preflight::scan_image_tree(pagesFolder, opt.profile, opt.format),
                             job_progress + "Extracted pages", sink);
}

void preflightOutputEpub(const model::ConversionOptions& opt, const std::filesystem::path& epub,
                         const std::string& job_progress, model::ProgressSink* sink) {
    if (!opt.preflight) return;
    const preflight::PreflightReport report = preflight::scan_epub(epub, opt.profile, opt.format);
    if (!report.ok()) {
        std::error_code ignored;
        std::filesystem::remove(epub, ignored);
    }
    publish_preflight_report(report, job_progress + "Output EPUB", sink);
}

}  // namespace rovev2adura
