/*
 * Writes the fixed-layout XHTML document of each page image, the style sheet those documents
 * share, and the sizes and offsets that Kindle panel view uses. buildHTML looks up the page's
 * flags, and any detected panels, in the options by the image's file name. It rebuilds the chapter
 * sub-path from the folders below "Images", measures the image or images to size the viewport, and
 * writes the page with an optional panel-view layer. That layer has one tap region per detected
 * panel (detectedRegions), or fixed halves or quarters (panelRegions with getPanelViewResolution
 * and getPanelViewSize). The region ids it emits are the ones buildStyleSheet's selectors target.
 */
#include "writers/page_documents.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "imaging/codec.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace writers {

namespace fs = std::filesystem;

namespace {

// Pixel size of a page image; stays 0 by 0 when there is no second image, so it adds no height to
// the frame.
struct Size {
    int w = 0;
    int h = 0;
};

// Re-throws any probe failure as a runtime_error that names the file, so the message shows which
// page could not be measured.
Size imageSize(const fs::path& file) {
    try {
        auto info = imaging::probeFile(file);
        return {info.width, info.height};
    } catch (const std::exception& e) {
        throw std::runtime_error("Cannot read the size of image " + file.string() + ": " + e.what());
    }
}

// Relative prefix that climbs `times` folders: 0 gives "", 2 gives "../../".
std::string repeatUp(int times) {
    std::string up;
    for (int i = 0; i < times; ++i) up += "../";
    return up;
}

// The region ids in writing order, with the reading ordinal of each.
std::vector<std::pair<std::string, int>> panelRegions(bool horizontalZoom, bool verticalZoom, bool rotated,
                                                      bool rtl) {
    // Both axes zoomed gives four quarters, listed in writing order, with the ordinal saying when
    // each is read. Unrotated left-to-right reads TL, TR, BL, BR, and right-to-left starts at TR.
    // Rotated left-to-right {2, 4, 1, 3} reads BL, TL, BR, TR.
    if (horizontalZoom && verticalZoom) {
        std::vector<int> order;
        if (!rotated)
            order = rtl ? std::vector<int>{2, 1, 4, 3} : std::vector<int>{1, 2, 3, 4};
        else
            order = rtl ? std::vector<int>{1, 3, 2, 4} : std::vector<int>{2, 4, 1, 3};
        return {{"PV-TL", order[0]}, {"PV-TR", order[1]}, {"PV-BL", order[2]}, {"PV-BR", order[3]}};
    }
    // Only the height zoomed gives a top and a bottom half, read top first unless the page is
    // rotated and read left to right.
    if (verticalZoom) {
        bool swap = rotated && !rtl;
        return {{"PV-T", swap ? 2 : 1}, {"PV-B", swap ? 1 : 2}};
    }
    // Only the width zoomed gives a left and a right half, read left first unless the page is
    // unrotated and read right to left.
    if (horizontalZoom) {
        bool swap = !rotated && rtl;
        return {{"PV-L", swap ? 2 : 1}, {"PV-R", swap ? 1 : 2}};
    }
    // Neither axis is zoomed, so there are no regions and the PV wrapper stays empty.
    return {};
}

// Quarters pin the magnified image to their own corner. Halves pin it along the zoomed axis and
// shift the other axis by the centring percentage from getPanelViewSize. Any id not matched here
// is styled as PV-R.
std::string magnifiedStyle(const std::string& region, const std::string& x, const std::string& y) {
    if (region == "PV-TL") return "position:absolute;left:0;top:0;";
    if (region == "PV-TR") return "position:absolute;right:0;top:0;";
    if (region == "PV-BL") return "position:absolute;left:0;bottom:0;";
    if (region == "PV-BR") return "position:absolute;right:0;bottom:0;";
    if (region == "PV-T") return "position:absolute;top:0;left:" + x + "%;";
    if (region == "PV-B") return "position:absolute;bottom:0;left:" + x + "%;";
    if (region == "PV-L") return "position:absolute;left:0;top:" + y + "%;";
    return "position:absolute;right:0;top:" + y + "%;";  // PV-R
}

// A percentage with at most two decimals, as CSS reads it ("12.5", "-33.33", "0").
std::string percent(double value) {
    // "%.2f" rounds to two decimals, and the trimming below drops trailing zeros and then a bare
    // point: 12.50 gives "12.5", 100.00 gives "100".
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    // A tiny negative value prints as "-0.00" and trims to "-0", which is reported as "0".
    return s == "-0" ? "0" : s;
}

// One tap region per detected panel, in reading order: the region covers the panel, and
// its magnified copy shows the page enlarged until the panel fills the screen in width or
// height, centred on the panel but never past the page's edges.
std::string detectedRegions(const std::vector<model::PixelBox>& panels, Size image, std::pair<int, int> frame,
                            const std::string& imgSrc, const std::string& extraStyle) {
    // id is the tap region's id, tap places the region over the panel, shown offsets the magnified
    // image, and width and height are the magnified image's size.
    struct Region {
        std::string id, tap, shown;
        int width, height;
    };
    std::vector<Region> regions;
    const double w = image.w, h = image.h;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const auto [x0, y0, x1, y1] = panels[i];
        // pw and ph are the panel's share of the page. max(1, …) keeps an empty panel from
        // dividing by zero. m is the zoom that fills the screen in the tighter direction, never
        // below 1. Example: a 300x300 panel on a 600x900 page gives pw 0.5, ph 1/3, and m = min(2,
        // 3) = 2.
        const double pw = std::max(1, x1 - x0) / w, ph = std::max(1, y1 - y0) / h;
        const double m = std::max(1.0, std::min(1 / pw, 1 / ph));
        // Offset in percent that puts the panel's centre at 50%, clamped to [100 − 100m, 0] so the
        // enlarged page never uncovers an edge. m ≥ 1 keeps the lower bound at or below 0, as
        // std::clamp needs. With m = 2, a centre at 0.25 gives 0, and a centre at 0.9 gives −130,
        // clamped to −100.
        auto offset = [m](double centre) { return std::clamp(50 - m * centre * 100, 100 - m * 100, 0.0); };
        Region r;
        // Ids and ordinals both follow the panels' order, so region i+1 is the (i+1)-th panel
        // read.
        r.id = "PV-" + std::to_string(i + 1);
        r.tap = "position:absolute;left:" + percent(x0 / w * 100) + "%;top:" + percent(y0 / h * 100) +
                "%;width:" + percent(pw * 100) + "%;height:" + percent(ph * 100) + "%;";
        r.shown = "position:absolute;left:" + percent(offset((x0 + x1) / 2.0 / w)) + "%;top:" +
                  percent(offset((y0 + y1) / 2.0 / h)) + "%;";
        // The magnified size scales the viewport frame rather than the image, so at m = 2 a
        // 1236x1648 frame becomes 2472x3296.
        r.width = static_cast<int>(std::lround(m * frame.first));
        r.height = static_cast<int>(std::lround(m * frame.second));
        regions.push_back(std::move(r));
    }
    // The tap layer comes first, then the hidden magnified copies. Each anchor's targetId names
    // its copy by adding "-P" to the region id.
    std::string doc = "<div id=\"PV\">\n";
    for (std::size_t i = 0; i < regions.size(); ++i) {
        doc += "<div id=\"" + regions[i].id + "\" style=\"" + regions[i].tap + "\">\n";
        doc +=
            "<a style=\"display:inline-block;width:100%;height:100%;\" class=\"app-amzn-magnify\" "
            "data-app-amzn-magnify='{\"targetId\":\"" +
            regions[i].id + "-P\", \"ordinal\":" + std::to_string(i + 1) + "}'></a>\n";
        doc += "</div>\n";
    }
    doc += "</div>\n";
    for (const Region& r : regions) {
        doc += "<div class=\"PV-P\" id=\"" + r.id + "-P\" style=\"" + extraStyle + "\">\n";
        doc += "<img style=\"" + r.shown + "\" src=\"" + imgSrc + "\" width=\"" + std::to_string(r.width) +
               "\" height=\"" + std::to_string(r.height) + "\"/>\n";
        doc += "</div>\n";
    }
    return doc;
}

}  // namespace

// Keeps the screen width and scales the height in the same ratio, truncated. Example: 600x900 on a
// 1236-wide screen gives 1236 / 600 × 900 = 1854.
std::pair<int, int> getPanelViewResolution(std::pair<int, int> imagesize, std::pair<int, int> deviceres) {
    double scaled = static_cast<double>(deviceres.first) / imagesize.first * imagesize.second;
    return {deviceres.first, static_cast<int>(scaled)};
}

std::pair<std::string, std::string> getPanelViewSize(std::pair<int, int> deviceres,
                                                     std::pair<int, int> size) {
    auto offset = [](int screen, int magnified) {
        // Both steps truncate toward zero, so an enlarged image gives a negative offset.
        double centred = std::trunc(screen / 2.0 - magnified / 2.0);
        // Example: screen 1236 and magnified 1854 give trunc(618 − 927) = −309, and −309 / 1236 ×
        // 100 = −25, so the result is "-25".
        return std::to_string(static_cast<long long>(std::trunc(centred / screen * 100)));
    };
    return {offset(deviceres.first, size.first), offset(deviceres.second, size.second)};
}

// The #PV ids match those buildHTML writes, and .PV-P keeps every magnified copy hidden (display:
// none). The img rule is added only for Kindle Scribe AZW3.
std::string buildStyleSheet(const model::ConversionOptions& opt) {
    std::string css;
    auto rule = [&css](const std::string& selector, std::initializer_list<const char*> declarations) {
        css += selector + " {\n";
        for (const char* d : declarations) css += std::string(d) + ";\n";
        css += "}\n";
    };
    rule("@page", {"margin: 0"});
    rule("body", {"display: block", "margin: 0", "padding: 0"});
    if (opt.kindle_scribe_azw3) rule("img", {"display: block"});
    if (opt.iskindle && opt.panelview) {
        rule("#PV", {"position: absolute", "width: 100%", "height: 100%", "top: 0", "left: 0"});
        rule("#PV-T", {"top: 0", "width: 100%", "height: 50%"});
        rule("#PV-B", {"bottom: 0", "width: 100%", "height: 50%"});
        // Side-by-side halves are 49.5% wide each, so their two floats together take 99% of the
        // width.
        rule("#PV-L", {"left: 0", "width: 49.5%", "height: 100%", "float: left"});
        rule("#PV-R", {"right: 0", "width: 49.5%", "height: 100%", "float: right"});
        rule("#PV-TL", {"top: 0", "left: 0", "width: 49.5%", "height: 50%", "float: left"});
        rule("#PV-TR", {"top: 0", "right: 0", "width: 49.5%", "height: 50%", "float: right"});
        rule("#PV-BL", {"bottom: 0", "left: 0", "width: 49.5%", "height: 50%", "float: left"});
        rule("#PV-BR", {"bottom: 0", "right: 0", "width: 49.5%", "height: 50%", "float: right"});
        rule(".PV-P", {"width: 100%", "height: 100%", "top: 0", "position: absolute", "display: none"});
    }
    return css;
}

std::pair<fs::path, std::string> buildHTML(const model::ConversionOptions& opt, const fs::path& path,
                                           const std::string& imgfile, const fs::path& imgfilepath,
                                           const std::optional<std::string>& imgfile2) {
    bool rotated = false;
    std::string extraStyle;
    const std::vector<model::PixelBox>* panels = nullptr;
    // With noprocessing no metadata is consulted, so the page is treated as unrotated, without a
    // black background and without detected panels.
    if (!opt.noprocessing) {
        std::string key = imgfilepath.filename().string();
        // A page shown from two files keeps the fixed regions: its panels lie across both.
        if (auto found = opt.imgPanels.find(key); found != opt.imgPanels.end() && found->second.size() >= 2 && !imgfile2)
            panels = &found->second;
        auto it = opt.imgMetadata.find(key);
        // A processed page must have a metadata entry keyed by its file name; without one the
        // document is not written.
        if (it == opt.imgMetadata.end())
            throw std::runtime_error("The processed page " + key + " has no page metadata.");
        const auto& flags = it->second;
        rotated = std::find(flags.begin(), flags.end(), "Rotated") != flags.end();
        if (std::find(flags.begin(), flags.end(), "BlackBackground") != flags.end())
            extraStyle = "background-color:#000000;";
    }

    // The chapter sub-path: the folder names between "Images" and the image's folder.
    fs::path folder = path;
    // A path ending in a separator has an empty file name, so the walk starts from its parent.
    if (folder.filename().empty()) folder = folder.parent_path();
    std::vector<std::string> names;
    // Climbs until it reaches a folder named "Images"; reaching the root, with its empty file
    // name, throws. Example: .../OEBPS/Images/ch1/vol gives names [ch1, vol], subPath "ch1/vol/",
    // depth 2 and textDir .../OEBPS/Text/ch1/vol.
    while (folder.filename() != "Images") {
        if (folder.filename().empty())
            throw std::runtime_error("The page image " + (path / imgfile).string() +
                                     " does not lie in an Images folder.");
        names.insert(names.begin(), folder.filename().string());
        folder = folder.parent_path();
    }
    std::string subPath;
    for (const auto& n : names) subPath += n + "/";
    const int depth = static_cast<int>(names.size());
    fs::path textDir = folder.parent_path() / "Text";
    for (const auto& n : names) textDir /= n;
    fs::create_directories(textDir);

    Size size = imageSize(path / imgfile);
    Size size2;
    if (imgfile2) size2 = imageSize(path / *imgfile2);
    // The frame is the first image's width and both images' heights added together. hq divides
    // both by 1.5 and floors, so 1800x2400 becomes 1200x1600.
    int frameW = size.w;
    int frameH = size.h + size2.h;
    if (opt.hq) {
        frameW = static_cast<int>(std::floor(frameW / 1.5));
        frameH = static_cast<int>(std::floor(frameH / 1.5));
    }

    const std::string name = fs::path(imgfile).stem().string();
    // The document sits depth folders below Text, which holds style.css. Images are one level
    // further up, beside Text. At depth 2 this gives "../../style.css" and
    // "../../../Images/ch1/vol/<imgfile>".
    const std::string up = repeatUp(depth);
    // Page names are generated (ozm-NNNN plus markers); escaping keeps the XML well formed
    // should an unusual name ever get here, and changes nothing for generated names.
    const std::string imgSrc = platform::htmlEscape(repeatUp(depth + 1) + "Images/" + subPath + imgfile);

    std::string doc;
    doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    doc += "<!DOCTYPE html>\n";
    doc += "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n";
    doc += "<head>\n";
    doc += "<title>" + platform::htmlEscape(name) + "</title>\n";
    doc += "<link href=\"" + up + "style.css\" type=\"text/css\" rel=\"stylesheet\"/>\n";
    doc += "<meta name=\"viewport\" content=\"width=" + std::to_string(frameW) +
           ", height=" + std::to_string(frameH) + "\"/>\n";
    doc += "</head>\n";
    doc += "<body style=\"" + extraStyle + "\">\n";
    doc += "<div style=\"text-align:center;\">\n";
    if (opt.iskindle) doc += "<div style=\"display:none;\">.</div>\n";
    doc += "<img width=\"" + std::to_string(size.w) + "\" height=\"" + std::to_string(size.h) + "\" src=\"" +
           imgSrc + "\"/>\n";
    if (imgfile2) {
        const std::string img2Src =
            platform::htmlEscape(repeatUp(depth + 1) + "Images/" + subPath + *imgfile2);
        // The lower image is placed with a fixed top offset of 1920px.
        doc += "<img style=\"top: 1920px\" width=\"" + std::to_string(size2.w) + "\" height=\"" +
               std::to_string(size2.h) + "\" src=\"" + img2Src + "\"/>\n";
    }
    doc += "</div>\n";

    // Detected panels take precedence; the fixed halves or quarters are used only when there are
    // none.
    if (opt.iskindle && opt.panelview && panels) {
        doc += detectedRegions(*panels, size, {frameW, frameH}, imgSrc, extraStyle);
    } else if (opt.iskindle && opt.panelview) {
        const std::pair<int, int> screen = opt.profileData.resolution;
        // Only the upper image takes part in panel view.
        std::pair<int, int> magnified = {size.w, size.h};
        if (opt.autoscale) magnified = getPanelViewResolution(magnified, screen);
        // An axis counts as zoomed only when the magnified image is at least 1% larger than the
        // screen on it. Example: 1236x1854 on a 1236x1648 screen zooms only vertically (206 ≥
        // 16.48), so the regions are PV-T and PV-B.
        const bool horizontalZoom = (magnified.first - screen.first) >= 0.01 * screen.first;
        const bool verticalZoom = (magnified.second - screen.second) >= 0.01 * screen.second;
        const auto [x, y] = getPanelViewSize(screen, magnified);
        const auto regions = panelRegions(horizontalZoom, verticalZoom, rotated, opt.righttoleft);

        doc += "<div id=\"PV\">\n";
        for (const auto& [region, ordinal] : regions) {
            doc += "<div id=\"" + region + "\">\n";
            doc +=
                "<a style=\"display:inline-block;width:100%;height:100%;\" class=\"app-amzn-magnify\" "
                "data-app-amzn-magnify='{\"targetId\":\"" +
                region + "-P\", \"ordinal\":" + std::to_string(ordinal) + "}'></a>\n";
            doc += "</div>\n";
        }
        doc += "</div>\n";
        for (const auto& [region, ordinal] : regions) {
            doc += "<div class=\"PV-P\" id=\"" + region + "-P\" style=\"" + extraStyle + "\">\n";
            doc += "<img style=\"" + magnifiedStyle(region, x, y) + "\" src=\"" + imgSrc + "\" width=\"" +
                   std::to_string(magnified.first) + "\" height=\"" + std::to_string(magnified.second) +
                   "\"/>\n";
            doc += "</div>\n";
        }
    }
    doc += "</body>\n";
    doc += "</html>\n";

    // The document takes the image's stem, so ozm-0001.jpg becomes ozm-0001.xhtml. The returned
    // pair is the input path and file name unchanged.
    platform::writeFileAtomically(textDir / (name + ".xhtml"), doc);
    return {path, imgfile};
}

}  // namespace writers
