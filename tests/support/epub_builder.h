#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Builds small EPUB files for tests, sound or with one chosen defect: every part of the
// container (mimetype, container document, encryption document, package document,
// members and their order and compression) can be set or broken on its own.
namespace fftest {

namespace fs = std::filesystem;

// One member of a ZIP written by writeZipEntries.
struct ZipEntry {
    std::string name;  // a name ending in "/" makes a folder entry
    std::string data;
    bool compress = true;
};

// Writes the entries in the given order, each stored or deflated as asked.
void writeZipEntries(const fs::path& zip, const std::vector<ZipEntry>& entries);

// Overwrites the uncompressed size that the archive records for `member`, in its local
// header and its central directory entry, making an archive that lies about its data.
void patchRecordedSize(const fs::path& zip, const std::string& member, std::uint32_t size);

class EpubBuilder {
public:
    enum class Mimetype {
        FirstStored,      // the sound layout
        FirstCompressed,  // first, but deflated
        AfterFolder,      // stored, after a "META-INF/" folder entry
        Missing,
    };

    struct ManifestItem {
        std::string id, href, mediaType, properties;
    };

    EpubBuilder();

    // Where the package document goes (default "OEBPS/content.opf"); the default
    // container document follows it.
    EpubBuilder& opfPath(const std::string& path);
    EpubBuilder& version(const std::string& epubVersion);  // "3.0" (default) or "2.0"
    EpubBuilder& fixedLayout(bool fixed);                  // EPUB 3 pre-paginated (default) or reflowable
    EpubBuilder& mimetype(Mimetype mode, const std::string& value = "application/epub+zip");
    // The text of "META-INF/container.xml"; nullopt leaves the member out. Without a
    // call, a container naming the package document is written.
    EpubBuilder& container(std::optional<std::string> xml);
    EpubBuilder& encryption(const std::string& xml);  // "META-INF/encryption.xml"
    // Replaces the generated package document with this text.
    EpubBuilder& rawOpf(const std::string& xml);
    // Extra XML inside <metadata> and attributes of <spine> (for example toc="ncx").
    EpubBuilder& metadata(const std::string& xml);
    EpubBuilder& spineAttributes(const std::string& attributes);

    // Content. `href` is relative to the package document, as written in the manifest.
    // A reading-order document: member, manifest item and spine entry.
    EpubBuilder& page(const std::string& href, const std::string& xhtml, const std::string& id = {});
    // A member with a manifest item (images, style sheets, fonts, navigation).
    EpubBuilder& resource(const std::string& href, const std::string& data, const std::string& mediaType,
                          const std::string& id = {}, const std::string& properties = {});
    // A manifest item without a member, and a spine entry without anything else.
    EpubBuilder& manifestItem(const std::string& id, const std::string& href, const std::string& mediaType,
                              const std::string& properties = {});
    EpubBuilder& spineItem(const std::string& idref);
    // A raw archive member under its full name, appended after the content.
    EpubBuilder& member(const std::string& name, const std::string& data, bool compress = true);
    // Drops the member written for an href or full name (keeping its manifest item).
    EpubBuilder& withoutMember(const std::string& name);

    const std::vector<ManifestItem>& manifest() const { return manifest_; }
    std::string opfName() const { return opfPath_; }
    std::string opfXml() const;
    std::vector<ZipEntry> entries() const;
    void write(const fs::path& file) const;

    // The full member name of an href relative to the package document.
    std::string memberName(const std::string& href) const;

    // Documents.
    static std::string xhtml(const std::string& title, const std::string& body, const std::string& head = {});
    // A navigation document with one entry (EPUB 3 books need one).
    static std::string navXhtml(const std::string& firstPageHref);
    // A fixed-layout page showing one image with <img>.
    static std::string imagePage(const std::string& src, int width, int height);
    // A fixed-layout page wrapping its image in SVG (<image xlink:href>).
    static std::string svgPage(const std::string& href, int width, int height);
    static std::string containerXml(const std::string& opfPath);
    static std::string encryptionXml(const std::vector<std::string>& algorithms);

private:
    std::string nextId(const std::string& stem);

    std::string opfPath_ = "OEBPS/content.opf";
    std::string version_ = "3.0";
    bool fixedLayout_ = true;
    Mimetype mimetypeMode_ = Mimetype::FirstStored;
    std::string mimetypeValue_ = "application/epub+zip";
    std::optional<std::string> container_;
    bool containerSet_ = false;
    std::optional<std::string> encryption_;
    std::optional<std::string> rawOpf_;
    std::string metadata_, spineAttributes_;
    std::vector<ManifestItem> manifest_;
    std::vector<std::string> spine_;
    std::vector<ZipEntry> members_;
    int counter_ = 0;
};

// A sound fixed-layout comic laid out as this project writes them: "OEBPS/Text" pages,
// "OEBPS/Images" JPEG pages (the first also the cover), a navigation document and a
// style sheet. `pages` are encoded JPEG images of width x height.
EpubBuilder comicEpub(const std::vector<std::string>& pages, int width, int height);

// A sound fixed-layout book laid out the way other tools do it: EPUB 2 with an NCX and
// no navigation document, the package document at the root, pages in "xhtml/" that
// wrap their image in SVG, images in "image/" as PNG or JPEG as given.
EpubBuilder foreignFixedLayoutEpub(const std::vector<std::pair<std::string, std::string>>& images, int width,
                                   int height);

}  // namespace fftest
