#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace preflight {

// One finding of a safety scan.
struct PreflightIssue {
    std::string severity;  // "error" (blocks the conversion), "warning" or "info"
    std::string code;      // stable upper-case code, e.g. "EMPTY_IMAGE"
    std::string message;   // finished sentence for the user
    std::string location;  // relative path, member name, profile code or source name; may be empty

    bool operator==(const PreflightIssue&) const = default;
    // "ERROR: A page image is empty. (ch1/p3.jpg)"
    std::string display() const;
};

// The findings of one scan, in the order first found, without duplicates.
class PreflightReport {
public:
    explicit PreflightReport(std::string source = {}) : source(std::move(source)) {}

    // Appends the issue unless an equal one is already listed.
    void add(const std::string& severity, const std::string& code, const std::string& message,
             const std::string& location = {});
    std::vector<PreflightIssue> errors() const;
    std::vector<PreflightIssue> warnings() const;
    bool ok() const;
    std::string summary() const;
    // The first `limit` display texts, one per line, then "…and K more issue(s)." when cut.
    std::string formatted(std::size_t limit = 12) const;

    std::string source;
    std::vector<PreflightIssue> issues;
    int pages_checked = 0;
    int images_checked = 0;

private:
    // Keys of the listed issues, so that a hostile archive with thousands of findings
    // does not make every add() a scan of the whole list. Rebuilt when `issues` was
    // changed directly.
    mutable std::unordered_set<std::string> seen_;
    mutable std::size_t seenCount_ = 0;
};

}  // namespace preflight
