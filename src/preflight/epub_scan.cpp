/*
 * Scans an EPUB archive for problems that would block or spoil conversion, and returns them as a
 * PreflightReport. EpubScan::run drives one pass. It gathers member names, checks the mimetype and
 * encryption metadata, and finds and parses the package document. It then checks each spine page,
 * then the manifest images, then the manifest style sheets. The member names and their lower-case
 * spellings are shared for resolving every reference. A set of checked members keeps any image
 * from being checked twice across pages, manifest and style sheets. Cancellation is polled before
 * each page and image, and platform::Cancelled passes through run to the caller.
 */
#include "preflight/scans.h"

#include <map>
#include <optional>
#include <set>

#include "platform/cancel.h"
#include "platform/text.h"
#include "preflight/epub_checks.h"
#include "preflight/image_checks.h"
#include "preflight/scan_util.h"
#include "preflight/zip_reader.h"

namespace preflight {

namespace fs = std::filesystem;

namespace {

struct ManifestItem {
    std::string id;
    std::string path;  // resolved inside the archive
    std::string mediaType;
};

// Manifest items in document order; a later item with the same id replaces the
// earlier one in its place.
std::vector<ManifestItem> readManifest(const pugi::xml_document& opf, const std::string& opfName) {
    std::vector<ManifestItem> items;
    // Maps each id to its index in `items`.
    std::map<std::string, std::size_t> byId;
    util::forEachNode(opf, [&](pugi::xml_node node) {
        if (node.type() != pugi::node_element || util::localName(node.name()) != "item") return;
        // Only items whose direct parent is a manifest count, so item elements elsewhere in the
        // package document are ignored.
        if (util::localName(node.parent().name()) != "manifest") return;
        const std::string id = node.attribute("id").value();
        const std::string href = node.attribute("href").value();
        // Items without an id or an href are skipped without a report.
        if (id.empty() || href.empty()) return;
        ManifestItem item{id, _resolve_href(opfName, href), node.attribute("media-type").value()};
        // emplace fails for a repeated id and returns the first item's index, so the replacement
        // keeps the first position. For example, ids a, b, a give two items, with the second a's
        // data in first place.
        auto [it, added] = byId.emplace(id, items.size());
        if (added)
            items.push_back(std::move(item));
        else
            items[it->second] = std::move(item);
    });
    return items;
}

std::vector<std::string> readSpine(const pugi::xml_document& opf) {
    std::vector<std::string> idrefs;
    util::forEachNode(opf, [&](pugi::xml_node node) {
        if (node.type() != pugi::node_element || util::localName(node.name()) != "itemref") return;
        // Same parent rule as the manifest. Empty idrefs are dropped silently, so a spine of
        // nothing but empty idrefs reports EMPTY_SPINE.
        if (util::localName(node.parent().name()) != "spine") return;
        const std::string idref = node.attribute("idref").value();
        if (!idref.empty()) idrefs.push_back(idref);
    });
    return idrefs;
}

// The references of every "url(" of a style sheet, case-insensitively.
std::vector<std::string> cssUrls(std::string_view css) {
    std::vector<std::string> urls;
    auto isQuote = [](char c) { return c == '"' || c == '\''; };
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    // ASCII lower-casing keeps every byte in place. Offsets found in `lower` therefore index `css`
    // directly, and the url text keeps its original case.
    const std::string lower = platform::toLower(css);
    for (std::size_t at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 4)) {
        std::size_t i = at + 4;
        while (i < css.size() && isSpace(css[i])) ++i;
        if (i < css.size() && isQuote(css[i])) ++i;
        // An unquoted value ends at ')', and a quoted one ends at its closing quote. Both url(
        // "a.png" ) and url( a.png ) give "a.png".
        const std::size_t begin = i;
        while (i < css.size() && !isQuote(css[i]) && css[i] != ')') ++i;
        // Blanks before the closing parenthesis are CSS syntax, not part of the name.
        std::string url = util::stripAscii(css.substr(begin, i - begin));
        if (!url.empty()) urls.push_back(std::move(url));
    }
    return urls;
}

// Holds the state of one scan. Construct it, call run once, and discard it, because run moves the
// report out.
class EpubScan {
public:
    EpubScan(const fs::path& source, const std::string& profile, const std::string& format,
             std::stop_token stop)
        : stop_(std::move(stop)),
          report_(source.string()),
          source_(source),
          profile_(profile),
          format_(format),
          fileName_(path_name(source.string())) {}

    // Cancellation is rethrown to the caller. Any other exception, including a failed style-sheet
    // or CSS-resource read, ends the scan as BAD_EPUB and keeps what was reported before it.
    PreflightReport run() {
        try {
            scan();
        } catch (const platform::Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            report_.add("error", "BAD_EPUB", "The EPUB cannot be opened: " + util::failureText(e.what()),
                        fileName_);
        }
        return std::move(report_);
    }

private:
    void scan() {
        ZipReader zip(source_);
        // A damaged member is reported under the first damaged member's name, and the scan goes
        // on.
        if (auto damaged = zip.firstDamagedMember())
            report_.add("error", "ZIP_CRC", "The EPUB contains damaged data.", *damaged);
        for (const auto& entry : zip.entries()) {
            // Folder entries are left out of both lookups. When two names differ only in case, the
            // later entry owns the lower-case key.
            if (entry.folder) continue;
            names_.insert(entry.name);
            lowerNames_[platform::toLower(entry.name)] = entry.name;
        }
        // The test uses all entries, so an archive that holds only folders passes it while names_
        // stays empty.
        if (zip.entries().empty()) {
            report_.add("error", "EMPTY_EPUB", "The EPUB archive is empty.", fileName_);
            return;
        }
        // The mimetype and encryption checks run even if no package document is found afterwards.
        checkMimetype(zip);
        if (names_.count("META-INF/encryption.xml"))
            _check_encryption(zip.read("META-INF/encryption.xml", kMaxTextReadBytes), report_);

        const std::string opfName = _find_opf_name(zip, names_, report_);
        if (opfName.empty()) return;
        pugi::xml_document opf;
        std::string error;
        if (!util::parseXml(opf, zip.read(opfName, kMaxTextReadBytes), error)) {
            report_.add("error", "BAD_OPF",
                        "The EPUB package document is invalid: " + util::failureText(error), opfName);
            return;
        }
        const std::vector<ManifestItem> manifest = readManifest(opf, opfName);
        if (manifest.empty()) report_.add("error", "EMPTY_MANIFEST", "The EPUB manifest is empty.", opfName);
        const std::vector<std::string> spine = readSpine(opf);
        if (spine.empty())
            report_.add("error", "EMPTY_SPINE", "The EPUB has no reading-order entries.", opfName);

        std::map<std::string, const ManifestItem*> byId;
        for (const auto& item : manifest) byId[item.id] = &item;
        // A spine may name an item once (epubcheck's rule too): a book that lists one page
        // thousands of times is reported once, and its page is read once.
        std::map<std::string, std::size_t> listed;
        for (const std::string& idref : spine) ++listed[idref];
        std::set<std::string> reported;
        for (const std::string& idref : spine) {
            // A repeated idref is reported at its first occurrence. Later occurrences are skipped
            // entirely, so its page is read once and a missing item is reported once.
            if (const std::size_t times = listed[idref]; times > 1) {
                if (!reported.insert(idref).second) continue;
                report_.add("error", "DUPLICATE_SPINE_ITEM",
                            "The reading-order item \"" + platform::toValidUtf8(idref) + "\" is listed " +
                                std::to_string(times) +
                                " times in the spine; an EPUB may list an item only once.",
                            idref);
            }
            auto it = byId.find(idref);
            if (it == byId.end()) {
                report_.add("error", "MISSING_SPINE_ITEM",
                            "A reading-order item is absent from the manifest.", idref);
                continue;
            }
            checkPage(zip, it->second->path);
        }
        // Manifest images are checked after the pages, so checked_ skips the images that pages
        // already reached. Only media types that start with "image/" count.
        for (const auto& item : manifest)
            if (item.mediaType.rfind("image/", 0) == 0) checkManifestImage(zip, item.path);
        for (const auto& item : manifest)
            if (item.mediaType == "text/css") checkStylesheet(zip, item.path);

        // TEXT_EPUB is added only when no image was checked and report_.ok() holds.
        if (checked_.empty() && report_.ok())
            report_.add("info", "TEXT_EPUB",
                        "No page images were found; this appears to be a text-focused EPUB.", fileName_);
        // pngCount_ counts the PNG names reached from pages and from the manifest.
        _add_png_device_warning(report_, pngCount_, profile_, format_);
        _add_device_format_warning(report_, profile_, format_);
    }

    void checkMimetype(ZipReader& zip) {
        if (!names_.count("mimetype")) {
            report_.add("warning", "MISSING_MIMETYPE", "EPUB mimetype file is missing.", "mimetype");
            return;
        }
        std::string value;
        // Non-ASCII bytes become U+FFFD, so the value stays valid UTF-8 and cannot match the
        // expected string.
        for (unsigned char c : zip.read("mimetype", kMaxTextReadBytes))
            value += c < 0x80 ? std::string(1, char(c)) : "\uFFFD";
        if (util::stripAscii(value) != "application/epub+zip")
            report_.add("warning", "BAD_MIMETYPE", "EPUB mimetype has an unexpected value.", "mimetype");
        // front() is safe because scan returns on an empty archive before this call. find succeeds
        // because names_ holds "mimetype".
        const auto& first = zip.entries().front();
        const auto& entry = zip.entries()[*zip.find("mimetype")];
        // A different first member or a compressed mimetype gives one MIMETYPE_PACKAGING warning.
        if (first.name != "mimetype" || entry.compressed)
            report_.add("warning", "MIMETYPE_PACKAGING",
                        "EPUB mimetype should be the first uncompressed file.", "mimetype");
    }

    void checkPage(ZipReader& zip, const std::string& path) {
        platform::throwIfStopped(stop_);
        const std::string member = _actual_name(path, names_, lowerNames_, report_);
        if (member.empty()) {
            report_.add("error", "MISSING_PAGE", "A reading-order document is missing.", path);
            return;
        }
        // The page is counted once its member exists, even if reading it fails below.
        ++report_.pages_checked;
        std::string data;
        try {
            data = zip.read(member, kMaxTextReadBytes);
        } catch (const std::exception& e) {
            report_.add("error", "PAGE_READ",
                        "A reading-order document cannot be read: " + util::failureText(e.what()), member);
            return;
        }
        const PageReferences page = _page_references(data, member, report_);
        // The page text is released before its images are read, so only one page's text is held
        // while its images are checked.
        data.clear();
        data.shrink_to_fit();
        // A page with any image reference counts as not blank, even without text.
        if (page.references.empty() && !page.visible_text)
            report_.add("warning", "BLANK_SPINE_PAGE",
                        "A reading-order document appears to contain no visible content.", member);
        for (const std::string& reference : page.references) {
            // Fragment-only references point into this page and are not resolved.
            if (isSameDocumentReference(reference)) continue;
            const std::string resolved = _resolve_href(member, reference);
            const std::string image = _actual_name(resolved, names_, lowerNames_, report_);
            if (image.empty()) {
                report_.add("error", "MISSING_IMAGE", "A page references an image that is missing.",
                            resolved);
                continue;
            }
            // An image already checked, under this exact member name, is skipped and is not
            // counted in pngCount_ again.
            if (!checked_.insert(image).second) continue;
            if (platform::endsWithNoCase(image, ".png")) ++pngCount_;
            checkImage(zip, image, "A referenced image cannot be read: ");
        }
    }

    void checkManifestImage(ZipReader& zip, const std::string& path) {
        // This quick test uses the manifest's spelling. A case-only variant is caught after
        // resolving below.
        if (checked_.count(path)) return;
        const std::string image = _actual_name(path, names_, lowerNames_, report_);
        if (image.empty()) {
            report_.add("error", "MISSING_MANIFEST_ASSET", "An image listed in the manifest is missing.",
                        path);
            return;
        }
        // Reached already under another letter case: each image is checked once.
        if (!checked_.insert(image).second) return;
        if (platform::endsWithNoCase(image, ".png")) ++pngCount_;
        checkImage(zip, image, "A manifest image cannot be read: ");
    }

    void checkStylesheet(ZipReader& zip, const std::string& path) {
        const std::string sheet = _actual_name(path, names_, lowerNames_, report_);
        if (sheet.empty()) {
            report_.add("error", "MISSING_STYLESHEET", "A stylesheet listed in the manifest is missing.",
                        path);
            return;
        }
        // A style sheet that cannot be read ends the scan (BAD_EPUB).
        const std::string css = util::sanitizeUtf8(zip.read(sheet, kMaxTextReadBytes));
        for (const std::string& url : cssUrls(css)) {
            if (url.rfind("data:", 0) == 0 || isSameDocumentReference(url)) continue;
            const std::string resolved = _resolve_href(sheet, url);
            const std::string resource = _actual_name(resolved, names_, lowerNames_, report_);
            if (resource.empty()) {
                report_.add("error", "MISSING_CSS_RESOURCE", "A stylesheet references a missing resource.",
                            resolved);
                continue;
            }
            // Only page-image extensions are checked from CSS, each at most once. Other resources,
            // such as fonts, need only exist.
            if (!isPageImageExtension(fs::path(resource).extension().string()) ||
                !checked_.insert(resource).second)
                continue;
            // Unlike in checkImage, a read failure here is not caught, so it ends the scan through
            // run.
            _check_image_bytes(zip.readMember(resource).view(), resource, report_);
        }
    }

    void checkImage(ZipReader& zip, const std::string& member, const std::string& readFailure) {
        platform::throwIfStopped(stop_);
        // Only the read sits in the try, so a failure inside the image check itself is not
        // reported as IMAGE_READ.
        std::optional<MemberBytes> data;
        try {
            data.emplace(zip.readMember(member));
        } catch (const std::exception& e) {
            report_.add("error", "IMAGE_READ", readFailure + util::failureText(e.what()), member);
            return;
        }
        _check_image_bytes(data->view(), member, report_);
    }

    std::stop_token stop_;
    PreflightReport report_;
    fs::path source_;
    std::string profile_, format_, fileName_;
    // Every non-folder member name, used for exact matches.
    std::set<std::string> names_;
    // Lower-case member name mapped to the stored spelling, for case-only matches.
    std::map<std::string, std::string> lowerNames_;
    // Members whose image bytes have been checked, from any source.
    std::set<std::string> checked_;
    std::size_t pngCount_ = 0;
};

}  // namespace

PreflightReport scan_epub(const fs::path& source, const std::string& profile,
                          const std::string& output_format, std::stop_token stop) {
    // A fresh EpubScan for each call, so no state carries over between scans.
    return EpubScan(source, profile, output_format, std::move(stop)).run();
}

}  // namespace preflight
