/*
 * Writes EPUB test fixtures as ZIP archives through libzip. EpubBuilder gathers settings, manifest
 * items, spine ids and raw members through chained setters. entries() lays these out in a fixed
 * order: mimetype by its mode, container, encryption, package document, then content members.
 * write() hands that list to writeZipEntries, and opfXml() builds the package document unless
 * rawOpf replaced it. patchRecordedSize edits an archive after it is written, and comicEpub and
 * foreignFixedLayoutEpub assemble two complete layouts from these parts.
 */
#include "support/epub_builder.h"

#include <zip.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fftest {

namespace {

// Looks only at the lower-cased extension, so "Cover.JPG" gives image/jpeg; any other extension,
// or none, falls back to application/octet-stream. resource() calls this only when given an empty
// media type.
std::string mediaTypeFor(const std::string& href) {
    auto ext = fs::path(href).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".png") return "image/png";
    if (ext == ".gif") return "image/gif";
    if (ext == ".svg") return "image/svg+xml";
    return "application/octet-stream";
}

// Escapes only &, < and the double quote, which is what values inside double-quoted attributes
// need; single quotes and > pass through unchanged.
std::string escapeAttr(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// Keeps everything through the last slash: "OEBPS/content.opf" gives "OEBPS/", and "content.opf"
// gives an empty string, which puts hrefs at the archive root.
std::string folderOf(const std::string& name) {
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// ZIP headers store integers little-endian; each byte goes through uint8_t first so a negative
// char cannot sign-extend into the higher bits. There is no bounds check, so callers keep at+3
// inside b.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}
// The inverse of le32, writing the low byte first into bytes that must already exist.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

}  // namespace

// ZIP_TRUNCATE replaces any existing file, and entries land in exactly the given order, which the
// mimetype modes of EpubBuilder depend on.
void writeZipEntries(const fs::path& zipPath, const std::vector<ZipEntry>& entries) {
    int err = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("cannot create zip " + zipPath.string());
    for (const auto& e : entries) {
        zip_int64_t index;
        if (!e.name.empty() && e.name.back() == '/') {
            index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip does not take (or free) a buffer of length 0.
            void* copy = nullptr;
            if (!e.data.empty()) {
                copy = std::malloc(e.data.size());
                std::memcpy(copy, e.data.data(), e.data.size());
            }
            // With the last argument 1, libzip frees the malloc'd copy when it is done with the
            // source; if zip_file_add fails, the source was not taken, so it is freed here.
            zip_source_t* src = zip_source_buffer(z, copy, e.data.size(), 1);
            index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
            if (index < 0) zip_source_free(src);
        }
        // Compression is set per entry after adding it, so a stored mimetype stays stored. The
        // error text is copied before zip_discard frees the archive, and nothing is written on
        // failure.
        if (index < 0 || zip_set_file_compression(z, zip_uint64_t(index),
                                                  e.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0) {
            std::string text = zip_strerror(z);
            zip_discard(z);
            throw std::runtime_error("cannot add " + e.name + ": " + text);
        }
    }
    // libzip writes the data only at zip_close, so write errors surface here.
    if (zip_close(z) != 0) throw std::runtime_error("cannot write zip " + zipPath.string());
}

// Scans the whole file byte by byte for central directory headers. Per the ZIP layout, a header is
// 46 bytes long with the name right after it. The name length is at offset 28, the uncompressed
// size at 24, and the local header offset at 42. In the local header, the uncompressed size sits
// at 22. For "OEBPS/a.jpg", n is 11 and the name is compared at at+46. Every entry with exactly
// that name is patched.
void patchRecordedSize(const fs::path& zipPath, const std::string& member, std::uint32_t size) {
    std::string b;
    {
        std::ifstream in(zipPath, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), {});
    }
    bool patched = false;
    for (std::size_t at = 0; at + 46 <= b.size(); ++at) {
        const std::uint32_t sig = le32(b, at);
        if (sig == 0x02014b50) {  // central directory entry
            const std::uint16_t n = le16(b, at + 28);
            if (b.compare(at + 46, n, member) == 0) {
                put32(b, at + 24, size);
                put32(b, le32(b, at + 42) + 22, size);  // its local header
                patched = true;
            }
        }
    }
    // Nothing is rewritten when no entry matched, so the file stays as it was.
    if (!patched) throw std::runtime_error("no member " + member + " in " + zipPath.string());
    std::ofstream out(zipPath, std::ios::binary | std::ios::trunc);
    out.write(b.data(), std::streamsize(b.size()));
}

EpubBuilder::EpubBuilder() = default;

EpubBuilder& EpubBuilder::opfPath(const std::string& path) {
    opfPath_ = path;
    return *this;
}
EpubBuilder& EpubBuilder::version(const std::string& epubVersion) {
    version_ = epubVersion;
    return *this;
}
EpubBuilder& EpubBuilder::fixedLayout(bool fixed) {
    fixedLayout_ = fixed;
    return *this;
}
EpubBuilder& EpubBuilder::mimetype(Mimetype mode, const std::string& value) {
    mimetypeMode_ = mode;
    mimetypeValue_ = value;
    return *this;
}
// containerSet_ records that container() was called at all, so nullopt means "leave the member
// out" rather than "write the default".
EpubBuilder& EpubBuilder::container(std::optional<std::string> xml) {
    container_ = std::move(xml);
    containerSet_ = true;
    return *this;
}
EpubBuilder& EpubBuilder::encryption(const std::string& xml) {
    encryption_ = xml;
    return *this;
}
EpubBuilder& EpubBuilder::rawOpf(const std::string& xml) {
    rawOpf_ = xml;
    return *this;
}
EpubBuilder& EpubBuilder::metadata(const std::string& xml) {
    // Appends instead of replacing, unlike the other setters, so repeated calls accumulate.
    metadata_ += xml;
    return *this;
}
EpubBuilder& EpubBuilder::spineAttributes(const std::string& attributes) {
    spineAttributes_ = attributes;
    return *this;
}

// One counter serves every stem, so generated ids run "page1", "item2", "page3" and stay distinct
// within a builder. They are not checked against ids the caller chose.
std::string EpubBuilder::nextId(const std::string& stem) {
    return stem + std::to_string(++counter_);
}

std::string EpubBuilder::memberName(const std::string& href) const {
    return folderOf(opfPath_) + href;
}

// The id is settled before resource() so the manifest item and the spine entry share it.
EpubBuilder& EpubBuilder::page(const std::string& href, const std::string& xhtml, const std::string& id) {
    const std::string itemId = id.empty() ? nextId("page") : id;
    resource(href, xhtml, "application/xhtml+xml", itemId);
    spine_.push_back(itemId);
    return *this;
}

// Empty id and media type are filled in, and the member is always deflated, with its name resolved
// against the package document's folder.
EpubBuilder& EpubBuilder::resource(const std::string& href, const std::string& data,
                                   const std::string& mediaType, const std::string& id,
                                   const std::string& properties) {
    manifestItem(id.empty() ? nextId("item") : id, href, mediaType.empty() ? mediaTypeFor(href) : mediaType,
                 properties);
    members_.push_back({memberName(href), data, true});
    return *this;
}

EpubBuilder& EpubBuilder::manifestItem(const std::string& id, const std::string& href,
                                       const std::string& mediaType, const std::string& properties) {
    manifest_.push_back({id, href, mediaType, properties});
    return *this;
}

EpubBuilder& EpubBuilder::spineItem(const std::string& idref) {
    spine_.push_back(idref);
    return *this;
}

EpubBuilder& EpubBuilder::member(const std::string& name, const std::string& data, bool compress) {
    members_.push_back({name, data, compress});
    return *this;
}

// Matches either the raw name or the name resolved against the package folder, so with the default
// path "Images/a.jpg" and "OEBPS/Images/a.jpg" both remove the member; every match goes.
EpubBuilder& EpubBuilder::withoutMember(const std::string& name) {
    const std::string full = memberName(name);
    std::erase_if(members_, [&](const ZipEntry& e) { return e.name == name || e.name == full; });
    return *this;
}

// Any version starting with "3" counts as EPUB 3; for "2.0", the rendition prefix, the modified
// date and the layout meta are all left out, so fixedLayout has no effect.
std::string EpubBuilder::opfXml() const {
    if (rawOpf_) return *rawOpf_;
    const bool epub3 = version_.rfind("3", 0) == 0;
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"" + version_ +
         "\" unique-identifier=\"bookid\"";
    if (epub3) x += " prefix=\"rendition: http://www.idpf.org/vocab/rendition/#\"";
    x += ">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:opf=\"http://www.idpf.org/2007/opf\">\n";
    x += "<dc:title>Fixture</dc:title>\n<dc:language>en-US</dc:language>\n";
    x += "<dc:identifier id=\"bookid\">urn:uuid:00000000-0000-4000-8000-000000000000</dc:identifier>\n";
    if (epub3) {
        x += "<meta property=\"dcterms:modified\">2024-01-01T00:00:00Z</meta>\n";
        if (fixedLayout_) x += "<meta property=\"rendition:layout\">pre-paginated</meta>\n";
    }
    // Caller metadata goes in verbatim after the generated elements; manifest items follow in the
    // order they were added.
    x += metadata_ + "</metadata>\n<manifest>\n";
    for (const auto& item : manifest_) {
        x += "<item id=\"" + escapeAttr(item.id) + "\" href=\"" + escapeAttr(item.href) + "\" media-type=\"" +
             escapeAttr(item.mediaType) + "\"";
        if (!item.properties.empty()) x += " properties=\"" + escapeAttr(item.properties) + "\"";
        x += "/>\n";
    }
    // Spine attributes are inserted unescaped, as given.
    x += "</manifest>\n<spine" + (spineAttributes_.empty() ? std::string() : " " + spineAttributes_) + ">\n";
    for (const auto& idref : spine_) x += "<itemref idref=\"" + escapeAttr(idref) + "\"/>\n";
    x += "</spine>\n</package>\n";
    return x;
}

// The output order is fixed because readers may check where mimetype sits and how it is stored;
// only the mimetype placement varies.
std::vector<ZipEntry> EpubBuilder::entries() const {
    std::vector<ZipEntry> out;
    switch (mimetypeMode_) {
        case Mimetype::FirstStored:
            out.push_back({"mimetype", mimetypeValue_, false});
            break;
        case Mimetype::FirstCompressed:
            out.push_back({"mimetype", mimetypeValue_, true});
            break;
        // A folder entry first pushes mimetype to the second position while it stays stored.
        case Mimetype::AfterFolder:
            out.push_back({"META-INF/", "", false});
            out.push_back({"mimetype", mimetypeValue_, false});
            break;
        case Mimetype::Missing:
            break;
    }
    // The default container is built from opfPath_ at this point, so a later opfPath() call still
    // updates it.
    const std::optional<std::string> container = containerSet_ ? container_ : containerXml(opfPath_);
    if (container) out.push_back({"META-INF/container.xml", *container, true});
    if (encryption_) out.push_back({"META-INF/encryption.xml", *encryption_, true});
    // The package document precedes all content members, which keep the order in which page,
    // resource and member added them.
    out.push_back({opfPath_, opfXml(), true});
    out.insert(out.end(), members_.begin(), members_.end());
    return out;
}

void EpubBuilder::write(const fs::path& file) const {
    writeZipEntries(file, entries());
}

std::string EpubBuilder::xhtml(const std::string& title, const std::string& body, const std::string& head) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
           "<head>\n<title>" +
           title + "</title>\n" + head + "</head>\n<body>" + body + "</body>\n</html>\n";
}

// The viewport equals the image size, e.g. width 800 and height 1200 give "width=800,
// height=1200".
std::string EpubBuilder::imagePage(const std::string& src, int width, int height) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    return xhtml("Page",
                 "<div style=\"text-align:center;top:0%;\"><img width=\"" + w + "\" height=\"" + h +
                     "\" src=\"" + escapeAttr(src) + "\"/></div>",
                 "<meta name=\"viewport\" content=\"width=" + w + ", height=" + h + "\"/>\n");
}

std::string EpubBuilder::navXhtml(const std::string& firstPageHref) {
    return xhtml("Contents", "<nav epub:type=\"toc\"><ol><li><a href=\"" + escapeAttr(firstPageHref) +
                                 "\">Start</a></li></ol></nav>");
}

// The SVG viewBox "0 0 w h" matches the viewport, and the image fills it at 100% of the page.
std::string EpubBuilder::svgPage(const std::string& href, int width, int height) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
           "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head><title>Page</title>"
           "<meta name=\"viewport\" content=\"width=" +
           w + ", height=" + h +
           "\"/></head>\n"
           "<body style=\"margin:0\"><svg xmlns=\"http://www.w3.org/2000/svg\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\"100%\" height=\"100%\" "
           "viewBox=\"0 0 " +
           w + " " + h + "\"><image width=\"" + w + "\" height=\"" + h + "\" xlink:href=\"" +
           escapeAttr(href) + "\"/></svg></body>\n</html>\n";
}

std::string EpubBuilder::containerXml(const std::string& opfPath) {
    return "<?xml version=\"1.0\"?>\n"
           "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
           "<rootfiles><rootfile full-path=\"" +
           escapeAttr(opfPath) +
           "\" media-type=\"application/oebps-package+xml\"/></rootfiles>\n</container>\n";
}

std::string EpubBuilder::encryptionXml(const std::vector<std::string>& algorithms) {
    std::string x =
        "<?xml version=\"1.0\"?>\n<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
        "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">\n";
    int n = 0;
    for (const auto& algorithm : algorithms) {
        x += "<enc:EncryptedData><enc:EncryptionMethod Algorithm=\"" + escapeAttr(algorithm) +
             "\"/><enc:CipherData><enc:CipherReference URI=\"OEBPS/Fonts/f" + std::to_string(++n) +
             ".otf\"/></enc:CipherData></enc:EncryptedData>\n";
    }
    return x + "</encryption>\n";
}

EpubBuilder comicEpub(const std::vector<std::string>& pages, int width, int height) {
    EpubBuilder b;
    b.resource("Text/style.css", "@page { margin: 0; }\nbody { display: block; margin: 0; padding: 0; }\n",
               "text/css", "css");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        char name[32];
        // Zero-padded to four digits: i 0 gives "ozm-0001", i 11 gives "ozm-0012".
        std::snprintf(name, sizeof name, "ozm-%04zu", i + 1);
        const std::string image = std::string("Images/") + name + ".jpg";
        b.resource(image, pages[i], "image/jpeg", std::string("img_") + name, i == 0 ? "cover-image" : "");
        // Pages in Text/ reach images in the sibling Images/ folder through "../".
        b.page(std::string("Text/") + name + ".xhtml", EpubBuilder::imagePage("../" + image, width, height),
               std::string("page_") + name);
    }
    // The navigation link names the page made for i 0, so it exists only when there is at least
    // one page.
    if (!pages.empty())
        b.resource("nav.xhtml", EpubBuilder::navXhtml("Text/ozm-0001.xhtml"), "application/xhtml+xml", "nav",
                   "nav");
    return b;
}

// The package document sits at the root, so hrefs are also member names. An empty media type makes
// resource() infer PNG or JPEG from each name. The first image takes id "cover", which the cover
// meta names. Each page gets an NCX navPoint numbered from 1.
EpubBuilder foreignFixedLayoutEpub(const std::vector<std::pair<std::string, std::string>>& images, int width,
                                   int height) {
    EpubBuilder b;
    b.opfPath("content.opf").version("2.0").spineAttributes("toc=\"ncx\"");
    b.metadata("<meta name=\"cover\" content=\"cover\"/>\n<meta name=\"fixed-layout\" content=\"true\"/>\n");
    std::string ncx =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
        "version=\"2005-1\"><head><meta name=\"dtb:uid\" "
        "content=\"urn:uuid:00000000-0000-4000-8000-000000000000\"/></head><docTitle><text>Fixture</text></"
        "docTitle><navMap>";
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto& [name, bytes] = images[i];
        const std::string n = std::to_string(i + 1);
        b.resource("image/" + name, bytes, "", i == 0 ? "cover" : "i" + n);
        b.page("xhtml/p-" + n + ".xhtml", EpubBuilder::svgPage("../image/" + name, width, height), "p" + n);
        ncx += "<navPoint id=\"n" + n + "\" playOrder=\"" + n + "\"><navLabel><text>" + n +
               "</text></navLabel><content src=\"xhtml/p-" + n + ".xhtml\"/></navPoint>";
    }
    ncx += "</navMap></ncx>\n";
    // Id "ncx" is the one the spine's toc attribute points to.
    b.resource("toc.ncx", ncx, "application/x-dtbncx+xml", "ncx");
    return b;
}

}  // namespace fftest
