#pragma once

#include <string>
#include <utility>
#include <vector>

#include "imaging/image.h"
#include "imaging/page_geometry.h"
#include "model/conversion_options.h"

namespace imaging {

// One page that the parser produced from a source file.
struct PayloadEntry {
    std::string mode;                                // "N", "R", "S1", "S2"
    std::pair<std::string, std::string> source;      // (folder, file name)
    Image image;
    std::string page_background_color;               // "white" or "black"
    std::string fill;                                // "white" or "black"
    SourcePlacement placement;                       // where its pixels lie in the source
};

// Opens one source page, detects its border colour and decides whether it is kept,
// split into halves, turned, or both. Construction does all the work.
class ComicPageParser {
public:
    // With `blankReason`, the safety scan's blank-page test also runs on the full decode.
    ComicPageParser(std::pair<std::string, std::string> source, const model::ConversionOptions& options,
                    std::string* blankReason = nullptr);

    std::vector<PayloadEntry> payload;
    std::string page_background_color;
    std::string fill;
    // The file's data ended before its last row: the rest of the page is filler.
    bool truncated = false;

    // "white" or "black" from the binarised page's boxes and, when they are about
    // equal, the band vote.
    static std::string fillCheck(const Image& img);

    // The payload modes for a page of width x height, in payload order.
    static std::vector<std::string> splitModes(const model::ConversionOptions& opt, int width, int height);

private:
    // Fills the payload from the full-resolution page.
    void splitCheck(Image img, const model::ConversionOptions& opt);
};

}  // namespace imaging
