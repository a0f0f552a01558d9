/*
 * Clears the series, volume, number, summary, chapter and ComicInfo fields, then sets the title
 * and authors in layers: defaults from the source's name and a fixed author, then a ComicInfo.xml
 * found among the staged pages, then a PDF's document information. The "defaulttitle" and
 * "defaultauthor" values mark what the user left unset, and mostly only those are replaced.
 * `metadatatitle` is the exception: 2 takes the XML Title outright, and any nonzero value lets a
 * PDF title win. The XML file is deleted from the pages folder once it has been read.
 */
#include "jobs/get_metadata.h"

#include <algorithm>
#include <optional>

#include "pdf/pdf_reader.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "sources/metadata.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é1" is three bytes but two
// code points.
size_t codePoints(const std::string& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Pads with leading zeros to `width` characters, keeping a leading sign in front.
std::string zeroPad(const std::string& s, size_t width) {
    const size_t length = codePoints(s);
    if (length >= width) return s;
    const std::string zeros(width - length, '0');
    // The sign counts toward the width: zeroPad("-5", 3) adds one zero and gives "-05".
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) return s.substr(0, 1) + zeros + s.substr(1);
    return zeros + s;
}

}  // namespace

void getMetadata(model::ConversionOptions& opt, const fs::path& pagesFolder, const fs::path& source) {
    opt.comicinfo_chapters.clear();
    opt.comicinfo_xml.reset();
    opt.summary.clear();
    opt.volume.clear();
    opt.number.clear();
    opt.series.clear();

    const bool defaultTitle = opt.title == "defaulttitle";
    if (defaultTitle) {
        fs::path p(platform::stripTrailingSeparators(source.string()));
        opt.title = platform::toValidUtf8(fs::is_directory(p) ? p.filename().string() : p.stem().string());
    }
    const bool defaultAuthor = opt.author == "defaultauthor";
    opt.authors = {defaultAuthor ? std::string("Folioforge") : opt.author};

    const fs::path xml = pagesFolder / "ComicInfo.xml";
    std::error_code ec;
    if (fs::is_regular_file(xml, ec)) {
        std::optional<sources::MetadataParser> parser;
        try {
            // The parser sits in an optional so that it can be built inside the try and still be
            // used after it.
            parser.emplace(xml);
        } catch (const std::exception&) {
            // Damaged metadata never stops a conversion: the defaults stand.
            fs::remove(xml, ec);
            // This return also skips the PDF step below.
            return;
        }
        const sources::ComicInfoData& data = parser->data;

        // With 2, the user's own title is replaced too, even by an empty Title.
        if (opt.metadatatitle == 2) {
            opt.title = data.Title;
        } else if (defaultTitle) {
            // Series "X", Volume "3", Number "12" give "X Vol. 03 #012", and with metadatatitle 1
            // and Title "T", "X Vol. 03 #012: T". Without a Series, the source's name stays in
            // front.
            if (!data.Series.empty()) opt.title = data.Series;
            if (!data.Volume.empty()) {
                opt.title += " Vol. " + zeroPad(data.Volume, 2);
                opt.volume = data.Volume;
            }
            if (!data.Number.empty()) {
                opt.title += " #" + zeroPad(data.Number, 3);
                opt.number = data.Number;
            }
            if (opt.metadatatitle == 1 && !data.Title.empty()) opt.title += ": " + data.Title;
        }

        if (defaultAuthor) {
            std::vector<std::string> names;
            for (const auto* role : {&data.Writers, &data.Pencillers, &data.Inkers, &data.Colorists})
                names.insert(names.end(), role->begin(), role->end());
            std::sort(names.begin(), names.end());
            // Names from all four roles, sorted, so a person listed in two roles appears once.
            names.erase(std::unique(names.begin(), names.end()), names.end());
            opt.authors = names.empty() ? std::vector<std::string>{"Folioforge"} : names;
        }

        if (!data.Bookmarks.empty()) opt.comicinfo_chapters = data.Bookmarks;
        if (!data.Summary.empty()) opt.summary = data.Summary;
        if (!data.Series.empty()) opt.series = data.Series;
        // The raw bytes are kept only for CBZ output, before the file is deleted.
        if (opt.keepcomicinfo != 0 && opt.format == "CBZ") opt.comicinfo_xml = platform::readFile(xml);
        fs::remove(xml);
    }

    // Runs after the XML step, so PDF information overrides what the XML set.
    if (platform::endsWithNoCase(source.string(), ".pdf")) {
        pdf::PdfDocumentInfo info;
        try {
            info = pdf::pdfDocumentInfo(source);
        } catch (const std::exception&) {
            // The pages are staged already (the legacy reader does not need MuPDF to
            // read the file), so a PDF whose information cannot be read keeps the defaults.
            return;
        }
        if (opt.metadatatitle != 0 && !info.title.empty()) opt.title = info.title;
        if (defaultAuthor && !info.author.empty()) opt.authors = {info.author};
    }
}

}  // namespace jobs
