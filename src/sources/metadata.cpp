#include "sources/metadata.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <pugixml.hpp>
#include <string_view>

#include "model/errors.h"
#include "platform/file_system.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "sources/comic_archive.h"

namespace fs = std::filesystem;

namespace sources {

namespace {

// Keeps comments, processing instructions and whitespace so that saving a file changes
// only the elements that were edited.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments |
                                   pugi::parse_pi | pugi::parse_declaration | pugi::parse_doctype;

pugi::xml_node firstElement(const pugi::xml_node& doc, const char* name) {
    return doc.find_node([name](const pugi::xml_node& n) {
        return n.type() == pugi::node_element && std::string_view(n.name()) == name;
    });
}

// Files written by hand often escape entities twice; undo the second level too.
std::string unescape(std::string text) {
    text = platform::replaceAll(std::move(text), "&lt;", "<");
    text = platform::replaceAll(std::move(text), "&gt;", ">");
    return platform::replaceAll(std::move(text), "&amp;", "&");
}

// A file's own text enters as UTF-8 here, whatever bytes the file held.
std::string elementText(const pugi::xml_node& element, const fs::path& source) {
    std::string text = platform::toValidUtf8(element.first_child().value());
    if (text.empty())
        throw std::runtime_error("The metadata in " + source.filename().string() +
                                 " cannot be read: the element " + element.name() + " has no text.");
    return text;
}

int wholeNumber(const std::string& value, const fs::path& source) {
    const std::string t = platform::trim(value);
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    bool ok = i < t.size();
    for (size_t j = i; j < t.size(); ++j) ok = ok && std::isdigit(static_cast<unsigned char>(t[j]));
    long long n = 0;
    if (ok) {
        try {
            n = std::stoll(t);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (!ok || n < INT_MIN || n > INT_MAX)
        throw std::runtime_error("The metadata in " + source.filename().string() +
                                 " cannot be read: the page number \"" + value + "\" is not a whole number.");
    return static_cast<int>(n);
}

std::vector<std::string> creators(const pugi::xml_node& doc, const char* element, const fs::path& source) {
    std::vector<std::string> names;
    pugi::xml_node node = firstElement(doc, element);
    if (!node) return names;
    for (auto& name : platform::split(elementText(node, source), ", ")) names.push_back(unescape(name));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Every element of that name, in document order.
std::vector<pugi::xml_node> elementsNamed(const pugi::xml_node& doc, const char* name) {
    struct Collector : pugi::xml_tree_walker {
        const char* wanted;
        std::vector<pugi::xml_node> found;
        bool for_each(pugi::xml_node& n) override {
            if (n.type() == pugi::node_element && std::string_view(n.name()) == wanted) found.push_back(n);
            return true;
        }
    } collector;
    collector.wanted = name;
    pugi::xml_node start = doc;
    start.traverse(collector);
    return collector.found;
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

fs::path saveTarget(const fs::path& source) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(source, ec))) return source;
    // Followed link by link: a link to a ComicInfo.xml that does not exist yet still
    // names where the file goes. A loop of links ends the walk where it stands.
    fs::path path = fs::absolute(source, ec);
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) return source;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

MetadataParser::MetadataParser(fs::path source) : source_(std::move(source)) {
    isXmlFile_ = platform::endsWith(source_.string(), ".xml");
    if (isXmlFile_) {
        std::error_code ec;
        if (fs::exists(source_, ec)) {
            const std::string bytes = platform::readFile(source_);
            rawdata = std::make_unique<pugi::xml_document>();
            if (!rawdata->load_buffer(bytes.data(), bytes.size(), kParseOptions))
                throw std::runtime_error("The metadata in " + source_.filename().string() +
                                         " cannot be read: it is not well-formed XML.");
        }
    } else {
        try {
            ComicArchive archive(source_);
            // The type first: a caller can then tell a RAR archive whose members cannot be
            // extracted here from an archive that cannot be read at all.
            format = archive.type();
            rawdata = archive.extractMetadata();
        } catch (const std::system_error& e) {
            throw model::UserWarning(e.what());
        }
    }
    parseXML();
}

MetadataParser::~MetadataParser() = default;

void MetadataParser::parseXML() {
    data = ComicInfoData{};
    if (!rawdata) return;
    const pugi::xml_node doc = *rawdata;
    auto text = [&](const char* element, bool unescaped) -> std::string {
        pugi::xml_node node = firstElement(doc, element);
        if (!node) return {};
        std::string value = elementText(node, source_);
        return unescaped ? unescape(std::move(value)) : value;
    };
    data.Series = text("Series", true);
    data.Volume = text("Volume", false);
    data.Number = text("Number", false);
    data.Writers = creators(doc, "Writer", source_);
    data.Pencillers = creators(doc, "Penciller", source_);
    data.Inkers = creators(doc, "Inker", source_);
    data.Colorists = creators(doc, "Colorist", source_);
    data.Summary = text("Summary", true);
    data.Title = text("Title", true);
    for (const pugi::xml_node& page : elementsNamed(doc, "Page")) {
        pugi::xml_attribute image = page.attribute("Image");
        pugi::xml_attribute bookmark = page.attribute("Bookmark");
        if (image && bookmark)
            data.Bookmarks.emplace_back(wholeNumber(image.value(), source_), platform::toValidUtf8(bookmark.value()));
    }
}

void MetadataParser::saveXML() {
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"Series", data.Series},
        {"Volume", data.Volume},
        {"Number", data.Number},
        {"Writer", platform::join(data.Writers, ", ")},
        {"Penciller", platform::join(data.Pencillers, ", ")},
        {"Inker", platform::join(data.Inkers, ", ")},
        {"Colorist", platform::join(data.Colorists, ", ")},
        {"Summary", data.Summary},
        {"Title", data.Title},
    };

    if (rawdata) {
        if (!firstElement(*rawdata, "ComicInfo"))
            throw std::runtime_error("The metadata in " + source_.filename().string() +
                                     " cannot be saved: it has no ComicInfo element.");
        // Clearing comes first: a field being cleared may hold (misplaced) another that is
        // being set. The reader takes the first element of a name wherever it is, so
        // clearing removes every one, or the next would be read in its place; last first,
        // so that one inside another goes before its container.
        for (const auto& [name, value] : rows) {
            if (!value.empty()) continue;
            auto all = elementsNamed(*rawdata, name);
            for (auto it = all.rbegin(); it != all.rend(); ++it) it->parent().remove_child(*it);
        }
        pugi::xml_node root = firstElement(*rawdata, "ComicInfo");
        if (!root)
            throw std::runtime_error("The metadata in " + source_.filename().string() +
                                     " cannot be saved: its ComicInfo element lies inside a field being cleared.");
        for (const auto& [name, value] : rows) {
            if (value.empty()) continue;
            if (pugi::xml_node element = firstElement(*rawdata, name)) {
                // Only the text is replaced: anything else inside (a misplaced bookmark
                // entry, say) is the user's and stays.
                for (pugi::xml_node child = element.first_child(); child;) {
                    const pugi::xml_node next = child.next_sibling();
                    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) element.remove_child(child);
                    child = next;
                }
                element.prepend_child(pugi::node_pcdata).set_value(value.c_str());
            } else {
                root.append_child(name).append_child(pugi::node_pcdata).set_value(value.c_str());
            }
        }
    } else {
        rawdata = std::make_unique<pugi::xml_document>();
        pugi::xml_node root = rawdata->append_child("ComicInfo");
        root.append_attribute("xmlns:xsd") = "http://www.w3.org/2001/XMLSchema";
        root.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
        for (const auto& [name, value] : rows)
            if (!value.empty())
                root.append_child(name).append_child(pugi::node_pcdata).set_value(value.c_str());
    }

    // Always this declaration, whatever the file had.
    for (pugi::xml_node n = rawdata->first_child(); n;) {
        pugi::xml_node next = n.next_sibling();
        if (n.type() == pugi::node_declaration) rawdata->remove_child(n);
        n = next;
    }
    pugi::xml_node declaration = rawdata->prepend_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    StringWriter writer;
    rawdata->save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);

    const fs::path target = saveTarget(source_);
    if (isXmlFile_) {
        platform::writeFileAtomically(target, writer.out);
        return;
    }
    ComicArchive archive(target);
    const std::string kind = archive.type();
    if (kind == "RAR" || kind == "RAR5") throw NotSupported("Files cannot be added to RAR archives.");
    platform::TempDirGuard temp(std::string("OZM-"));
    const fs::path file = temp.path() / "ComicInfo.xml";
    platform::writeFileAtomically(file, writer.out);
    // The archive program updates a copy beside the archive (same name, same file system)
    // that replaces the archive only once it is complete: a failed or interrupted update
    // leaves the user's archive exactly as it was.
    platform::TempDirGuard staging(std::string(kSaveCopyPrefix), fs::absolute(target).parent_path());
    const fs::path copy = staging.path() / target.filename();
    try {
        fs::copy_file(target, copy);
        ComicArchive(copy).addFile(file);
        fs::rename(copy, target);
    } catch (const std::system_error& e) {
        throw model::UserWarning(e.what());
    }
}

}  // namespace sources
