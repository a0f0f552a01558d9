/*
 * Builds an unpacked fixed-layout EPUB in one volume folder from the images already placed under
 * OEBPS/Images. buildEPUB walks the image tree depth-first, which makes one page document per
 * image through buildHTML and takes the first kept image of each folder as that folder's chapter.
 * When ComicInfo bookmarks are in use, comicInfoChapterList replaces those chapters. The page and
 * chapter lists then feed buildNCX, buildNAV and buildOPF, which write toc.ncx, nav.xhtml,
 * content.opf and META-INF/container.xml. buildEPUB changes `opt` on the way: it may clear its
 * bookmarks and it appends to its covers, and chapterEntries later reads whether the bookmarks
 * list is empty.
 */
#include "writers/epub_package.h"

#include <algorithm>
#include <stdexcept>

#include "model/console.h"
#include "model/version.h"
#include "model/page_files.h"
#include "platform/file_system.h"
#include "platform/misc.h"
#include "platform/natural_sort.h"
#include "platform/text.h"
#include "writers/page_documents.h"

namespace writers {

namespace fs = std::filesystem;
using platform::contains;
using platform::htmlEscape;

namespace {

// Root element for nav.xhtml; it declares the epub namespace that the nav's epub:type attributes
// need.
const char* kXhtmlRoot =
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n";

// The package's modification time: its date has four digits of year, so nothing after
// 9999-12-31T23:59:59Z can be written.
std::string modifiedStamp() {
    constexpr std::int64_t kLatest = 253402300799;
    // The book time comes back held within [0, kLatest], and `clamped` reports that a later source
    // date had to be cut back.
    const platform::ClampedTime t = platform::bookTimeWithin(0, kLatest);
    if (t.clamped)
        model::printOnce("Warning: SOURCE_DATE_EPOCH lies past 9999-12-31, the last day an EPUB can be dated; "
                         "its books are dated 9999-12-31T23:59:59Z.");
    return platform::utcTimestamp(t.seconds);
}

// A folder below OEBPS as "/"-separated text ("Images/chapter-01").
std::string oebpsRelative(const fs::path& root, const fs::path& folder) {
    // This is pure path arithmetic with no file system access: dstdir/OEBPS/Images/ch1 gives
    // "Images/ch1", with "/" as the separator on Windows too.
    return folder.lexically_relative(root / "OEBPS").generic_string();
}

// Turns a relative path into an XML id: "Images/ch-01/p01" becomes "Images_ch-01_p01". Both
// separators are replaced, so the ids are the same on every platform.
std::string underscored(std::string s) {
    std::replace(s.begin(), s.end(), '/', '_');
    std::replace(s.begin(), s.end(), '\\', '_');
    return s;
}

// The folder under `root` that mirrors `rel` (the root itself for the top folder).
fs::path mirrored(const fs::path& root, const fs::path& rel) {
    // lexically_relative of a folder to itself yields ".", which is why that case maps to the root
    // itself rather than to root/".".
    if (rel.empty() || rel == ".") return root;
    return (root / rel).lexically_normal();
}

// Only the last extension is dropped: "p01.jpg" gives "p01".
std::string stemOf(const std::string& file) {
    return fs::path(file).stem().string();
}

// Only the first occurrence is replaced: "p03-above.jpg" gives "p03-below.jpg".
std::string replaceFirst(std::string s, const std::string& from, const std::string& to) {
    auto pos = s.find(from);
    if (pos != std::string::npos) s.replace(pos, from.size(), to);
    return s;
}

// The extension is compared case-insensitively. Anything other than png, gif or webp, including an
// unknown extension, is declared image/jpeg.
const char* mediaType(const std::string& file) {
    const std::string ext = platform::toLower(fs::path(file).extension().string());
    if (ext == ".png") return "image/png";
    if (ext == ".gif") return "image/gif";
    if (ext == ".webp") return "image/webp";
    return "image/jpeg";
}

// One table-of-contents entry. NCX and NAV both build their entries through chapterEntries, so the
// two list the same targets, ids and labels.
struct ChapterEntry {
    std::string target;  // "Text/.../<name>.xhtml"
    std::string id;
    std::string label;
};

// There are two naming schemes. With bookmarks, several chapters can share one folder, so the id
// includes the image stem and the label is looked up by image name. Otherwise there is one chapter
// per folder: the id comes from the folder, and the label comes from the folder's last name,
// except for the top "Text" folder, which gets the book title. A missing name throws before
// anything is written.
std::vector<ChapterEntry> chapterEntries(const model::ConversionOptions& opt, const fs::path& dstdir,
                                         const std::string& title, const PageList& chapters,
                                         const std::map<std::string, std::string>& chapternames) {
    // This must match how `chapters` was made: buildEPUB clears comicinfo_chapters whenever the
    // folder chapters are kept.
    const bool comicInfo = !opt.comicinfo_chapters.empty();
    std::vector<ChapterEntry> out;
    for (const auto& [folder, image] : chapters) {
        const std::string rel = oebpsRelative(dstdir, folder);
        ChapterEntry e;
        // For example, folder dstdir/OEBPS/Text/ch1 with image "p01.jpg" gives the target
        // "Text/ch1/p01.xhtml".
        e.target = rel + "/" + stemOf(image) + ".xhtml";
        std::string key;
        if (comicInfo) {
            e.id = underscored(rel + "/" + stemOf(image));
            key = image;
        } else {
            e.id = underscored(rel);
            if (rel == "Text")
                e.label = title;
            else
                key = fs::path(rel).filename().string();
        }
        if (!key.empty()) {
            auto it = chapternames.find(key);
            if (it == chapternames.end())
                throw std::runtime_error("The chapter " + key + " has no entry in the chapter names.");
            e.label = it->second;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Center maps to Left, like any side that is not Left.
PageSide swapped(PageSide s) {
    return s == PageSide::Left ? PageSide::Right : PageSide::Left;
}

const char* sideName(PageSide s) {
    switch (s) {
        case PageSide::Left:
            return "left";
        case PageSide::Right:
            return "right";
        default:
            return "center";
    }
}

// ComicInfo bookmarks count source pages; every split double page ("-ozm-b") before a
// bookmark adds page documents, so the bookmark moves by the pieces added.
// Panel pages are no source pages either: positions are counted without them, and a
// bookmark then points at the page they follow.
PageList comicInfoChapterList(const model::ConversionOptions& opt, const fs::path& dstdir,
                              const PageList& allPages, std::map<std::string, std::string>& chapternames) {
    // `pages` keeps the order of allPages with the panel pages removed, so bookmark indexes count
    // only the remaining pages.
    PageList pages;
    for (const auto& page : allPages)
        if (!model::isPanelPage(page.second)) pages.push_back(page);
    // Pieces added per "-ozm-b" page: splitter 0 gives 1, splitter 2 gives 2, and any other value
    // gives 0, which leaves every bookmark where it is.
    const int shift = opt.splitter == 0 ? 1 : opt.splitter == 2 ? 2 : 0;
    const long long count = static_cast<long long>(pages.size());
    PageList chapters;
    long long carried = 0;
    for (const auto& [index, name] : opt.comicinfo_chapters) {
        long long position = index;
        const long long limit = position + carried;
        carried = 0;
        // The scan reaches past the raw index by the shift the previous bookmark collected, then
        // hands on only this bookmark's own shift. For example, with shift 1 and one "-ozm-b" page
        // at index 1, a bookmark at 1 moves to 2 and passes carried = 1 to the next bookmark.
        for (long long i = 0; i <= limit && i < count; ++i) {
            if (contains(pages[static_cast<size_t>(i)].second, "-ozm-b")) {
                position += shift;
                carried += shift;
            }
        }
        // A bookmark past the last page document points at nothing in this book.
        if (position < 0 || position >= count) continue;
        // The image folder under Images is mirrored under Text, so the chapter pairs hold Text
        // folders, as chapterEntries expects. A later bookmark on the same image overwrites the
        // earlier name.
        const auto& [imageFolder, image] = pages[static_cast<size_t>(position)];
        chapters.emplace_back(
            mirrored(dstdir / "OEBPS" / "Text", imageFolder.lexically_relative(dstdir / "OEBPS" / "Images")),
            image);
        chapternames[image] = name;
    }
    return chapters;
}

// Depth-first: a folder's files come before its subfolders, and both are sorted with walkSortLess.
// The first kept file of each folder becomes its chapter, so a folder holding only skipped files
// adds no chapter. Entries that are neither directories nor regular files are ignored.
void walkImages(const fs::path& imagesRoot, const fs::path& textRoot, const fs::path& folder,
                const model::ConversionOptions& opt, PageList& pages, PageList& chapters) {
    std::vector<std::string> dirs, files;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.is_directory())
            dirs.push_back(e.path().filename().string());
        else if (e.is_regular_file())
            files.push_back(e.path().filename().string());
    }
    std::sort(dirs.begin(), dirs.end(), platform::walkSortLess);
    std::sort(files.begin(), files.end(), platform::walkSortLess);
    bool first = true;
    for (const auto& file : files) {
        // A "below" half never gets its own page: its "above" partner's page receives it through
        // `lower`.
        if (file == "cover.jpg" || contains(file, "below")) continue;
        if (first) {
            chapters.emplace_back(mirrored(textRoot, folder.lexically_relative(imagesRoot)), file);
            first = false;
        }
        std::optional<std::string> lower;
        if (contains(file, "above")) lower = replaceFirst(file, "above", "below");
        pages.push_back(buildHTML(opt, folder, file, folder / file, lower));
    }
    for (const auto& d : dirs) walkImages(imagesRoot, textRoot, folder / d, opt, pages, chapters);
}

void writeText(const fs::path& file, const std::string& text) {
    platform::writeFileAtomically(file, text);
}

}  // namespace

// Kindle output gets linear="yes" and the unprefixed property. Other readers get the rendition:
// prefix, so Right becomes properties="rendition:page-spread-right". Center yields
// "page-spread-center".
std::string pageSpreadProperty(const model::ConversionOptions& opt, PageSide pageside) {
    if (opt.iskindle)
        return std::string("linear=\"yes\" properties=\"page-spread-") + sideName(pageside) + "\"";
    return std::string("properties=\"rendition:page-spread-") + sideName(pageside) + "\"";
}

std::vector<PageSide> spreadSides(const model::ConversionOptions& opt, const PageList& filelist,
                                  const std::string& originalpath) {
    const bool rtl = opt.righttoleft;
    // The start side is Right when invertdirection differs from righttoleft. A PDF or EPUB source
    // flips it once and spreadshift flips it again: right-to-left from a .pdf with spreadshift
    // starts on Right.
    PageSide side = (opt.invertdirection != rtl) ? PageSide::Right : PageSide::Left;
    if (platform::endsWithNoCase(originalpath, ".pdf") || platform::endsWithNoCase(originalpath, ".epub"))
        side = swapped(side);
    if (opt.spreadshift) side = swapped(side);

    std::vector<PageSide> sides;
    sides.reserve(filelist.size());
    // After a whole double page (-ozm-a or -ozm-d) or either split half, the next page starts on
    // this side.
    const PageSide near = rtl ? PageSide::Right : PageSide::Left;
    // Panel pages are single pages, whatever piece of a spread they were cut from.
    auto ordinary = [](const std::string& name) { return model::isPanelPage(name) || contains(name, "-ozm-x"); };
    for (const auto& [folder, name] : filelist) {
        if (model::isPanelPage(name)) {
            sides.push_back(side);
            side = swapped(side);
        } else if (contains(name, "-ozm-a") || contains(name, "-ozm-d")) {
            sides.push_back(PageSide::Center);
            side = near;
        } else if (contains(name, "-ozm-b")) {
            sides.push_back(near);
            side = near;
        } else if (contains(name, "-ozm-c")) {
            sides.push_back(swapped(near));
            side = near;
        } else {
            sides.push_back(side);
            side = swapped(side);
        }
    }
    // Second pass, backwards: ordinary pages before a double page are laid out counting
    // back from it, so that the page right before it takes the far side.
    bool metSpecial = false;
    // The `i-- > 0` form visits every index down to 0 and does nothing for an empty list.
    for (size_t i = filelist.size(); i-- > 0;) {
        if (!ordinary(filelist[i].second)) {
            // For example, with left-to-right reading and pages [a-ozm-x, b-ozm-x, c]: c resets
            // the count to Right, b takes Right, and a takes Left.
            side = rtl ? PageSide::Left : PageSide::Right;
            metSpecial = true;
        } else if (metSpecial) {
            sides[i] = side;
            side = swapped(side);
        }
    }
    // With onepagelandscape, every earlier choice is overridden.
    if (opt.onepagelandscape) std::fill(sides.begin(), sides.end(), PageSide::Center);
    return sides;
}

// Writes the NCX with depth 1 and no page counts. The entries are built before writing, so a
// missing chapter name leaves no toc.ncx behind.
void buildNCX(const model::ConversionOptions& opt, const fs::path& dstdir, const std::string& title,
              const PageList& chapters, const std::map<std::string, std::string>& chapternames) {
    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<ncx version=\"2005-1\" xml:lang=\"" + htmlEscape(opt.language) +
         "\" xmlns=\"http://www.daisy.org/z3986/2005/ncx/\">\n";
    s += "<head>\n";
    s += "<meta name=\"dtb:uid\" content=\"urn:uuid:" + htmlEscape(opt.uuid) + "\"/>\n";
    s += "<meta name=\"dtb:depth\" content=\"1\"/>\n";
    s += "<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n";
    s += "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n";
    s += "<meta name=\"generated\" content=\"true\"/>\n";
    s += "</head>\n";
    s += "<docTitle><text>" + htmlEscape(title) + "</text></docTitle>\n";
    s += "<navMap>\n";
    for (const auto& e : chapterEntries(opt, dstdir, title, chapters, chapternames))
        s += "<navPoint id=\"" + htmlEscape(e.id) + "\"><navLabel><text>" + htmlEscape(e.label) +
             "</text></navLabel><content src=\"" + htmlEscape(e.target) + "\"/></navPoint>\n";
    s += "</navMap>\n";
    s += "</ncx>";
    writeText(dstdir / "OEBPS" / "toc.ncx", s);
}

// The same list items serve as both the table of contents and the page list. They are built first,
// so a missing name throws before nav.xhtml is written.
void buildNAV(const model::ConversionOptions& opt, const fs::path& dstdir, const std::string& title,
              const PageList& chapters, const std::map<std::string, std::string>& chapternames) {
    std::string items;
    for (const auto& e : chapterEntries(opt, dstdir, title, chapters, chapternames))
        items += "<li><a href=\"" + htmlEscape(e.target) + "\">" + htmlEscape(e.label) + "</a></li>\n";
    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    s += "<!DOCTYPE html>\n";
    s += kXhtmlRoot;
    s += "<head>\n";
    s += "<title>" + htmlEscape(title) + "</title>\n";
    s += "<meta charset=\"utf-8\"/>\n";
    s += "</head>\n";
    s += "<body>\n";
    s += "<nav xmlns:epub=\"http://www.idpf.org/2007/ops\" epub:type=\"toc\" id=\"toc\">\n";
    s += "<ol>\n" + items + "</ol>\n";
    s += "</nav>\n";
    s += "<nav epub:type=\"page-list\">\n";
    s += "<ol>\n" + items + "</ol>\n";
    s += "</nav>\n";
    s += "</body>\n";
    s += "</html>";
    writeText(dstdir / "OEBPS" / "nav.xhtml", s);
}

void buildOPF(const model::ConversionOptions& opt, const fs::path& dstdir, const std::string& title,
              const PageList& filelist, const std::string& originalpath, bool cover) {
    const bool rtl = opt.righttoleft;
    // With no inversion, right-to-left gives "horizontal-rl" (or "vertical-rl"), and
    // invertdirection flips the suffix. The spine direction follows the same rule as the start
    // side in spreadSides.
    std::string mode = opt.vertical4panel ? "vertical" : "horizontal";
    if (opt.invertdirection)
        mode += rtl ? "-lr" : "-rl";
    else
        mode += rtl ? "-rl" : "-lr";
    const char* direction = (opt.invertdirection != rtl) ? "rtl" : "ltr";

    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<package version=\"3.0\" unique-identifier=\"BookID\" xmlns=\"http://www.idpf.org/2007/opf\">\n";
    s += "<metadata xmlns:opf=\"http://www.idpf.org/2007/opf\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
    s += "<dc:title>" + htmlEscape(title) + "</dc:title>\n";
    s += "<dc:language>" + htmlEscape(opt.language) + "</dc:language>\n";
    s += "<dc:identifier id=\"BookID\">urn:uuid:" + htmlEscape(opt.uuid) + "</dc:identifier>\n";
    s += std::string("<dc:contributor id=\"contributor\">Ozmbinder-") + model::kVersion +
         "</dc:contributor>\n";
    if (!opt.summary.empty()) s += "<dc:description>" + htmlEscape(opt.summary) + "</dc:description>\n";
    for (const auto& author : opt.authors) s += "<dc:creator>" + htmlEscape(author) + "</dc:creator>\n";
    // Series metadata is written only for non-Kindle output. The position is "3.12" for volume 3
    // and number 12, or whichever of the two is set; if neither is set, no group-position is
    // written.
    if (!opt.iskindle && !opt.series.empty()) {
        s += "<meta property=\"belongs-to-collection\" id=\"c02\">" + htmlEscape(opt.series) + "</meta>\n";
        s += "<meta refines=\"#c02\" property=\"collection-type\">series</meta>\n";
        std::string position;
        if (!opt.volume.empty() && !opt.number.empty())
            position = opt.volume + "." + opt.number;
        else
            position = opt.volume.empty() ? opt.number : opt.volume;
        if (!position.empty())
            s += "<meta refines=\"#c02\" property=\"group-position\">" + htmlEscape(position) + "</meta>\n";
    }
    s += "<meta property=\"dcterms:modified\">" + modifiedStamp() + "</meta>\n";
    if (cover) s += "<meta name=\"cover\" content=\"cover\"/>\n";
    // The "Custom" profile gets none of these Kindle fixed-layout metas. A set kfx_resolution
    // takes precedence over the profile's resolution.
    if (opt.iskindle && opt.profile != "Custom") {
        const auto resolution = opt.kfx_resolution ? *opt.kfx_resolution : opt.profileData.resolution;
        s += "<meta name=\"fixed-layout\" content=\"true\"/>\n";
        s += "<meta name=\"original-resolution\" content=\"" + std::to_string(resolution.first) + "x" +
             std::to_string(resolution.second) + "\"/>\n";
        s += "<meta name=\"book-type\" content=\"comic\"/>\n";
        s += "<meta name=\"primary-writing-mode\" content=\"" + mode + "\"/>\n";
        s += "<meta name=\"zero-gutter\" content=\"true\"/>\n";
        s += "<meta name=\"zero-margin\" content=\"true\"/>\n";
        s += "<meta name=\"ke-border-color\" content=\"#FFFFFF\"/>\n";
        s += "<meta name=\"ke-border-width\" content=\"0\"/>\n";
        s += "<meta name=\"orientation-lock\" content=\"none\"/>\n";
        s += std::string("<meta name=\"region-mag\" content=\"") + (opt.kfx ? "false" : "true") + "\"/>\n";
    }
    s += "<meta property=\"rendition:spread\">landscape</meta>\n";
    s += "<meta property=\"rendition:layout\">pre-paginated</meta>\n";
    s += "</metadata>\n";
    s += "<manifest>\n";
    s += "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n";
    s += "<item id=\"nav\" href=\"nav.xhtml\" properties=\"nav\" media-type=\"application/xhtml+xml\"/>\n";
    if (cover)
        s += "<item id=\"cover\" href=\"Images/cover.jpg\" media-type=\"image/jpeg\" "
             "properties=\"cover-image\"/>\n";

    std::vector<std::string> uids;
    uids.reserve(filelist.size());
    // For example, rel "Images/ch1" and "p01.png" give uid "Images_ch1_p01", page href
    // "Text/ch1/p01.xhtml" (the rfind test is a starts-with check) and image href
    // "Images/ch1/p01.png". uids is filled in filelist order so that the spine below can index it.
    for (const auto& [folder, file] : filelist) {
        const std::string rel = oebpsRelative(dstdir, folder);
        const std::string name = stemOf(file);
        const std::string uid = underscored(rel + "/" + name);
        const std::string textFolder = rel.rfind("Images", 0) == 0 ? "Text" + rel.substr(6) : rel;
        const char* type = mediaType(file);
        uids.push_back(uid);
        s += "<item id=\"page_" + htmlEscape(uid) + "\" href=\"" + htmlEscape(textFolder + "/" + name) +
             ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
        s += "<item id=\"img_" + htmlEscape(uid) + "\" href=\"" + htmlEscape(rel + "/" + file) +
             "\" media-type=\"" + type + "\"/>\n";
        // The "below" half was skipped by walkImages, so it is not in filelist. It still needs its
        // own manifest item, declared with its partner's media type.
        if (contains(file, "above")) {
            const std::string lower = replaceFirst(file, "above", "below");
            const std::string lowerUid = underscored(rel + "/" + stemOf(lower));
            s += "<item id=\"img_" + htmlEscape(lowerUid) + "\" href=\"" + htmlEscape(rel + "/" + lower) +
                 "\" media-type=\"" + type + "\"/>\n";
        }
    }
    s += "<item id=\"css\" href=\"Text/style.css\" media-type=\"text/css\"/>\n";
    s += "</manifest>\n";
    s += std::string("<spine page-progression-direction=\"") + direction + "\" toc=\"ncx\">\n";
    // spreadSides returns one side per filelist entry, so sides[i] and uids[i] describe the same
    // page.
    const auto sides = spreadSides(opt, filelist, originalpath);
    for (size_t i = 0; i < filelist.size(); ++i)
        s += "<itemref idref=\"page_" + htmlEscape(uids[i]) + "\" " + pageSpreadProperty(opt, sides[i]) +
             "/>\n";
    s += "</spine>\n";
    s += "</package>\n";
    writeText(dstdir / "OEBPS" / "content.opf", s);

    const fs::path metaInf = dstdir / "META-INF";
    // create_directory returns false when the folder already exists. By then content.opf has
    // already been written.
    if (!fs::create_directory(metaInf))
        throw std::runtime_error("Cannot build the EPUB in " + dstdir.string() +
                                 ": META-INF already exists.");
    writeText(metaInf / "container.xml",
              "<?xml version=\"1.0\"?>\n"
              "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
              "<rootfiles>\n"
              "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
              "</rootfiles>\n"
              "</container>");
}

// The order matters. Both existence checks come before any write. The cover is saved into Images
// before the walk, and the walk skips cover.jpg. Clutter files are removed before the walk, so
// they never become pages. `chapternames` is taken by value because comicInfoChapterList adds
// bookmark names to it. opt.covers gets an entry even when `cover` is null.
void buildEPUB(model::ConversionOptions& opt, const fs::path& path,
               std::map<std::string, std::string> chapternames, int tomenumber, bool ischunked,
               std::shared_ptr<const imaging::Cover> cover, const std::string& originalpath,
               const std::string& job_progress, int len_tomes) {
    const fs::path oebps = path / "OEBPS";
    const fs::path imagesRoot = oebps / "Images";
    const fs::path textRoot = oebps / "Text";
    // A second run on the same folder would mix two books; refuse before writing anything.
    for (const fs::path& p : {textRoot, path / "META-INF"})
        if (fs::exists(p))
            throw std::runtime_error("Cannot build the EPUB in " + path.string() + ": " +
                                     p.lexically_relative(path).generic_string() + " already exists.");
    if (!fs::is_directory(imagesRoot))
        throw std::runtime_error("Cannot build the EPUB in " + path.string() + ": OEBPS/Images is missing.");

    fs::create_directory(textRoot);
    writeText(textRoot / "style.css", buildStyleSheet(opt));
    if (cover) cover->save_to_folder(imagesRoot / "cover.jpg", tomenumber, len_tomes);
    model::removeClutterFiles(path);
    opt.covers.emplace_back(cover, opt.uuid);

    platform::Timer timer;
    PageList pages;
    PageList chapters;
    // The timer covers the whole walk, including every buildHTML call.
    walkImages(imagesRoot, textRoot, imagesRoot, opt, pages, chapters);
    model::print(job_progress + "buildHTML: " + platform::formatSeconds(timer.seconds()) + " seconds");

    // Bookmarks count pages of the whole source; they mean nothing inside one volume.
    if (ischunked) opt.comicinfo_chapters.clear();
    if (!opt.comicinfo_chapters.empty()) {
        PageList bookmarked = comicInfoChapterList(opt, path, pages, chapternames);
        // When every bookmark lies past the last page, an empty table of contents would make
        // an invalid book: keep the chapters of the folders instead. Only an unsplit book
        // gets here, so no later volume depends on the bookmarks.
        if (bookmarked.empty())
            opt.comicinfo_chapters.clear();
        else
            chapters = std::move(bookmarked);
    }

    buildNCX(opt, path, opt.title, chapters, chapternames);
    buildNAV(opt, path, opt.title, chapters, chapternames);
    // The cover flag makes buildOPF reference Images/cover.jpg, which was saved above only when
    // `cover` is set.
    buildOPF(opt, path, opt.title, pages, originalpath, cover != nullptr);
}

}  // namespace writers
