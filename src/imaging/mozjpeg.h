#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace imaging {

// mozjpeg's jpegtran, built beside our programs under this name and installed into our
// private program folder (libexec/folioforge); a separate program: its libjpeg must not
// share a binary with libjpeg-turbo and MuPDF.
inline constexpr const char* kMozjpegTool = "mozjpeg-jpegtran";

// The tool beside the running program, else in the private program folder of an
// installed one, else on the search path; absent when missing.
std::optional<std::filesystem::path> mozjpegTool();

// Losslessly re-optimises a JPEG (the decoded pixels stay the same). Throws
// std::runtime_error when the tool is missing or fails.
std::string mozjpegOptimize(const std::string& jpeg);

}  // namespace imaging
