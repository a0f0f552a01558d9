/*
 * Collects the findings of a safety scan in first-found order and drops exact repeats. It does
 * this through a key set that add() keeps in step with the public issue list. The findings come
 * back as per-severity lists, an ok flag, a one-sentence summary and a capped multi-line text.
 */
#include "preflight/report.h"

#include <algorithm>

#include "platform/text.h"

namespace preflight {

namespace {

// Example: severity "error", code "E", message "Bad" and location "x" give "5:1:3:errorEBadx".
std::string issueKey(const PreflightIssue& i) {
    // Field lengths first, so that no two different issues share a key.
    return std::to_string(i.severity.size()) + ':' + std::to_string(i.code.size()) + ':' +
           std::to_string(i.message.size()) + ':' + i.severity + i.code + i.message + i.location;
}

std::vector<PreflightIssue> ofSeverity(const std::vector<PreflightIssue>& issues,
                                       const std::string& severity) {
    std::vector<PreflightIssue> r;
    for (const auto& i : issues)
        if (i.severity == severity) r.push_back(i);
    return r;
}

}  // namespace

// Only the severity is upper-cased and the code is never shown. An empty location adds nothing,
// not empty brackets.
std::string PreflightIssue::display() const {
    std::string s = platform::toUpper(severity) + ": " + message;
    if (!location.empty()) s += " (" + location + ")";
    return s;
}

void PreflightReport::add(const std::string& severity, const std::string& code, const std::string& message,
                          const std::string& location) {
    // Differing sizes mean `issues` was edited from outside since the last add(), so the key set
    // is rebuilt from the whole list before the test.
    if (seenCount_ != issues.size()) {
        seen_.clear();
        for (const auto& i : issues) seen_.insert(issueKey(i));
        seenCount_ = issues.size();
    }
    PreflightIssue issue{severity, code, message, location};
    // insert gives false for a key already present, and the repeat is dropped without touching the
    // list.
    if (!seen_.insert(issueKey(issue)).second) return;
    issues.push_back(std::move(issue));
    seenCount_ = issues.size();
}

std::vector<PreflightIssue> PreflightReport::errors() const {
    return ofSeverity(issues, "error");
}

std::vector<PreflightIssue> PreflightReport::warnings() const {
    return ofSeverity(issues, "warning");
}

// True for an empty report, and only severity "error" blocks. Severities are matched
// case-sensitively, so "Error" does not block.
bool PreflightReport::ok() const {
    return std::none_of(issues.begin(), issues.end(), [](const auto& i) { return i.severity == "error"; });
}

std::string PreflightReport::summary() const {
    auto count = [this](const char* severity) {
        return std::to_string(std::count_if(issues.begin(), issues.end(),
                                            [&](const auto& i) { return i.severity == severity; }));
    };
    // Once any error exists, the sentence also reports warnings, e.g. "found 2 blocking and 0
    // possible issue(s)".
    const std::string e = count("error"), w = count("warning");
    const std::string checked =
        std::to_string(pages_checked) + " page(s), " + std::to_string(images_checked) + " image(s) checked";
    if (e != "0")
        return "Safety scan found " + e + " blocking and " + w + " possible issue(s); " + checked + ".";
    if (w != "0") return "Safety scan passed with " + w + " possible issue(s); " + checked + ".";
    return "Safety scan passed; " + checked + ".";
}

std::string PreflightReport::formatted(std::size_t limit) const {
    std::vector<std::string> lines;
    // With 15 issues and limit 12, this gives 12 lines plus "…and 3 more issue(s)." A limit of 0
    // gives only that tail line.
    const std::size_t shown = std::min(limit, issues.size());
    for (std::size_t i = 0; i < shown; ++i) lines.push_back(issues[i].display());
    if (issues.size() > shown)
        lines.push_back("\u2026and " + std::to_string(issues.size() - shown) + " more issue(s).");
    return platform::join(lines, "\n");
}

}  // namespace preflight
