/*
 * Checks page images one at a time and adds findings to a PreflightReport. _check_image_file reads
 * or maps a file and hands its bytes to _check_image_bytes. That function sends SVG to an XML
 * check and everything else to a header probe, an optional full decode and a blank test. With
 * may_defer_decode set, a usual-format page of normal size skips the decode and returns true. The
 * caller then reports the pipeline's verdict through _add_blank_finding or _add_decode_failure.
 * The device-warning helpers look only at the profile, the output format and a PNG count, and
 * callers add them once per scan.
 */
#include "preflight/image_checks.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include "imaging/blank_test.h"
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

// Linear search that works for the fixed arrays of string views here and for any container whose
// elements compare equal to a string_view.
bool contains(const auto& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// "MOBI+EPUB" counts as "MOBI".
std::string baseFormat(const std::string& output_format) {
    // With no '+', find returns npos and substr keeps the whole string; for "MOBI+EPUB" the '+' is
    // at index 4, giving "MOBI".
    return output_format.substr(0, output_format.find('+'));
}

// The formats the pixel layer decodes; anything else draws UNUSUAL_IMAGE.
bool isUsualFormat(const std::string& format) {
    static const std::array<std::string_view, 6> usual = {"GIF", "PNG", "AVIF", "JPEG", "WEBP", "JPEG2000"};
    // The probe's format name is upper-cased before the lookup, so a lower-case name still counts
    // as usual.
    return contains(usual, platform::toUpper(format));
}

// An unparsable document or a root whose local name, lower-cased, is not "svg" is CORRUPT_IMAGE
// and is not counted in images_checked.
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
    // One drawing element anywhere under the root is enough; once found, the flag skips the name
    // test for every later node.
    bool drawn = false;
    util::forEachNode(root, [&](pugi::xml_node node) {
        if (!drawn && node.type() == pugi::node_element && contains(drawing, util::localName(node.name())))
            drawn = true;
    });
    // A blank SVG is only a warning and still counts toward images_checked.
    if (!drawn)
        report.add("warning", "BLANK_SVG", "An SVG page image has no visible drawing elements.", location);
    ++report.images_checked;
}

}  // namespace

// Both extension tests defer to the page model, so the scans and the model agree on which files
// are pages.
bool isPageImageExtension(std::string_view extension) { return model::isPageExtension(extension); }

bool endsWithPageImageExtension(std::string_view name) {
    const auto& all = model::pageExtensions();
    // A suffix test rather than an extension parse, so a ZIP member path with folders in it
    // matches by its end.
    return std::any_of(all.begin(), all.end(), [&](const std::string& ext) { return platform::endsWithNoCase(name, ext); });
}

std::string path_name(const std::string& value) {
    return platform::pathName(value);
}

std::string _blank_reason(const imaging::Image& opened) {
    // Passes the image's own dimensions as the page size, where _check_image_bytes passes the
    // header's width and height.
    return imaging::blankReason(opened, opened.width, opened.height);
}

void _check_image_bytes(std::string_view data, const std::string& location, PreflightReport& report) {
    // Without deferral the result is always false, so it is dropped.
    _check_image_bytes(data, location, report, false);
}

bool _check_image_bytes(std::string_view data, const std::string& location, PreflightReport& report,
                        bool may_defer_decode) {
    // Empty bytes are reported before any probe and are not counted as checked.
    if (data.empty()) {
        report.add("error", "EMPTY_IMAGE", "A page image is empty.", location);
        return false;
    }
    // SVG is chosen by the location's suffix, not by the bytes, and is never deferred.
    if (platform::endsWithNoCase(location, ".svg")) {
        checkSvg(data, location, report);
        return false;
    }
    try {
        // The probe reads only the header; if it throws, the outer catch reports CORRUPT_IMAGE and
        // no dimension or size findings are added.
        const imaging::ImageInfo info = imaging::probe(data);
        const std::string format = info.format.empty() ? "unknown" : info.format;
        const bool usual = isUsualFormat(format);
        const int w = info.width, h = info.height;
        // A page the pipeline will decode in full anyway is verified and blank-tested on
        // that decode. Huge pages are not left to it: the scan verifies them at a reduced
        // scale, within its own memory.
        const bool defer = may_defer_decode && usual && w > 1 && h > 1 &&
                           std::uint64_t(w) * std::uint64_t(h) <= MAX_IMAGE_PIXELS_WARNING;
        // The integrity check is a full decode (of every coefficient, for JPEG). A format
        // the pixel layer cannot decode is still judged by its header.
        std::optional<imaging::Decoded> decoded;
        // Example: a 2000×3000 PNG (6,000,000 pixels, within 40,000,000) defers when allowed,
        // while an 8000×6000 one (48,000,000) is decoded here. The pixel products are taken in 64
        // bits so they cannot overflow.
        if (!defer) {
            try {
                imaging::DecodeOptions options;
                // JPEG decodes at the scale blankTestJpegScale picks from the header size, not
                // necessarily at full size.
                if (platform::toUpper(format) == "JPEG")
                    options.jpegScaleDenom = imaging::blankTestJpegScale(info.width, info.height);
                options.purpose = "check";
                // The blank test resamples palette and 1-bit pictures from a full-size
                // copy in plain samples: counted before the decode allocates, so a page
                // past the memory limit is refused from its header alone.
                if (info.mode == imaging::Mode::P || info.mode == imaging::Mode::One)
                    options.workingCopies = 1;
                decoded = imaging::decode(data, options);
            } catch (const imaging::DecompressionBombError&) {
                throw;
            } catch (const imaging::NotEnoughMemoryError&) {
                throw;
            } catch (const std::exception&) {
                if (usual) throw;
            }
        }
        // Reached only when the decode succeeded, was skipped, or failed for an unusual format;
        // the findings below are independent, so one page can draw several.
        if (w <= 1 || h <= 1)
            report.add("error", "INVALID_DIMENSIONS", "A page image has unusable dimensions.", location);
        // Negative header dimensions are clamped to zero before multiplying, so a 0×N page gets
        // INVALID_DIMENSIONS but never HUGE_DIMENSIONS.
        if (std::uint64_t(std::max(w, 0)) * std::uint64_t(std::max(h, 0)) > MAX_IMAGE_PIXELS_WARNING)
            report.add("warning", "HUGE_DIMENSIONS",
                       "A " + std::to_string(w) + "\u00d7" + std::to_string(h) +
                           " page may exceed an e-reader's decoder limits.",
                       location);
        // The MB figure rounds down by integer division: a 17,500,000-byte page reads as "16 MB".
        if (data.size() > MAX_IMAGE_BYTES_WARNING)
            report.add("warning", "HUGE_IMAGE",
                       "A " + std::to_string(data.size() / 1048576) +
                           " MB page may exceed an e-reader's decoder limits.",
                       location);
        // A deferred page returns before the blank test and the count, which
        // ImageTreeScan::decoded adds later; deferral requires a usual format, so no UNUSUAL_IMAGE
        // is lost.
        if (defer) return true;
        // An image that decoded to nothing gets no blank test but is still counted as checked.
        if (decoded && !decoded->image.empty())
            _add_blank_finding(report, imaging::blankReason(decoded->image, w, h), location);
        if (!usual)
            report.add("warning", "UNUSUAL_IMAGE",
                       "Image format " + format + " may not be supported by the target reader.", location);
        // Counted only when a decode produced a result, so an unusual format whose decode failed
        // gets its warnings but no count.
        if (decoded) ++report.images_checked;
    } catch (const imaging::NotEnoughMemoryError& e) {
        report.add("error", "CORRUPT_IMAGE", std::string("A page image cannot be decoded: it ") + e.what() + ".",
                   location);
    } catch (const std::exception& e) {
        // Covers probe failures, decompression bombs and decode failures of usual formats.
        _add_decode_failure(report, e.what(), location);
    }
    return false;
}

void _add_blank_finding(PreflightReport& report, const std::string& reason, const std::string& location) {
    // An empty reason means not blank, so callers pass blankReason's result straight through.
    if (!reason.empty())
        report.add("warning", "BLANK_IMAGE", "A page image appears blank (" + reason + ").", location);
}

void _add_decode_failure(PreflightReport& report, const std::string& failure, const std::string& location) {
    report.add("error", "CORRUPT_IMAGE", "A page image cannot be decoded: " + util::failureText(failure), location);
}

void _check_image_file(const fs::path& image_path, PreflightReport& report, const std::string& profile,
                       const std::string& output_format, const std::optional<fs::path>& relative_to) {
    _check_image_file(image_path, report, profile, output_format, relative_to, false);
}

bool _check_image_file(const fs::path& image_path, PreflightReport& report, const std::string&,
                       const std::string&, const std::optional<fs::path>& relative_to, bool may_defer_decode) {
    // The location defaults to the bare file name and is replaced by the relative path only when
    // relative_to is given and that path is non-empty.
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
        // The size chooses between mapping and reading; a file_size error is rethrown so it lands
        // in the IMAGE_READ handler below.
        const std::uintmax_t size = fs::file_size(image_path, ec);
        if (ec) throw std::system_error(ec, image_path.string());
        // A zero-byte file is EMPTY_IMAGE without being opened, matching the empty-bytes check in
        // _check_image_bytes.
        if (size == 0) {
            report.add("error", "EMPTY_IMAGE", "A page image is empty.", location);
            return false;
        }
        // The mapping lives in mapped until this function returns, outlasting the view passed to
        // _check_image_bytes.
        if (size > kInMemoryMemberBytes) {
            mapped.emplace(image_path);
        } else {
            std::ifstream in(image_path, std::ios::binary);
            if (!in) throw std::system_error(errno, std::generic_category(), image_path.string());
            data.resize(static_cast<std::size_t>(size));
            in.read(data.data(), static_cast<std::streamsize>(size));
            // Shrinks to the bytes actually read, so a file shortened after file_size gives fewer
            // bytes, not trailing zeros. A short read sets eof and fail but not bad, so only a bad
            // stream is an error.
            data.resize(static_cast<std::size_t>(in.gcount()));
            if (in.bad()) throw std::system_error(errno, std::generic_category(), image_path.string());
        }
    } catch (const std::exception& e) {
        report.add("error", "IMAGE_READ", "A page image cannot be read: " + util::failureText(e.what()),
                   location);
        return false;
    }
    return _check_image_bytes(mapped ? mapped->bytes() : std::string_view(data), location, report,
                              may_defer_decode);
}

void _add_png_device_warning(PreflightReport& report, std::size_t png_count, const std::string& profile,
                             const std::string& output_format) {
    // No warning without a PNG, for a profile outside KINDLE_RISK_PROFILES, or when the output's
    // part before '+' is not in KINDLE_OUTPUTS. Example: "KS" with "MOBI+EPUB" and 3 PNGs warns "3
    // PNG page(s)…", located at the profile.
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
    // A name counts as PNG only by its lower-cased extension, so "A.PNG" counts and a PNG under
    // another extension does not.
    const auto count = std::count_if(images.begin(), images.end(), [](const std::string& name) {
        return platform::toLower(fs::path(name).extension().string()) == ".png";
    });
    _add_png_device_warning(report, static_cast<std::size_t>(count), profile, output_format);
}

void _add_device_format_warning(PreflightReport& report, const std::string& profile,
                                const std::string& output_format) {
    // Only the exact, case-sensitive profiles KCS and KSCS with a listed output qualify; unlike
    // the PNG warning, the images play no part.
    if ((profile == "KCS" || profile == "KSCS") && contains(KINDLE_OUTPUTS, baseFormat(output_format)))
        report.add("warning", "COLORSOFT_FIRMWARE_RISK",
                   "Colorsoft firmware can intermittently show blank pages even when the book passes every "
                   "structural check.",
                   profile);
}

}  // namespace preflight
