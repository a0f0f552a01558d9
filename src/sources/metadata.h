#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pugi {
class xml_document;
}

namespace sources {

// The prefix of the folder beside an archive in which a metadata save updates its copy
// of the archive. A save cut short by a crash leaves it behind; its name says what it is.
inline constexpr const char* kSaveCopyPrefix = "OZM-save-";

// The file a save of `source` writes: the file a link points at (followed to its end),
// so that a save through a link updates the linked file and keeps the link.
std::filesystem::path saveTarget(const std::filesystem::path& source);

// The fields of a "ComicInfo.xml" that the system reads and writes.
struct ComicInfoData {
    std::string Series;
    std::string Volume;
    std::string Number;
    std::vector<std::string> Writers;
    std::vector<std::string> Pencillers;
    std::vector<std::string> Inkers;
    std::vector<std::string> Colorists;
    std::string Summary;
    // (zero-based page position, chapter name), in document order; read only.
    std::vector<std::pair<int, std::string>> Bookmarks;
    std::string Title;

    bool operator==(const ComicInfoData&) const = default;
};

// Reads and writes the ComicInfo metadata of a ".xml" file or of an archive.
class MetadataParser {
public:
    // Reads the metadata. A missing ".xml" file gives empty metadata (saving creates it).
    // Throws model::UserWarning when an archive cannot be opened or listed, and
    // std::runtime_error when the file is not well-formed XML or an element it names
    // has no text.
    explicit MetadataParser(std::filesystem::path source);
    ~MetadataParser();
    MetadataParser(const MetadataParser&) = delete;
    MetadataParser& operator=(const MetadataParser&) = delete;

    // Fills `data` from `rawdata`; called by the constructor.
    void parseXML();
    // Writes `data` back into the ".xml" file or into the archive (not RAR archives:
    // NotSupported); through a link, into the file it points at.
    void saveXML();

    const std::filesystem::path& source() const { return source_; }

    ComicInfoData data;
    std::unique_ptr<pugi::xml_document> rawdata;  // null: no file, or not XML
    std::optional<std::string> format;            // the archive's type; none for ".xml"

private:
    std::filesystem::path source_;
    bool isXmlFile_ = false;
};

}  // namespace sources
