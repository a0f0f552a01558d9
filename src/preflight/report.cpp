#include "preflight/report.h"

#include <algorithm>

namespace preflight {

std::string PreflightIssue::display() const {
    std::string s;
    for (char c : severity) s += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    s += ": " + message;
    if (!location.empty()) s += " (" + location + ")";
    return s;
}

void PreflightReport::add(const std::string& severity, const std::string& code, const std::string& message,
                          const std::string& location) {
    PreflightIssue issue{severity, code, message, location};
    if (std::find(issues.begin(), issues.end(), issue) == issues.end()) issues.push_back(issue);
}

std::vector<PreflightIssue> PreflightReport::errors() const {
    std::vector<PreflightIssue> r;
    for (auto& i : issues) if (i.severity == "error") r.push_back(i);
    return r;
}

std::vector<PreflightIssue> PreflightReport::warnings() const {
    std::vector<PreflightIssue> r;
    for (auto& i : issues) if (i.severity == "warning") r.push_back(i);
    return r;
}

std::string PreflightReport::summary() const {
    std::string d = std::to_string(pages_checked) + " page(s), " + std::to_string(images_checked) + " image(s) checked";
    auto e = errors().size(), w = warnings().size();
    if (e) return "Safety scan found " + std::to_string(e) + " blocking and " + std::to_string(w) + " possible issue(s); " + d + ".";
    if (w) return "Safety scan passed with " + std::to_string(w) + " possible issue(s); " + d + ".";
    return "Safety scan passed; " + d + ".";
}

std::string PreflightReport::formatted(size_t limit) const {
    std::string out;
    size_t n = std::min(limit, issues.size());
    for (size_t i = 0; i < n; ++i) {
        if (i) out += "\n";
        out += issues[i].display();
    }
    if (issues.size() > limit) {
        if (!out.empty()) out += "\n";
        out += "\u2026and " + std::to_string(issues.size() - limit) + " more issue(s).";
    }
    return out;
}

}  // namespace preflight
