/*
 * Builds a KF8 (AZW3) Kindle book from an unpacked EPUB volume. The OPF package and the NCX are
 * read into plain structs. Images that are too large, or of a type Kindles do not read, are
 * re-encoded as JPEG in parallel. Each spine document is rewritten so that image and style-sheet
 * links become kindle:embed and kindle:flow links, and every element in its body gets an aid
 * attribute. The rewritten documents form flow 0, split into one skeleton and one fragment per
 * page, and the style sheets follow as further flows. build() then lays out record 0, the text
 * records, three indexes, the resources and the closing records, computes their offsets and writes
 * everything through a partial file that is renamed into place.
 */
#include "writers/azw3.h"

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

#include "imaging/codec.h"
#include "imaging/mozjpeg.h"
#include "imaging/ops.h"
#include "model/console.h"
#include "model/errors.h"
#include "model/version.h"
#include "platform/cancel.h"
#include "platform/file_system.h"
#include "platform/misc.h"
#include "platform/text.h"
#include "writers/azw3_format.h"

namespace writers::kindle {

namespace fs = std::filesystem;
using namespace kf8;

namespace {

// Written into header fields that name no record.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
// This length is also written into the header itself, as its length field.
constexpr std::size_t kMobiHeaderLength = 264;
// Zeros after the title let metadata editors grow the EXTH block in place.
constexpr std::size_t kRecord0Padding = 8192;
// Below this JPEG quality a page is blocks, not a picture: a page that does not fit at it
// is scaled down instead.
constexpr int kLowestQuality = 10;
// The scale-down search stops once its bounds are this close (in thousandths of the width).
constexpr int kScaleTolerance = 5;
// The thumbnail height in pixels; taller covers are scaled down to it.
constexpr int kThumbnailHeight = 330;

// Drops a namespace prefix, so "dc:title" gives "title" and prefixed and unprefixed OPF files read
// alike.
std::string localName(const char* name) {
    std::string s(name);
    const auto colon = s.find(':');
    return colon == std::string::npos ? s : s.substr(colon + 1);
}

std::string xmlText(const pugi::xml_node& node) {
    return platform::trim(node.child_value());
}

// "&amp;" is replaced last, so "&amp;lt;" becomes "&lt;" rather than "<" and each attribute is
// unescaped exactly once.
std::string unescapeAttribute(std::string s) {
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        const std::string f(from);
        for (std::size_t p = s.find(f); p != std::string::npos; p = s.find(f, p + 1)) s.replace(p, f.size(), to);
    }
    return s;
}

// hrefs are normalised paths relative to OEBPS, so they compare equal to joinHref results.
struct ManifestItem {
    std::string href;  // below OEBPS, "/"-separated
    std::string mediaType;
    std::string properties;
};

struct SpineItem {
    std::string id;
    std::string href;
    std::string properties;
};

struct Package {
    std::string title;
    std::vector<std::string> creators;
    std::string language = "en";
    std::string identifier;
    std::string description;
    std::string publisher;
    std::map<std::string, std::string> metas;  // <meta name content>
    std::map<std::string, ManifestItem> manifest;
    // manifest is a map sorted by id, so this vector keeps the OPF order that flows and shrinking
    // follow.
    std::vector<std::string> manifestOrder;
    std::vector<SpineItem> spine;
    std::string direction = "ltr";
    std::string coverHref;
    std::string ncxHref;
};

// Resolves relative against base's folder. For example, "Text/p1.xhtml" with "../Images/a.jpg"
// gives "Images/a.jpg".
std::string joinHref(const std::string& base, const std::string& relative) {
    return (fs::path(base).parent_path() / relative).lexically_normal().generic_string();
}

Package readPackage(const fs::path& oebps) {
    const fs::path opfPath = oebps / "content.opf";
    pugi::xml_document doc;
    if (!doc.load_file(opfPath.c_str()))
        throw model::UserWarning("The book package " + opfPath.string() + " cannot be read.");
    pugi::xml_node package = doc.document_element();
    Package p;
    pugi::xml_node metadata, manifest, spine;
    // A missing section leaves a null node. Iterating its children is empty, so a missing metadata
    // block yields only the defaults.
    for (auto child : package.children()) {
        const std::string n = localName(child.name());
        if (n == "metadata") metadata = child;
        if (n == "manifest") manifest = child;
        if (n == "spine") spine = child;
    }
    for (auto m : metadata.children()) {
        const std::string n = localName(m.name());
        // The first title and the first identifier win. Language, description and publisher take
        // the last one seen. Every creator is kept.
        if (n == "title" && p.title.empty()) p.title = xmlText(m);
        else if (n == "creator") p.creators.push_back(xmlText(m));
        else if (n == "language") p.language = xmlText(m);
        else if (n == "identifier" && p.identifier.empty()) p.identifier = xmlText(m);
        else if (n == "description") p.description = xmlText(m);
        else if (n == "publisher") p.publisher = xmlText(m);
        else if (n == "meta" && m.attribute("name")) p.metas[m.attribute("name").value()] = m.attribute("content").value();
    }
    for (auto item : manifest.children()) {
        if (localName(item.name()) != "item") continue;
        ManifestItem mi{item.attribute("href").value(), item.attribute("media-type").value(),
                        item.attribute("properties").value()};
        mi.href = fs::path(unescapeAttribute(mi.href)).lexically_normal().generic_string();
        const std::string id = item.attribute("id").value();
        // A cover-image property sets the cover. Failing that, an EPUB 2 "cover" meta naming a
        // manifest id does.
        if (platform::contains(mi.properties, "cover-image")) p.coverHref = mi.href;
        if (mi.mediaType == "application/x-dtbncx+xml") p.ncxHref = mi.href;
        p.manifestOrder.push_back(id);
        p.manifest[id] = mi;
    }
    if (p.coverHref.empty()) {
        auto cover = p.metas.find("cover");
        if (cover != p.metas.end() && p.manifest.count(cover->second)) p.coverHref = p.manifest[cover->second].href;
    }
    if (std::string d = spine.attribute("page-progression-direction").value(); !d.empty()) p.direction = d;
    for (auto ref : spine.children()) {
        if (localName(ref.name()) != "itemref") continue;
        const std::string id = ref.attribute("idref").value();
        auto it = p.manifest.find(id);
        if (it == p.manifest.end())
            throw model::UserWarning("The book package " + opfPath.string() + " lists a page that it does not hold.");
        p.spine.push_back({id, it->second.href, ref.attribute("properties").value()});
    }
    // A book with no pages is refused here, and build() relies on at least one fragment existing.
    if (p.spine.empty()) throw model::UserWarning("The book package " + opfPath.string() + " has no pages.");
    if (p.title.empty()) p.title = "Untitled";
    const std::string urn = "urn:uuid:";
    // The identifier loses its "urn:uuid:" prefix and keeps the rest.
    if (platform::startsWith(p.identifier, urn)) p.identifier = p.identifier.substr(urn.size());
    return p;
}

// A table-of-contents entry: its label and the spine document it opens.
struct TocEntry {
    std::string label;
    std::size_t file = 0;
};

std::vector<TocEntry> readToc(const fs::path& oebps, const Package& p) {
    std::vector<TocEntry> toc;
    std::map<std::string, std::size_t> fileOf;
    // emplace keeps the first spine position when two itemrefs name the same file.
    for (std::size_t i = 0; i < p.spine.size(); ++i) fileOf.emplace(p.spine[i].href, i);
    if (!p.ncxHref.empty()) {
        pugi::xml_document doc;
        if (doc.load_file((oebps / p.ncxHref).c_str())) {
            // Every navPoint in document order: the book's contents are one level deep.
            std::vector<pugi::xml_node> points;
            // Collects navPoints at every depth in document order, so nested entries are flattened
            // into one list.
            struct Walker : pugi::xml_tree_walker {
                std::vector<pugi::xml_node>* out;
                bool for_each(pugi::xml_node& node) override {
                    if (localName(node.name()) == "navPoint") out->push_back(node);
                    return true;
                }
            } walker;
            walker.out = &points;
            doc.traverse(walker);
            for (const auto& point : points) {
                std::string label, src;
                for (auto c : point.children()) {
                    if (localName(c.name()) == "navLabel")
                        for (auto t : c.children())
                            if (localName(t.name()) == "text") label = xmlText(t);
                    if (localName(c.name()) == "content") src = c.attribute("src").value();
                }
                // The "#..." part is dropped, and src is resolved against the NCX's own folder.
                // Entries with no label, or pointing outside the spine, are skipped.
                src = unescapeAttribute(src.substr(0, src.find('#')));
                auto it = fileOf.find(joinHref(p.ncxHref, src));
                if (it == fileOf.end() || label.empty()) continue;
                toc.push_back({label, it->second});
            }
        }
    }
    // With no usable NCX entries, one entry titled after the book opens the first page.
    if (toc.empty()) toc.push_back({p.title, 0});
    return toc;
}

// Returns null for any other type; such images are treated as unreadable and re-encoded.
const char* mimeOf(const std::string& data) {
    if (data.size() >= 3 && data.compare(0, 3, "\xFF\xD8\xFF") == 0) return "image/jpeg";
    if (data.size() >= 8 && data.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0) return "image/png";
    if (data.size() >= 4 && data.compare(0, 4, "GIF8") == 0) return "image/gif";
    return nullptr;
}

// The palette holds RGB triples. It is grey when every entry has equal channels, and an empty
// palette counts as grey.
bool greyPalette(const imaging::Image& img) {
    for (std::size_t i = 0; i + 2 < img.palette.size(); i += 3)
        if (img.palette[i] != img.palette[i + 1] || img.palette[i] != img.palette[i + 2]) return false;
    return true;
}

// What a JPEG encoder takes: grey pages (a grey palette of a GIF or PNG page included)
// stay one channel, everything else becomes RGB.
imaging::Image decodeForJpeg(const std::string& encoded) {
    imaging::Image img = imaging::decode(encoded).image;
    switch (img.mode) {
        case imaging::Mode::L:
        case imaging::Mode::RGB: return img;
        case imaging::Mode::LA:
        // Alpha is dropped and bilevel pages widen to eight-bit grey, staying one channel.
        case imaging::Mode::One: return imaging::convert(img, imaging::Mode::L);
        case imaging::Mode::P: return greyPalette(img) ? imaging::convert(img, imaging::Mode::L) : imaging::toRgb(img);
        default: return imaging::toRgb(img);
    }
}

// One resource record: bytes held in memory, or a file read when the book is written.
struct Resource {
    fs::path file;
    std::string data;
    // inMemory chooses between data and reading file at write time. size feeds the record offsets
    // either way.
    bool inMemory = false;
    std::uintmax_t size = 0;
    std::string mime;
};

// Assembles one book. build() fills flowOf_ first, then shrunk_, then grows resources_ through
// addImage as the cover and documents are rewritten. A resource's number is its position in
// resources_, and links use that number plus one.
class BookBuilder {
public:
    BookBuilder(const fs::path& root, const Azw3Settings& settings)
        : oebps_(root / "OEBPS"), settings_(settings), package_(readPackage(oebps_)) {}

    Azw3Result build(const fs::path& out);

private:
    void shrinkOversizedImages();
    std::size_t addImage(const std::string& href);
    std::string rewriteDocument(const std::string& docHref, const std::string& doc, std::size_t& bodyOpenEnd,
                                std::size_t& bodyClose, std::string& bodyAid);
    std::string rewriteAttributes(const std::string& docHref, std::string tag);
    std::string record0(const std::vector<std::uint32_t>& numbers, std::uint32_t textLength, std::size_t textCount,
                        std::size_t flows, std::size_t resourceCount);
    std::string rescRecord() const;
    std::string exthBlock(std::size_t resourceCount) const;
    // A settings callback can turn an href into the page name shown in messages.
    std::string pageName(const std::string& href) const {
        return settings_.pageName ? settings_.pageName(href) : href;
    }

    fs::path oebps_;
    Azw3Settings settings_;
    Package package_;
    std::vector<Resource> resources_;
    std::map<std::string, std::size_t> resourceOf_;  // href -> resource number
    std::map<std::string, std::size_t> flowOf_;      // style sheet href -> flow number
    std::optional<std::size_t> cover_, thumbnail_;
    // Receives one entry for each image addImage stores, so the thumbnail and the RESC record have
    // no entry.
    std::vector<StoredImage> stored_;       // by resource number, the thumbnail aside
    std::map<std::string, Shrunk> shrunk_;  // href -> re-encoded bytes
    // Shared by every document, so aids are unique across the whole book.
    unsigned aid_ = 0;
};

// The size and image type of a file, from its first bytes.
std::pair<std::uintmax_t, const char*> probeImageFile(const fs::path& file) {
    std::error_code ec;
    // A size that cannot be read counts as 0. The type is taken from at most the first 8 bytes,
    // and an unreadable file gives null.
    const std::uintmax_t size = fs::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    char buf[8] = {};
    in.read(buf, sizeof buf);
    return {ec ? 0 : size, mimeOf(std::string(buf, static_cast<std::size_t>(in.gcount())))};
}

void BookBuilder::shrinkOversizedImages() {
    // Kindles read JPEG, PNG and GIF; anything else, or an image above the limit,
    // becomes a JPEG at the highest quality that fits. A PNG or GIF page that large is
    // a grainy or dithered one, which JPEG holds in the fewest bytes for what it loses;
    // a grey one stays grey. The searches run side by side.
    std::vector<std::string> work;
    // Only manifest images that exist as regular files are probed. Those over the limit or of an
    // unknown type are queued.
    for (const std::string& id : package_.manifestOrder) {
        const ManifestItem& item = package_.manifest.at(id);
        if (!platform::startsWith(item.mediaType, "image/")) continue;
        std::error_code ec;
        if (!fs::is_regular_file(oebps_ / item.href, ec)) continue;
        const auto [size, mime] = probeImageFile(oebps_ / item.href);
        if (size > settings_.imageLimit || !mime) work.push_back(item.href);
    }
    if (work.empty()) return;
    std::vector<Shrunk> results(work.size());
    std::vector<std::exception_ptr> errors(work.size());
    // Each worker claims indices with next++ until none remain. Each index has its own result and
    // error slot, so the workers share nothing else.
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < work.size(); i = next++) {
            // A stop ends the worker between images. The unfinished results are dropped when
            // Cancelled is thrown below.
            if (settings_.stop.stop_requested()) return;
            try {
                const fs::path file = oebps_ / work[i];
                const char* mime = probeImageFile(file).second;
                // A JPEG page was saved at the job's quality, which did not fit: the search
                // starts below it. Any other page gets its first lossy encoding here.
                const bool jpeg = mime && std::string(mime) == "image/jpeg";
                // For example, with a job quality of 85, a JPEG page searches qualities up to 84
                // and a PNG page up to 85.
                const int highest = jpeg ? settings_.jpegQuality - 1 : settings_.jpegQuality;
                results[i] = shrinkImage(platform::readFile(file), settings_.imageLimit, highest, settings_.mozjpeg);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    // There are as many threads as processors but no more than the work items, and at least one.
    // The calling thread is one of the workers.
    const unsigned count = std::max(1u, std::min<unsigned>(platform::processorCount(), static_cast<unsigned>(work.size())));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < count; ++t) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    if (settings_.stop.stop_requested()) throw platform::Cancelled();
    // The first failure in manifest order is reported, and no results are kept then.
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (errors[i]) {
            try {
                std::rethrow_exception(errors[i]);
            } catch (const std::exception& e) {
                throw model::UserWarning("The page image " + pageName(work[i]) +
                                         " cannot be read to fit it into the AZW3 book: " + e.what());
            }
        }
        shrunk_.emplace(work[i], std::move(results[i]));
    }
}

std::size_t BookBuilder::addImage(const std::string& href) {
    // An image shared by several pages or by the cover is stored once and keeps its first number.
    if (auto it = resourceOf_.find(href); it != resourceOf_.end()) return it->second;
    const fs::path file = oebps_ / href;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        throw model::UserWarning("The page image " + pageName(href) + " is missing, so the AZW3 book cannot be made.");
    Resource r;
    r.file = file;
    const char* mime = nullptr;
    std::tie(r.size, mime) = probeImageFile(file);
    StoredImage stored{href, r.size, r.size};
    // A re-encoded image moves out of shrunk_ into the resource as an in-memory JPEG. Its stored
    // size becomes the new size.
    if (auto it = shrunk_.find(href); it != shrunk_.end()) {
        stored.lowered = true;
        stored.quality = it->second.quality;
        stored.scale = it->second.scale;
        r.data = std::move(it->second.data);
        r.inMemory = true;
        r.size = stored.bytes = r.data.size();
        mime = "image/jpeg";
    } else if (!mime || r.size > settings_.imageLimit) {
        throw model::UserWarning("The page image " + pageName(href) +
                                 " is not in the book's package, so the AZW3 book cannot be made.");
    }
    stored_.push_back(std::move(stored));
    r.mime = mime;
    resources_.push_back(std::move(r));
    resourceOf_[href] = resources_.size() - 1;
    return resources_.size() - 1;
}

std::string BookBuilder::rewriteAttributes(const std::string& docHref, std::string tag) {
    for (const char* name : {"src", "href"}) {
        const std::string key = std::string(name) + "=";
        for (std::size_t p = tag.find(key); p != std::string::npos; p = tag.find(key, p + 1)) {
            // An attribute counts only when whitespace precedes it and a quote follows "=", so
            // "data-src=" or an unquoted value stays as it is.
            if (p == 0 || !std::isspace(static_cast<unsigned char>(tag[p - 1]))) continue;
            const std::size_t q = p + key.size();
            if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
            const std::size_t close = tag.find(tag[q], q + 1);
            if (close == std::string::npos) continue;
            const std::string value = unescapeAttribute(tag.substr(q + 1, close - q - 1));
            // Empty values, values with a scheme such as "http:", and in-page "#..." links are
            // left alone.
            if (value.empty() || value.find(':') != std::string::npos || value[0] == '#') continue;
            const std::string target = joinHref(docHref, value.substr(0, value.find('#')));
            std::string link;
            if (auto flow = flowOf_.find(target); flow != flowOf_.end()) {
                link = "kindle:flow:" + base32(flow->second, 4) + "?mime=text/css";
            } else {
                auto item = std::find_if(package_.manifest.begin(), package_.manifest.end(),
                                         [&](const auto& m) { return m.second.href == target; });
                // Links that name neither a style sheet nor a manifest image, such as links
                // between pages, keep their text.
                if (item == package_.manifest.end() || !platform::startsWith(item->second.mediaType, "image/")) continue;
                const std::size_t n = addImage(target);
                // Resource 0 is linked as embed number 1, and the MIME type is that of the stored
                // bytes, JPEG once an image was re-encoded.
                link = "kindle:embed:" + base32(n + 1, 4) + "?mime=" + resources_[n].mime;
            }
            // Double quotes: readers find flow types by the quoted link text.
            tag.replace(q, close - q + 1, "\"" + link + "\"");
        }
    }
    return tag;
}

// Scans tags by hand, so every byte outside a tag passes through unchanged. bodyOpenEnd is set
// just after the opening body tag, bodyClose just before "</body", and bodyAid to the body's own
// aid.
std::string BookBuilder::rewriteDocument(const std::string& docHref, const std::string& doc, std::size_t& bodyOpenEnd,
                                         std::size_t& bodyClose, std::string& bodyAid) {
    std::string out;
    out.reserve(doc.size() + 256);
    bool inBody = false;
    bodyOpenEnd = bodyClose = std::string::npos;
    std::size_t pos = 0;
    while (pos < doc.size()) {
        const std::size_t lt = doc.find('<', pos);
        if (lt == std::string::npos) {
            out.append(doc, pos, std::string::npos);
            break;
        }
        out.append(doc, pos, lt - pos);
        // Comments are copied verbatim. An unclosed comment takes the rest of the document.
        if (doc.compare(lt, 4, "<!--") == 0) {
            const std::size_t end = doc.find("-->", lt);
            const std::size_t stop = end == std::string::npos ? doc.size() : end + 3;
            out.append(doc, lt, stop - lt);
            pos = stop;
            continue;
        }
        // The end of the tag, skipping '>' inside quoted attribute values.
        std::size_t gt = lt + 1;
        char quote = 0;
        for (; gt < doc.size(); ++gt) {
            const char c = doc[gt];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        // A tag with no closing ">" outside quotes makes the document unreadable.
        if (gt >= doc.size())
            throw model::UserWarning("The page document " + pageName(docHref) + " is not well formed.");
        std::string tag = doc.substr(lt, gt - lt + 1);
        const char next = lt + 1 < doc.size() ? doc[lt + 1] : '\0';
        // End tags, declarations and processing instructions are copied without an aid. The first
        // "</body" inside the body marks bodyClose.
        if (next == '/' || next == '!' || next == '?') {
            if (inBody && tag.compare(0, 6, "</body") == 0) {
                bodyClose = out.size();
                inBody = false;
            }
            out += tag;
            pos = gt + 1;
            continue;
        }
        std::size_t nameEnd = 1;
        while (nameEnd < tag.size() && !std::isspace(static_cast<unsigned char>(tag[nameEnd])) && tag[nameEnd] != '>' &&
               tag[nameEnd] != '/')
            ++nameEnd;
        const std::string name = tag.substr(1, nameEnd - 1);
        tag = rewriteAttributes(docHref, std::move(tag));
        // Only the first body element opens the body. The body and every start tag after it, up to
        // "</body", get the next aid.
        const bool isBody = name == "body" && bodyOpenEnd == std::string::npos;
        if (isBody) inBody = true;
        if (inBody) {
            const std::string aid = base32(aid_++);
            if (isBody) bodyAid = aid;
            // A self-closing tag gets the aid before "/>". For example, `<img src="x"/>` becomes
            // `<img src="x" aid="…"/>`.
            const std::size_t at = tag.size() >= 2 && tag[tag.size() - 2] == '/' ? tag.size() - 2 : tag.size() - 1;
            tag.insert(at, " aid=\"" + aid + "\"");
        }
        out += tag;
        if (isBody) bodyOpenEnd = out.size();
        pos = gt + 1;
    }
    // Each page needs a body that opens before it closes, because build() cuts it out as the
    // page's fragment.
    if (bodyOpenEnd == std::string::npos || bodyClose == std::string::npos || bodyClose < bodyOpenEnd)
        throw model::UserWarning("The page document " + pageName(docHref) + " has no body.");
    return out;
}

// The spine lists every page with skelid equal to its position, the same number its skeleton index
// entry carries.
std::string BookBuilder::rescRecord() const {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"uid\">";
    xml += "<metadata>";
    for (const auto& [name, content] : package_.metas)
        xml += "<meta name=\"" + platform::htmlEscape(name) + "\" content=\"" + platform::htmlEscape(content) + "\"/>";
    xml += "</metadata>";
    xml += "<spine page-progression-direction=\"" + platform::htmlEscape(package_.direction) + "\" toc=\"ncx\">";
    for (std::size_t i = 0; i < package_.spine.size(); ++i) {
        const SpineItem& s = package_.spine[i];
        xml += "<itemref idref=\"" + platform::htmlEscape(s.id) + "\" skelid=\"" + std::to_string(i) + "\"";
        if (!s.properties.empty()) xml += " properties=\"" + platform::htmlEscape(s.properties) + "\"";
        xml += "/>";
    }
    xml += "</spine></package>";
    // The preamble carries the XML's size, so a reader can find where the XML ends ahead of the
    // terminating NUL and padding.
    const std::string preamble = "size=" + base32(xml.size()) + "&version=1&type=1";
    std::string r = "RESC";
    appendU32(r, 16);
    appendU32(r, 1);
    appendU32(r, static_cast<std::uint32_t>(preamble.size()));
    r += preamble;
    r += xml;
    r += '\0';
    padTo4(r);
    return r;
}

// Windows-style locale number of a language tag: language code, region in the upper bits.
std::uint32_t localeOf(const std::string& tag) {
    const std::string lower = platform::toLower(tag);
    const std::string language = lower.substr(0, lower.find_first_of("-_"));
    // The region is whatever follows the first "-" or "_", and it is empty when there is none.
    const std::string region = lower.size() > language.size() ? lower.substr(language.size() + 1) : "";
    static const std::map<std::string, std::uint32_t> languages = {
        {"zh", 4}, {"de", 7}, {"en", 9}, {"es", 10}, {"fr", 12}, {"it", 16}, {"ja", 17},
        {"ko", 18}, {"nl", 19}, {"pl", 21}, {"pt", 22}, {"ru", 25}, {"sv", 29}};
    static const std::map<std::string, std::uint32_t> regions = {
        {"en-us", 1}, {"en-gb", 2}, {"de-de", 1}, {"es-es", 1}, {"fr-fr", 1}, {"it-it", 1},
        {"pt-br", 1}, {"pt-pt", 2}, {"zh-tw", 1}, {"zh-cn", 2}, {"nl-nl", 1}};
    auto l = languages.find(language);
    if (l == languages.end()) return 0;
    auto r = regions.find(language + "-" + region);
    // For example, "en-GB" gives 9 | (2 << 10) = 2057. "fr" alone gives 12. An unlisted language
    // such as "xx" gives 0.
    return l->second | ((r == regions.end() ? 0 : r->second) << 10);
}

// Each record is its type, then its total length counting this 8-byte head, then its data.
void addExth(std::string& block, std::size_t& count, std::uint32_t type, const std::string& data) {
    appendU32(block, type);
    appendU32(block, static_cast<std::uint32_t>(8 + data.size()));
    block += data;
    ++count;
}

void addExth(std::string& block, std::size_t& count, std::uint32_t type, std::uint32_t value) {
    std::string data;
    appendU32(data, value);
    addExth(block, count, type, data);
}

// Records go in a fixed order: creators, publisher, description, identifiers, type, title,
// language, layout metas, resource count, cover and thumbnail, and creator tool. count ends up as
// the number of records.
std::string BookBuilder::exthBlock(std::size_t resourceCount) const {
    const Package& p = package_;
    std::string records;
    std::size_t count = 0;
    for (const auto& c : p.creators) addExth(records, count, 100, c);
    if (!p.publisher.empty()) addExth(records, count, 101, p.publisher);
    if (!p.description.empty()) addExth(records, count, 103, p.description);
    addExth(records, count, 113, p.identifier);
    addExth(records, count, 504, p.identifier);
    addExth(records, count, 501, settings_.ebok ? "EBOK" : "PDOC");
    addExth(records, count, 503, p.title);
    addExth(records, count, 524, p.language);
    // An empty meta counts as absent, so it gets the fallback.
    const auto meta = [&](const char* name, const char* fallback) -> std::string {
        auto it = p.metas.find(name);
        return it != p.metas.end() && !it->second.empty() ? it->second : fallback;
    };
    addExth(records, count, 122, meta("fixed-layout", "true"));
    addExth(records, count, 123, meta("book-type", "comic"));
    addExth(records, count, 124, meta("orientation-lock", "none"));
    if (auto r = meta("original-resolution", ""); !r.empty()) addExth(records, count, 126, r);
    if (auto z = meta("zero-gutter", ""); !z.empty()) addExth(records, count, 127, z);
    if (auto z = meta("zero-margin", ""); !z.empty()) addExth(records, count, 128, z);
    if (auto m = meta("region-mag", ""); !m.empty()) addExth(records, count, 132, m);
    // Without a primary-writing-mode meta, a right-to-left book is written horizontal-rl and any
    // other book horizontal-lr.
    addExth(records, count, 525, meta("primary-writing-mode", p.direction == "rtl" ? "horizontal-rl" : "horizontal-lr"));
    addExth(records, count, 527, p.direction);
    addExth(records, count, 125, static_cast<std::uint32_t>(resourceCount));
    if (cover_) {
        // The cover link uses its resource number plus one, like the page links. The records that
        // follow carry the plain number.
        addExth(records, count, 129, "kindle:embed:" + base32(*cover_ + 1, 4));
        addExth(records, count, 201, static_cast<std::uint32_t>(*cover_));
        addExth(records, count, 203, 0u);
    }
    if (thumbnail_) addExth(records, count, 202, static_cast<std::uint32_t>(*thumbnail_));
    addExth(records, count, 535, std::string("Folioforge ") + model::kVersion);
    std::string block = "EXTH";
    // The length counts the 12-byte head and the records, but not the padding that follows.
    appendU32(block, static_cast<std::uint32_t>(12 + records.size()));
    appendU32(block, static_cast<std::uint32_t>(count));
    block += records;
    padTo4(block);
    return block;
}

// The record is a 16-byte compression header, the MOBI header, the EXTH block, the NUL-ended title
// padded to four bytes, and kRecord0Padding zeros.
std::string BookBuilder::record0(const std::vector<std::uint32_t>& n, std::uint32_t textLength, std::size_t textCount,
                                 std::size_t flows, std::size_t resourceCount) {
    // n: first non-text, FRAG, SKEL, NCX, first resource, FDST, FLIS, FCIS
    std::string r;
    appendU16(r, 2);  // PalmDOC compression
    appendU16(r, 0);
    appendU32(r, textLength);
    // textCount fits in 16 bits, because build() refused more than 0xFFFF text records.
    appendU16(r, static_cast<std::uint32_t>(textCount));
    appendU16(r, static_cast<std::uint32_t>(kTextRecordSize));
    appendU16(r, 0);
    appendU16(r, 0);
    std::string m(kMobiHeaderLength, '\0');
    // Offsets are given within the whole record, and m starts after the 16-byte header. For
    // example, put(20, …) writes m[4].
    const auto put = [&](std::size_t recordOffset, std::uint32_t v) { putU32(m, recordOffset - 16, v); };
    m.replace(0, 4, "MOBI");
    put(20, kMobiHeaderLength);
    put(24, 2);
    put(28, 65001);
    // A 32-bit hash of the identifier: each byte is XORed in and the value multiplied, wrapping.
    // The same identifier always gives the same number.
    std::uint32_t uid = 2166136261u;
    for (unsigned char c : package_.identifier) uid = (uid ^ c) * 16777619u;
    put(32, uid);
    put(36, 8);
    for (std::size_t o = 40; o < 80; o += 4) put(o, kNone);
    put(80, n[0]);
    put(92, localeOf(package_.language));
    put(104, 8);
    put(108, n[4]);
    put(112, kNone);
    put(120, kNone);
    put(128, 0x50);
    put(164, kNone);
    put(168, kNone);
    put(192, n[5]);
    put(196, static_cast<std::uint32_t>(flows));
    put(200, n[7]);
    put(204, 1);
    put(208, n[6]);
    put(212, 1);
    put(224, kNone);
    put(232, kNone);
    put(236, kNone);
    put(240, 1);  // u16 zero, then the extra-data flags: the multibyte trailing entry
    put(244, n[3]);
    put(248, n[1]);
    put(252, n[2]);
    put(256, kNone);
    put(260, kNone);
    for (std::size_t o = 264; o < 280; o += 4) put(o, kNone);
    r += m;
    r += exthBlock(resourceCount);
    // Written after the EXTH block is appended: the title's offset in the record, since the title
    // comes right after, and its length in bytes.
    putU32(r, 84, static_cast<std::uint32_t>(r.size()));
    putU32(r, 88, static_cast<std::uint32_t>(package_.title.size()));
    r += package_.title;
    r.append(2, '\0');
    padTo4(r);
    r.append(kRecord0Padding, '\0');
    return r;
}

std::string thumbnailOf(const std::string& coverData) {
    imaging::Image img = decodeForJpeg(coverData);
    // Only taller covers are scaled. For example, 1600×2400 becomes 220×330. Shorter covers keep
    // their size and are re-encoded as JPEG.
    if (img.height > kThumbnailHeight) {
        const int w = std::max(1, static_cast<int>(static_cast<long long>(img.width) * kThumbnailHeight / img.height));
        img = imaging::resize(img, w, kThumbnailHeight, imaging::Filter::Lanczos);
    }
    return imaging::encodeJpeg(img, {85, true});
}

Azw3Result BookBuilder::build(const fs::path& out) {
    const Package& p = package_;
    // Style sheets are flows 1, 2, ... in manifest order.
    for (const std::string& id : p.manifestOrder) {
        const ManifestItem& item = p.manifest.at(id);
        if (item.mediaType == "text/css") flowOf_.emplace(item.href, flowOf_.size() + 1);
    }
    shrinkOversizedImages();
    if (!p.coverHref.empty()) cover_ = addImage(p.coverHref);

    struct Skeleton {
        std::size_t start, length;
    };
    struct Fragment {
        std::size_t insert, length;
        std::string aid;
    };
    std::string text;
    std::vector<Skeleton> skeletons;
    std::vector<Fragment> fragments;
    for (const SpineItem& s : p.spine) {
        const std::string doc = platform::readFile(oebps_ / s.href);
        std::size_t open = 0, close = 0;
        std::string aid;
        const std::string rewritten = rewriteDocument(s.href, doc, open, close, aid);
        // The skeleton is the page without its body's content, and the content follows it in text.
        // For example, a 520-byte page with open 100 and close 500 gives a 120-byte skeleton and a
        // 400-byte fragment inserted at start + 100.
        const std::string skeleton = rewritten.substr(0, open) + rewritten.substr(close);
        const std::size_t start = text.size();
        text += skeleton;
        text.append(rewritten, open, close - open);
        skeletons.push_back({start, skeleton.size()});
        fragments.push_back({start + open, close - open, aid});
    }
    // With no cover named, the first image any page linked stands in as the cover.
    if (!cover_ && !resources_.empty()) cover_ = 0;  // the first page stands in for a missing cover
    const std::size_t flow0 = text.size();
    std::vector<std::pair<std::size_t, std::size_t>> flows{{0, flow0}};
    {
        std::vector<std::pair<std::size_t, std::string>> sheets;
        // The map is sorted by href, so the sheets are re-sorted by flow number to append them in
        // that order.
        for (const auto& [href, n] : flowOf_) sheets.emplace_back(n, href);
        std::sort(sheets.begin(), sheets.end());
        for (const auto& [n, href] : sheets) {
            const std::size_t start = text.size();
            text += platform::readFile(oebps_ / href);
            flows.emplace_back(start, text.size());
        }
    }
    // The text length must fit the 32-bit field and the number of text records the 16-bit one.
    if (text.size() > 0xFFFFFFFFull || (text.size() + kTextRecordSize - 1) / kTextRecordSize > 0xFFFF)
        throw model::UserWarning("The text of the book is too large for an AZW3 book; split it into volumes.");

    // The thumbnail follows every page image, and the RESC record comes last among the resources.
    if (cover_) {
        const Resource& c = resources_[*cover_];
        Resource t;
        t.data = thumbnailOf(c.inMemory ? c.data : platform::readFile(c.file));
        t.inMemory = true;
        t.size = t.data.size();
        t.mime = "image/jpeg";
        resources_.push_back(std::move(t));
        thumbnail_ = resources_.size() - 1;
    }
    {
        Resource resc;
        resc.data = rescRecord();
        resc.inMemory = true;
        resc.size = resc.data.size();
        resources_.push_back(std::move(resc));
    }

    // Fragment index: selectors in strings, one entry per page body.
    StringTable fragStrings;
    std::vector<IndexEntry> fragEntries;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const Fragment& f = fragments[i];
        IndexEntry e;
        // The label is the insert position in ten zero-padded digits; for example, 1234 gives
        // "0000001234".
        e.label = std::to_string(f.insert);
        e.label.insert(0, 10 - std::min<std::size_t>(10, e.label.size()), '0');
        // After the leading byte come the selector's offset in the string table, the page number
        // twice, zero and the fragment's length.
        e.data = "\x0F" + forwardVwi(fragStrings.add("P-//*[@aid='" + f.aid + "']")) + forwardVwi(i) + forwardVwi(i) +
                 forwardVwi(0) + forwardVwi(f.length);
        fragEntries.push_back(std::move(e));
    }
    // Skeleton index: each value written twice, the layout other KF8 books carry.
    std::vector<IndexEntry> skelEntries;
    for (std::size_t i = 0; i < skeletons.size(); ++i) {
        IndexEntry e;
        e.label = std::to_string(i);
        // For example, skeleton 7 gets the label "SKEL0000000007".
        e.label = "SKEL" + std::string(10 - std::min<std::size_t>(10, e.label.size()), '0') + e.label;
        const std::string pair = forwardVwi(skeletons[i].start) + forwardVwi(skeletons[i].length);
        e.data = "\x0A" + forwardVwi(1) + forwardVwi(1) + pair + pair;
        skelEntries.push_back(std::move(e));
    }
    // Table of contents.
    const std::vector<TocEntry> toc = readToc(oebps_, p);
    StringTable ncxStrings;
    std::vector<IndexEntry> ncxEntries;
    std::size_t labelWidth = 3;
    while ((std::size_t{1} << (4 * labelWidth)) < toc.size()) ++labelWidth;
    for (std::size_t i = 0; i < toc.size(); ++i) {
        const std::size_t offset = fragments[toc[i].file].insert;
        // Each entry runs to the next entry's page and the last one to the end of flow 0. When the
        // next entry points back to an earlier page, the length is 0.
        const std::size_t end = i + 1 < toc.size() ? fragments[toc[i + 1].file].insert : flow0;
        char label[32];
        std::snprintf(label, sizeof label, "%0*zX", static_cast<int>(labelWidth), i);
        IndexEntry e;
        e.label = label;
        e.data = "\x8F" + forwardVwi(offset) + forwardVwi(end > offset ? end - offset : 0) +
                 forwardVwi(ncxStrings.add(toc[i].label)) + forwardVwi(0) + forwardVwi(toc[i].file) + forwardVwi(0);
        ncxEntries.push_back(std::move(e));
    }
    // The tag tables contain NUL bytes, so each string is built with an explicit length.
    const std::string fragTagx = std::string("TAGX\0\0\0\x20\0\0\0\x01", 12) +
                                 std::string("\x02\x01\x01\x00\x03\x01\x02\x00\x04\x01\x04\x00\x06\x02\x08\x00\x00\x00\x00\x01", 20);
    const std::string skelTagx = std::string("TAGX\0\0\0\x18\0\0\0\x01", 12) +
                                 std::string("\x01\x01\x03\x00\x06\x02\x0C\x00\x00\x00\x00\x01", 12);
    const std::string ncxTagx = std::string("TAGX\0\0\0\x30\0\0\0\x01", 12) +
                                std::string("\x01\x01\x01\x00\x02\x01\x02\x00\x03\x01\x04\x00\x04\x01\x08\x00"
                                            "\x15\x01\x10\x00\x16\x01\x20\x00\x17\x01\x40\x00\x06\x02\x80\x00"
                                            "\x00\x00\x00\x01",
                                            36);
    const std::vector<std::string> fragRecords = indexRecords(fragTagx, fragEntries, fragStrings.records());
    const std::vector<std::string> skelRecords = indexRecords(skelTagx, skelEntries, {});
    const std::vector<std::string> ncxRecords = indexRecords(ncxTagx, ncxEntries, ncxStrings.records());

    const std::vector<std::string> textRecs = textRecords(text, true);
    // The FDST record lists, for each flow, its start and end offsets in the text.
    std::string fdst = "FDST";
    appendU32(fdst, 12);
    appendU32(fdst, static_cast<std::uint32_t>(flows.size()));
    for (const auto& [start, end] : flows) {
        appendU32(fdst, static_cast<std::uint32_t>(start));
        appendU32(fdst, static_cast<std::uint32_t>(end));
    }
    const std::string flis("FLIS\0\0\0\x08\0\x41\0\0\0\0\0\0\xFF\xFF\xFF\xFF\0\x01\0\x03\0\0\0\x03\0\0\0\x01\xFF\xFF\xFF\xFF", 36);
    std::string fcis("FCIS\0\0\0\x14\0\0\0\x10\0\0\0\x02\0\0\0\0", 20);
    appendU32(fcis, static_cast<std::uint32_t>(text.size()));
    fcis += std::string("\0\0\0\0\0\0\0\x28\0\0\0\0\0\0\0\x28\0\0\0\x08\0\x01\0\x01\0\0\0\0", 28);
    const std::string eof("\xE9\x8E\x0D\x0A", 4);

    // Record numbers.
    const std::uint32_t firstNonText = static_cast<std::uint32_t>(1 + textRecs.size());
    const std::uint32_t fragIndex = firstNonText;
    const std::uint32_t skelIndex = fragIndex + static_cast<std::uint32_t>(fragRecords.size());
    const std::uint32_t ncxIndex = skelIndex + static_cast<std::uint32_t>(skelRecords.size());
    const std::uint32_t firstResource = ncxIndex + static_cast<std::uint32_t>(ncxRecords.size());
    const std::uint32_t fdstIndex = firstResource + static_cast<std::uint32_t>(resources_.size());
    const std::uint32_t flisIndex = fdstIndex + 1, fcisIndex = fdstIndex + 2;
    const std::size_t recordCount = fcisIndex + 2;
    if (recordCount > 0xFFFF)
        throw model::UserWarning("The book has more parts than an AZW3 book can hold; split it into volumes.");

    const std::string rec0 = record0({firstNonText, fragIndex, skelIndex, ncxIndex, firstResource, fdstIndex, flisIndex,
                                      fcisIndex},
                                     static_cast<std::uint32_t>(text.size()), textRecs.size(), flows.size(),
                                     resources_.size());

    // Sizes of every record, in order, and the whole file's size.
    std::vector<std::uintmax_t> sizes{rec0.size()};
    for (const auto& r : textRecs) sizes.push_back(r.size());
    for (const auto* group : {&fragRecords, &skelRecords, &ncxRecords})
        for (const auto& r : *group) sizes.push_back(r.size());
    for (const auto& r : resources_) sizes.push_back(r.size);
    for (const std::string* r : std::initializer_list<const std::string*>{&fdst, &flis, &fcis, &eof}) sizes.push_back(r->size());
    // The first record follows the 78-byte header, 8 bytes per record entry and 2 zero bytes. For
    // example, 16 records start at 208.
    std::uintmax_t offset = 78 + 8 * sizes.size() + 2;
    std::vector<std::uintmax_t> offsets;
    for (std::uintmax_t s : sizes) {
        offsets.push_back(offset);
        offset += s;
    }
    // Record offsets are stored in 32 bits, so the whole file must end within 0xFFFFFFFF.
    if (offset > 0xFFFFFFFFull)
        throw model::UserWarning("The book is larger than the 4 GiB an AZW3 book can hold; split it into volumes.");

    std::string header(78, '\0');
    std::string name;
    // The name takes the title's first 31 bytes, with each non-alphanumeric byte turned into "_".
    // The rest of the field stays zero.
    for (char c : p.title.substr(0, 31)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    header.replace(0, name.size(), name);
    // Readers take a header time with the top bit set as counted from 1904, so the
    // latest time from 1970 is 2^31 - 1 seconds.
    const platform::ClampedTime made = platform::bookTimeWithin(0, 0x7FFFFFFF);
    if (made.clamped)
        model::printOnce("Warning: SOURCE_DATE_EPOCH lies past 2038-01-19 03:14:07 UTC, the last time an AZW3 "
                         "book's header can carry; its books are dated then.");
    putU32(header, 36, static_cast<std::uint32_t>(made.seconds));
    putU32(header, 40, static_cast<std::uint32_t>(made.seconds));
    header.replace(60, 8, "BOOKMOBI");
    putU32(header, 68, static_cast<std::uint32_t>(2 * sizes.size() - 1));
    // The record count is stored big-endian in two bytes, and the 0xFFFF check above keeps it in
    // range.
    header[76] = static_cast<char>((sizes.size() >> 8) & 0xFF);
    header[77] = static_cast<char>(sizes.size() & 0xFF);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        appendU32(header, static_cast<std::uint32_t>(offsets[i]));
        // Each record's entry is its offset, then twice its position kept to 24 bits.
        appendU32(header, static_cast<std::uint32_t>(2 * i) & 0x00FFFFFFu);
    }
    header.append(2, '\0');

    // The book is written to a partial file and renamed only when complete. Any failure removes
    // the partial file, so out is never left half-written.
    const fs::path partial = platform::partialPathFor(out);
    try {
        {
            std::ofstream f(partial, std::ios::binary | std::ios::trunc);
            if (!f)
                throw std::system_error(errno ? errno : EACCES, std::generic_category(), "Failed to write " + out.string());
            const auto write = [&](const std::string& data) { f.write(data.data(), static_cast<std::streamsize>(data.size())); };
            write(header);
            write(rec0);
            for (const auto& r : textRecs) write(r);
            for (const auto* group : {&fragRecords, &skelRecords, &ncxRecords})
                for (const auto& r : *group) write(r);
            for (const auto& r : resources_) {
                if (r.inMemory) {
                    write(r.data);
                    continue;
                }
                const std::string data = platform::readFile(r.file);
                // The offsets were computed from the size probed earlier, so a file that has
                // changed since would shift every later record.
                if (data.size() != r.size)
                    throw std::runtime_error("The page image " +
                                             pageName(r.file.lexically_relative(oebps_).generic_string()) +
                                             " changed while the book was written.");
                write(data);
            }
            for (const std::string* r : std::initializer_list<const std::string*>{&fdst, &flis, &fcis, &eof}) write(*r);
            f.flush();
            // The stream keeps no error of its own: the system's (a full disk, say) is still in errno.
            if (!f) throw std::system_error(errno ? errno : EIO, std::generic_category(), "Failed to write " + out.string());
        }
        fs::rename(partial, out);
    } catch (...) {
        std::error_code ec;
        fs::remove(partial, ec);
        throw;
    }
    Azw3Result result;
    result.file = out;
    result.images = stored_;
    // Empty when the package named no cover, even when the first page stood in for one.
    result.cover = p.coverHref.empty() ? std::string() : p.coverHref;
    result.pages = p.spine.size();
    return result;
}

}  // namespace

Shrunk shrinkImage(const std::string& encoded, std::uintmax_t limit, int highestQuality, bool mozjpeg) {
    const imaging::Image img = decodeForJpeg(encoded);
    Shrunk result;
    const auto encode = [&](const imaging::Image& image, int quality) {
        ++result.encodes;
        return imaging::encodeJpeg(image, {quality, true});
    };
    // The size falls with the quality: a binary search finds the highest that fits.
    const int lowest = std::min(kLowestQuality, std::max(1, highestQuality));
    int low = lowest, high = std::max(lowest, std::min(95, highestQuality));
    std::optional<std::string> best;
    while (low <= high) {
        const int q = (low + high) / 2;
        std::string data = encode(img, q);
        if (data.size() <= limit) {
            best = std::move(data);
            result.quality = q;
            // The encoding fits, so the search tries higher qualities, keeping the best encoding
            // found so far.
            low = q + 1;
        } else {
            high = q - 1;
        }
    }
    result.width = img.width;
    result.height = img.height;
    if (!best) {
        // Not even the lowest quality fits: the largest width, in thousandths of the
        // page's, whose page fits at that quality. The bytes go with the area, which
        // gives the first guess; a width of one pixel always fits.
        result.quality = lowest;
        // The width is given in thousandths of the page's, and the height is rounded to keep the
        // proportions. For example, a 1200×1800 page at 500 gives 600×900.
        const auto sizeAt = [&](int permille) {
            const int w = std::max(1, static_cast<int>(static_cast<long long>(img.width) * permille / 1000));
            const int h = std::max(1, static_cast<int>((static_cast<long long>(img.height) * w + img.width / 2) / img.width));
            return std::pair{w, h};
        };
        const std::size_t full = encode(img, lowest).size();
        int fits = 0, fails = 1000;  // the largest width known to fit, the smallest known not to
        // The first guess is the square root of limit over full. For example, a 1 MB limit with a
        // 4 MB full page starts at 500.
        int probe = std::clamp(static_cast<int>(1000.0 * std::sqrt(static_cast<double>(limit) / full)), 1, 999);
        while (true) {
            const auto [w, h] = sizeAt(probe);
            std::string data = encode(imaging::resize(img, w, h, imaging::Filter::Lanczos), lowest);
            if (data.size() <= limit) {
                fits = probe;
                best = std::move(data);
                result.width = w;
                result.height = h;
            } else {
                fails = probe;
            }
            // Halves the gap between the largest width that fits and the smallest that fails,
            // until they are within 5 thousandths.
            if (fails - fits <= kScaleTolerance) break;
            probe = (fits + fails) / 2;
        }
        // No probe fitted: the one-permille size is encoded even if it is over the limit.
        if (!best) {
            // A few pixels: smaller than any limit the option allows.
            const auto [w, h] = sizeAt(1);
            best = encode(imaging::resize(img, w, h, imaging::Filter::Lanczos), lowest);
            result.width = w;
            result.height = h;
        }
        result.scale = static_cast<double>(result.width) / img.width;
    }
    result.data = std::move(*best);
    // The mozjpeg output is kept only when it is smaller.
    if (mozjpeg) {
        std::string optimised = imaging::mozjpegOptimize(result.data);
        if (optimised.size() < result.data.size()) result.data = std::move(optimised);
    }
    return result;
}

std::size_t Azw3Result::lowered() const {
    return static_cast<std::size_t>(
        std::count_if(images.begin(), images.end(), [](const StoredImage& i) { return i.lowered; }));
}

Azw3Result buildAZW3(const fs::path& volumeRoot, const fs::path& out, const Azw3Settings& settings) {
    // The constructor reads the package and can throw UserWarning before anything is built.
    BookBuilder builder(volumeRoot, settings);
    return builder.build(out);
}

}  // namespace writers::kindle
