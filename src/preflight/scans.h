#pragma once

#include <filesystem>
#include <string>

#include "preflight/report.h"

namespace preflight {

PreflightReport scan_source(const std::filesystem::path& source, const std::string& profile,
                            const std::string& output_format);
PreflightReport scan_image_tree(const std::filesystem::path& source, const std::string& profile,
                                const std::string& output_format);
PreflightReport scan_zip_images(const std::filesystem::path& source, const std::string& profile,
                                const std::string& output_format);
PreflightReport scan_epub(const std::filesystem::path& source, const std::string& profile,
                          const std::string& output_format);

}  // namespace preflight
