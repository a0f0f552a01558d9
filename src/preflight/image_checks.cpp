#include "preflight/image_checks.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include "imaging/codec.h"
#include "imaging/ops.h"
#include "model/page_files.h"
#include "platform/file_system.h"
#include "platform/mapped_file.h"
#include "platform/text.h"
#include "preflight/scan_util.h"
#include "preflight/zip_reader.h"

namespace preflight {

namespace fs = std::filesystem;

namespace {

constexpr int kBlankBox = 256;

bool contains(const auto& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// "MOBI+EPUB" counts as "MOBI".
std::string baseFormat(const std::string& output_format) {
    return output_format.substr(0, output_format.find('+'));
}

// The formats the pixel layer decodes; anything else draws UNUSUAL_IMAGE.
bool isUsualFormat(const std::string& format) {
    static const std::array<std::string_view, 6> usual = {"GIF", "PNG", "AVIF", "JPEG", "WEBP", "JPEG2000"};
    return contains(usual, platform::toUpper(format));
}

// The size of the blank-test copy: within 256 x 256, aspect ratio kept, at least 1 x 1.
std::pair<int, int> blankCopySize(int w, int h) {
    if (w <= kBlankBox && h <= kBlankBox) return {w, h};
    const double scale = std::min(double(kBlankBox) / w, double(kBlankBox) / h);
    const int nw = std::clamp(int(std::lround(w * scale)), 1, kBlankBox);
    const int nh = std::clamp(int(std::lround(h * scale)), 1, kBlankBox);
    return {nw, nh};
}

// Alpha composited over opaque white, then 8-bit grey.
imaging::Image flattenToGrey(const imaging::Image& img) {
    auto over = [](int c, int a) { return std::uint8_t((c * a + 255 * (255 - a) + 127) / 255); };
    if (img.mode == imaging::Mode::RGBA) {
        imaging::Image rgb(img.width, img.height, imaging::Mode::RGB);
        const std::size_t n = std::size_t(img.width) * img.height;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* s = &img.data[i * 4];
            for (int c = 0; c < 3; ++c) rgb.data[i * 3 + c] = over(s[c], s[3]);
        }
        return imaging::toGrey(rgb);
    }
    if (img.mode == imaging::Mode::LA) {
        imaging::Image grey(img.width, img.height, imaging::Mode::L);
        const std::size_t n = std::size_t(img.width) * img.height;
        for (std::size_t i = 0; i < n; ++i) grey.data[i] = over(img.data[i * 2], img.data[i * 2 + 1]);
        return grey;
    }
    return img.mode == imaging::Mode::L ? img : imaging::toGrey(img);
}

std::string blankReasonOfCopy(const imaging::Image& copy) {
    const imaging::Image grey = flattenToGrey(copy);
    const auto [lo, hi] = imaging::extrema(grey);
    if (hi - lo <= 2) return "nearly uniform";
    const imaging::Histogram hist = imaging::histogram(grey);
    std::uint64_t white = 0, black = 0;
    for (int v = 250; v <= 255; ++v) white += hist[v];
    for (int v = 0; v <= 5; ++v) black += hist[v];
    const double n = std::max<double>(1.0, double(grey.width) * grey.height);
    if (white >= 0.998 * n) return "almost entirely white";
    if (black >= 0.998 * n) return "almost entirely black";
    return {};
}

// The blank-test copy of `img`, shown at (w, h) when `img` is a reduced decode.
imaging::Image blankCopy(const imaging::Image& img, int fullWidth, int fullHeight) {
    const auto [nw, nh] = blankCopySize(fullWidth, fullHeight);
    if (nw == img.width && nh == img.height) return img;
    // The resampler works on plain grey and colour samples.
    if (img.mode == imaging::Mode::P)
        return imaging::resize(imaging::toRgb(img), nw, nh, imaging::Filter::Bicubic);
    if (img.mode == imaging::Mode::One)
        return imaging::resize(imaging::toGrey(img), nw, nh, imaging::Filter::Bicubic);
    return imaging::resize(img, nw, nh, imaging::Filter::Bicubic);
}

// A reduced JPEG scale that still leaves at least twice the blank-test copy's size,
// so a huge JPEG is verified (every coefficient is still decoded) without its
// full-size pixels in memory.
int jpegScaleFor(int w, int h) {
    if (w <= kBlankBox && h <= kBlankBox) return 1;
    const auto [nw, nh] = blankCopySize(w, h);
    const int room = std::min(w / (2 * nw), h / (2 * nh));
    for (int d : {8, 4, 2})
        if (d <= room) return d;
    return 1;
}

void checkSvg(std::string_view data, const std::string& location, PreflightReport& report) {
    pugi::xml_document doc;
    std::string error;
    if (!util::parseXml(doc, data, error)) {
        report.add("error", "CORRUPT_IMAGE", "An SVG image is invalid: " + util::failureText(error),
                   location);
        return;
    }
    const pugi::xml_node root = doc.document_element();
    if (platform::toLower(util::localName(root.name())) != "svg") {
        report.add("error", "CORRUPT_IMAGE", "An SVG image is invalid: root element is not SVG", location);
        return;
    }
    static const std::array<std::string_view, 10> drawing = {
        "use", "line", "path", "rect", "text", "image", "circle", "ellipse", "polygon", "polyline"};
    bool drawn = false;
    util::forEachNode(root, [&](pugi::xml_node node) {
        if (!drawn && node.type() == pugi::node_element && contains(drawing, util::localName(node.name())))
            drawn = true;
    });
    if (!drawn)
        report.add("warning", "BLANK_SVG", "An SVG page image has no visible drawing elements.", location);
    ++report.images_checked;
}

}  // namespace

bool isPageImageExtension(std::string_view extension) { return model::isPageExtension(extension); }

bool endsWithPageImageExtension(std::string_view name) {
    const auto& all = model::pageExtensions();
    return std::any_of(all.begin(), all.end(), [&](const std::string& ext) { return platform::endsWithNoCase(name, ext); });
}

std::string path_name(const std::string& value) {
    return platform::pathName(value);
}

std::string _blank_reason(const imaging::Image& opened) {
    return blankReasonOfCopy(blankCopy(opened, opened.width, opened.height));
}

void _check_image_bytes(std::string_view data, const std::string& location, PreflightReport& report) {
    if (data.empty()) {
        report.add("error", "EMPTY_IMAGE", "A page image is empty.", location);
        return;
    }
    if (platform::endsWithNoCase(location, ".svg")) {
        checkSvg(data, location, report);
        return;
    }
    try {
        const imaging::ImageInfo info = imaging::probe(data);
        const std::string format = info.format.empty() ? "unknown" : info.format;
        const bool usual = isUsualFormat(format);
        // The integrity check is a full decode (of every coefficient, for JPEG). A format
        // the pixel layer cannot decode is still judged by its header.
        std::optional<imaging::Decoded> decoded;
        try {
            imaging::DecodeOptions options;
            if (platform::toUpper(format) == "JPEG")
                options.jpegScaleDenom = jpegScaleFor(info.width, info.height);
            options.purpose = "check";
            decoded = imaging::decode(data, options);
        } catch (const imaging::DecompressionBombError&) {
            throw;
        } catch (const imaging::NotEnoughMemoryError&) {
            throw;
        } catch (const std::exception&) {
            if (usual) throw;
        }
        const int w = info.width, h = info.height;
        if (w <= 1 || h <= 1)
            report.add("error", "INVALID_DIMENSIONS", "A page image has unusable dimensions.", location);
        if (std::uint64_t(std::max(w, 0)) * std::uint64_t(std::max(h, 0)) > MAX_IMAGE_PIXELS_WARNING)
            report.add("warning", "HUGE_DIMENSIONS",
                       "A " + std::to_string(w) + "\u00d7" + std::to_string(h) +
                           " page may exceed an e-reader's decoder limits.",
                       location);
        if (data.size() > MAX_IMAGE_BYTES_WARNING)
            report.add("warning", "HUGE_IMAGE",
                       "A " + std::to_string(data.size() / 1048576) +
                           " MB page may exceed an e-reader's decoder limits.",
                       location);
        if (decoded && !decoded->image.empty()) {
            const std::string reason = blankReasonOfCopy(blankCopy(decoded->image, w, h));
            if (!reason.empty())
                report.add("warning", "BLANK_IMAGE", "A page image appears blank (" + reason + ").",
                           location);
        }
        if (!usual)
            report.add("warning", "UNUSUAL_IMAGE",
                       "Image format " + format + " may not be supported by the target reader.", location);
        if (decoded) ++report.images_checked;
    } catch (const imaging::NotEnoughMemoryError& e) {
        report.add("error", "CORRUPT_IMAGE", std::string("A page image cannot be decoded: it ") + e.what() + ".",
                   location);
    } catch (const std::exception& e) {
        report.add("error", "CORRUPT_IMAGE",
                   "A page image cannot be decoded: " + util::failureText(e.what()), location);
    }
}

void _check_image_file(const fs::path& image_path, PreflightReport& report, const std::string&,
                       const std::string&, const std::optional<fs::path>& relative_to) {
    std::string location = path_name(image_path.string());
    if (relative_to) {
        // Lexical, so a page that is a link to elsewhere keeps its place in the folder.
        const fs::path rel = image_path.lexically_relative(*relative_to);
        if (!rel.empty()) location = rel.generic_string();
    }
    // A large file is mapped, not copied: a valid page of any size is checked without
    // its bytes in the process's memory (the decoders check their pixel limits before
    // they allocate). Smaller files are read whole, so a file that another program cuts
    // short during the scan is only ever a read failure.
    std::string data;
    std::optional<platform::MappedFile> mapped;
    try {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(image_path, ec);
        if (ec) throw std::system_error(ec, image_path.string());
        if (size == 0) {
            report.add("error", "EMPTY_IMAGE", "A page image is empty.", location);
            return;
        }
        if (size > kInMemoryMemberBytes) {
            mapped.emplace(image_path);
        } else {
            std::ifstream in(image_path, std::ios::binary);
            if (!in) throw std::system_error(errno, std::generic_category(), image_path.string());
            data.resize(static_cast<std::size_t>(size));
            in.read(data.data(), static_cast<std::streamsize>(size));
            data.resize(static_cast<std::size_t>(in.gcount()));
            if (in.bad()) throw std::system_error(errno, std::generic_category(), image_path.string());
        }
    } catch (const std::exception& e) {
        report.add("error", "IMAGE_READ", "A page image cannot be read: " + util::failureText(e.what()),
                   location);
        return;
    }
    _check_image_bytes(mapped ? mapped->bytes() : std::string_view(data), location, report);
}

void _add_png_device_warning(PreflightReport& report, std::size_t png_count, const std::string& profile,
                             const std::string& output_format) {
    if (png_count == 0 || !contains(KINDLE_RISK_PROFILES, profile) ||
        !contains(KINDLE_OUTPUTS, baseFormat(output_format)))
        return;
    report.add("warning", "KINDLE_PNG_RISK",
               std::to_string(png_count) +
                   " PNG page(s) may render blank on Scribe or Colorsoft; JPEG output is safer.",
               profile);
}

void _add_png_device_warning(PreflightReport& report, const std::vector<std::string>& images,
                             const std::string& profile, const std::string& output_format) {
    const auto count = std::count_if(images.begin(), images.end(), [](const std::string& name) {
        return platform::toLower(fs::path(name).extension().string()) == ".png";
    });
    _add_png_device_warning(report, static_cast<std::size_t>(count), profile, output_format);
}

void _add_device_format_warning(PreflightReport& report, const std::string& profile,
                                const std::string& output_format) {
    if ((profile == "KCS" || profile == "KSCS") && contains(KINDLE_OUTPUTS, baseFormat(output_format)))
        report.add("warning", "COLORSOFT_FIRMWARE_RISK",
                   "Colorsoft firmware can intermittently show blank pages even when the book passes every "
                   "structural check.",
                   profile);
}

}  // namespace preflight
