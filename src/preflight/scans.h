#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "preflight/report.h"

namespace preflight {

// The scans never fail on bad input: every problem becomes an issue of the report. A stop
// requested on `stop` ends a scan early with platform::Cancelled.

PreflightReport scan_source(const std::filesystem::path& source, const std::string& profile,
                            const std::string& output_format, std::stop_token stop = {});
PreflightReport scan_image_tree(const std::filesystem::path& source, const std::string& profile,
                                const std::string& output_format, std::stop_token stop = {});
PreflightReport scan_zip_images(const std::filesystem::path& source, const std::string& profile,
                                const std::string& output_format, std::stop_token stop = {});
PreflightReport scan_epub(const std::filesystem::path& source, const std::string& profile,
                          const std::string& output_format, std::stop_token stop = {});

}  // namespace preflight
