#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.h"
#include "preflight/report.h"

// The per-image checks and device warnings behind the scans; exposed for the EPUB scan
// and for tests.
namespace preflight {

// Kindle Scribe and Colorsoft models and the large-screen Kindle rows.
inline const std::array<std::string_view, 8> KINDLE_RISK_PROFILES = {"KS",     "KCS",    "KS3",    "KSCS",
                                                                     "KS1240", "KS1324", "KS1860", "KS1920"};
inline const std::array<std::string_view, 5> KINDLE_OUTPUTS = {"MOBI-PASSTHROUGH", "KFX", "EPUB", "MOBI", "AZW3"};
inline constexpr std::uint64_t MAX_IMAGE_PIXELS_WARNING = 40'000'000;
inline constexpr std::uint64_t MAX_IMAGE_BYTES_WARNING = 16'777'216;

// Whether the extension (with its dot) is a page-image extension: ".png", ".jpg",
// ".jpeg", ".gif", ".webp", ".jp2", ".avif", in any letter case.
bool isPageImageExtension(std::string_view extension);
// Whether the name ends in a page-image extension, in any letter case.
bool endsWithPageImageExtension(std::string_view name);

// The last component of a path after trailing separators are removed.
std::string path_name(const std::string& value);

// Checks one image file; the location is its path relative to `relative_to` when
// given, else its file name. The profile and format are accepted for symmetry with the
// scans; device warnings are added by the callers.
void _check_image_file(const std::filesystem::path& image_path, PreflightReport& report,
                       const std::string& profile, const std::string& output_format,
                       const std::optional<std::filesystem::path>& relative_to = std::nullopt);

// The same, where the decode of a page that the page pipeline will decode in full may
// be left to it: then only the header checks run and true is returned; the caller adds
// the decode's verdict with _add_blank_finding or _add_decode_failure.
bool _check_image_file(const std::filesystem::path& image_path, PreflightReport& report,
                       const std::string& profile, const std::string& output_format,
                       const std::optional<std::filesystem::path>& relative_to, bool may_defer_decode);

// Checks encoded image bytes (SVG as XML when the location ends in ".svg").
void _check_image_bytes(std::string_view data, const std::string& location, PreflightReport& report);
bool _check_image_bytes(std::string_view data, const std::string& location, PreflightReport& report,
                        bool may_defer_decode);

// BLANK_IMAGE for a non-empty blank reason.
void _add_blank_finding(PreflightReport& report, const std::string& reason, const std::string& location);
// CORRUPT_IMAGE with the decoder's failure text.
void _add_decode_failure(PreflightReport& report, const std::string& failure, const std::string& location);

// "nearly uniform", "almost entirely white", "almost entirely black" or empty.
std::string _blank_reason(const imaging::Image& opened);

// KINDLE_PNG_RISK when PNG pages go to a Kindle model known to blank them.
void _add_png_device_warning(PreflightReport& report, const std::vector<std::string>& images,
                             const std::string& profile, const std::string& output_format);
void _add_png_device_warning(PreflightReport& report, std::size_t png_count, const std::string& profile,
                             const std::string& output_format);

// COLORSOFT_FIRMWARE_RISK for Colorsoft models.
void _add_device_format_warning(PreflightReport& report, const std::string& profile,
                                const std::string& output_format);

}  // namespace preflight
