#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "model/conversion_options.h"

namespace writers {

// Writes the fixed-layout XHTML document of the page image `path`/`imgfile` to the
// mirrored folder under OEBPS/Text. `imgfilepath` is the image's full path; its file
// name is the key into opt.imgMetadata. `imgfile2` is the lower half of a split Kindle
// Scribe page, shown in the same document. Returns (path, imgfile).
std::pair<std::filesystem::path, std::string> buildHTML(
    const model::ConversionOptions& opt, const std::filesystem::path& path, const std::string& imgfile,
    const std::filesystem::path& imgfilepath, const std::optional<std::string>& imgfile2 = std::nullopt);

// The image scaled to the screen width: (screen width, trunc(screen width / w * h)).
std::pair<int, int> getPanelViewResolution(std::pair<int, int> imagesize, std::pair<int, int> deviceres);

// The offsets (X, Y) in percent of the screen that centre a magnified image of `size`.
std::pair<std::string, std::string> getPanelViewSize(std::pair<int, int> deviceres, std::pair<int, int> size);

// The style sheet all page documents of a book share (OEBPS/Text/style.css).
std::string buildStyleSheet(const model::ConversionOptions& opt);

}  // namespace writers
