#pragma once

#include <string>
#include <vector>

namespace preflight {

struct PreflightIssue {
    std::string severity;  // "error", "warning", "info"
    std::string code;
    std::string message;
    std::string location;
    bool operator==(const PreflightIssue&) const = default;
    std::string display() const;
};

class PreflightReport {
public:
    explicit PreflightReport(std::string source = {}) : source(std::move(source)) {}

    void add(const std::string& severity, const std::string& code, const std::string& message,
             const std::string& location = {});
    std::vector<PreflightIssue> errors() const;
    std::vector<PreflightIssue> warnings() const;
    bool ok() const { return errors().empty(); }
    std::string summary() const;
    std::string formatted(size_t limit = 12) const;

    std::string source;
    std::vector<PreflightIssue> issues;
    int pages_checked = 0;
    int images_checked = 0;
};

}  // namespace preflight
