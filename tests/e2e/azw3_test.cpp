// Kindle AZW3 output through the real command line, without KindleGen: Debian's
// mobitool reads every book back (headers, metadata, pages, images, contents), the
// test's own reader checks the structure it does not report, and each book is compared
// with the Kindle EPUB that the same options give.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>

#include "imaging/codec.h"
#include "support/kf8_reader.h"
#include "support/scan_page.h"
#include "support/source_fixtures.h"
#include "platform/text.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace kf8 = fftest::kf8;

// Runs the converter with the test folder as working directory, so books written without -o land
// in that folder.
platform::CompletedProcess c2e(const fftest::TestDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), FF_C2E);
    return fftest::run(args, dir.path());
}

// Builds a source folder with the fixtures tool: `chapters` folders of `pages` images of the given
// size. EXPECT rather than ASSERT, so the path is returned even when the tool fails.
fs::path comic(const fftest::TestDir& dir, const std::string& name, int chapters, int pages, int width = 600,
               int height = 900) {
    const fs::path folder = dir / name;
    const auto r = fftest::run({FF_FIXTURES, "comic", folder.string(), std::to_string(chapters), std::to_string(pages),
                                std::to_string(width), std::to_string(height)});
    EXPECT_EQ(r.status, 0) << r.out;
    return folder;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the Kindle EPUB of the same job holds, in reading order.
struct EpubBook {
    std::vector<std::string> images;      // cover first, then each page's image
    std::vector<std::string> properties;  // spine page-spread properties
    std::vector<std::string> documents;   // page documents in spine order
    std::string direction;
    std::vector<std::pair<std::string, std::size_t>> toc;  // label, page number
};

// Maps manifest ids to hrefs, then walks the spine. Each page's image is the manifest item "img_"
// plus its idref without the first five characters. A table-of-contents entry's page is the index
// of its src among the spine hrefs; a src outside the spine gives the page count.
EpubBook readEpub(const fs::path& epub) {
    EpubBook book;
    pugi::xml_document opf;
    EXPECT_TRUE(opf.load_string(fftest::zipRead(epub, "OEBPS/content.opf").c_str()));
    std::map<std::string, std::string> href;
    for (auto item : opf.document_element().child("manifest").children("item"))
        href[item.attribute("id").value()] = item.attribute("href").value();
    // The cover is added before the spine loop, which makes images cover-first like the AZW3
    // resources.
    if (href.count("cover")) book.images.push_back(fftest::zipRead(epub, "OEBPS/" + href["cover"]));
    auto spine = opf.document_element().child("spine");
    book.direction = spine.attribute("page-progression-direction").value();
    std::vector<std::string> pages;
    for (auto ref : spine.children("itemref")) {
        const std::string id = ref.attribute("idref").value();
        pages.push_back(href[id]);
        book.documents.push_back(fftest::zipRead(epub, "OEBPS/" + href[id]));
        book.properties.push_back(ref.attribute("properties").value());
        book.images.push_back(fftest::zipRead(epub, "OEBPS/" + href["img_" + id.substr(5)]));
    }
    pugi::xml_document ncx;
    EXPECT_TRUE(ncx.load_string(fftest::zipRead(epub, "OEBPS/toc.ncx").c_str()));
    for (auto point : ncx.document_element().child("navMap").children("navPoint")) {
        const std::string src = point.child("content").attribute("src").value();
        const auto at = std::find(pages.begin(), pages.end(), src);
        book.toc.emplace_back(point.child("navLabel").child_value("text"), static_cast<std::size_t>(at - pages.begin()));
    }
    return book;
}

// What mobitool -s extracts: the pages, the images in resource order, the contents.
struct Extracted {
    std::size_t parts = 0;
    std::vector<std::string> documents;
    std::vector<std::string> images;
    std::vector<std::pair<std::string, std::size_t>> toc;
    std::string css;
};

// mobitool -s writes the book's parts into "<stem>_markup". Names are sorted, so parts and
// resources come out in file-name order. Only .jpg resources count as images.
Extracted extract(const fftest::TestDir& dir, const fs::path& book) {
    const fs::path out = dir / ("x-" + book.stem().string());
    fs::create_directories(out);
    const auto r = fftest::run({"mobitool", "-s", "-o", out.string(), book.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    const fs::path markup = out / (book.stem().string() + "_markup");
    Extracted x;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(markup)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        if (n.rfind("part", 0) == 0) {
            ++x.parts;
            x.documents.push_back(fftest::readFile(markup / n));
        }
        if (n.rfind("resource", 0) == 0 && fs::path(n).extension() == ".jpg") x.images.push_back(fftest::readFile(markup / n));
        if (n == "flow00001.css") x.css = fftest::readFile(markup / n);
        if (fs::path(n).extension() == ".ncx") {
            pugi::xml_document ncx;
            EXPECT_TRUE(ncx.load_file((markup / n).c_str()));
            for (auto point : ncx.document_element().child("navMap").children("navPoint")) {
                const std::string src = point.child("content").attribute("src").value();
                // The page number is the five characters after the first four of the entry's src;
                // "part00003.xhtml" gives 3.
                x.toc.emplace_back(point.child("navLabel").child_value("text"), std::stoul(src.substr(4, 5)));
            }
        }
    }
    return x;
}

struct Expected {
    std::string title, author = "Folioforge", language = "en-US", doctype = "PDOC", direction, mode;
};

// mobitool's header report and the test's own structural check of one book.
kf8::Book checkBook(const fs::path& book, const Expected& e) {
    const auto summary = fftest::run({"mobitool", book.string()});
    EXPECT_EQ(summary.status, 0) << summary.out;
    EXPECT_TRUE(has(summary.out, "Mobi version: 8")) << summary.out;
    EXPECT_TRUE(has(summary.out, "Title: " + e.title + "\n")) << summary.out;
    EXPECT_TRUE(has(summary.out, "Author: " + e.author + "\n")) << summary.out;
    const auto info = fftest::run({"mobitool", "-i", book.string()});
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_TRUE(has(info.out, "Language (524): " + e.language + "\n")) << info.out;
    EXPECT_TRUE(has(info.out, "Document type (501): " + e.doctype + "\n")) << info.out;
    EXPECT_TRUE(has(info.out, "Fixed layout (122): true")) << info.out;
    EXPECT_TRUE(has(info.out, "Book type (123): comic")) << info.out;
    EXPECT_TRUE(has(info.out, "Page progression direction (527): " + e.direction + "\n")) << info.out;
    EXPECT_TRUE(has(info.out, "Primary writing mode (525): " + e.mode + "\n")) << info.out;
    const auto source = fftest::run({"mobitool", "-x", "-o", book.parent_path().string(), book.string()});
    EXPECT_EQ(source.status, 0) << source.out;
    EXPECT_TRUE(has(source.out, "Source archive not found")) << source.out;

    kf8::Book b = kf8::readBook(book);
    const auto problems = kf8::structuralProblems(b);
    // problems.front() is reached only when the check fails, because gtest streams the message
    // only then, so the list is never empty there.
    EXPECT_TRUE(problems.empty()) << book << ": " << problems.front();
    EXPECT_EQ(b.exthText(113), b.exthText(504));
    // The identifier is 36 characters long and is stored in both records 113 and 504.
    EXPECT_EQ(b.exthText(113).size(), 36u);
    // Every caller converts with the KPW5 profile, whose screen this is.
    EXPECT_EQ(b.exthText(126), "1236x1648");
    EXPECT_EQ(b.exthText(124), "none");
    EXPECT_EQ(b.exthText(129), "kindle:embed:0001");
    EXPECT_EQ(b.exthNumber(201), 0u);
    EXPECT_EQ(b.exthNumber(202) + 2, b.resources.size()) << "the thumbnail precedes the RESC record";
    EXPECT_EQ(kf8::rescDirection(b), e.direction);
    return b;
}

// A page document with every link emptied and the space a removed attribute leaves in
// the reader's export taken out, so that only the markup itself is compared.
std::string markupOnly(const std::string& doc) {
    static const std::regex links(R"re(\b(src|href)="[^"]*")re");
    std::string s = std::regex_replace(doc, links, "$1=\"\"");
    s = std::regex_replace(s, std::regex(" +(/?>)"), "$1");
    return s;
}

// Every book against the Kindle EPUB of the same job: images byte-identical and in
// order, spine properties in RESC, the same contents, the style sheet as a flow.
void compareWithEpub(const fftest::TestDir& dir, const fs::path& book, const kf8::Book& b, const fs::path& epub) {
    const EpubBook expected = readEpub(epub);
    const Extracted x = extract(dir, book);
    EXPECT_EQ(x.parts, expected.properties.size());
    ASSERT_EQ(x.documents.size(), expected.documents.size());
    for (std::size_t i = 0; i < x.documents.size(); ++i)
        EXPECT_EQ(markupOnly(x.documents[i]), markupOnly(expected.documents[i])) << "page " << i << " changed";
    ASSERT_EQ(x.images.size(), expected.images.size() + 1) << "cover, pages, thumbnail";
    for (std::size_t i = 0; i < expected.images.size(); ++i)
        EXPECT_TRUE(x.images[i] == expected.images[i]) << book << " image " << i << " differs";
    EXPECT_EQ(x.toc, expected.toc);
    EXPECT_EQ(x.css, fftest::zipRead(epub, "OEBPS/Text/style.css"));
    const auto spine = kf8::rescSpine(b);
    ASSERT_EQ(spine.size(), expected.properties.size());
    for (std::size_t i = 0; i < spine.size(); ++i) EXPECT_EQ(spine[i].second, expected.properties[i]) << "page " << i;
    EXPECT_EQ(kf8::rescDirection(b), expected.direction);
}

// Five 600x900 pages with bookmarks on images 0 and 3. "Finale é" checks that a non-ASCII label
// reads back unchanged.
fs::path comicInfoCbz(const fftest::TestDir& dir) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 5; ++i)
        members.emplace_back("page-" + std::to_string(i + 1) + ".jpg", fftest::sourcePageJpeg(i, 600, 900));
    members.emplace_back("ComicInfo.xml",
                         "<ComicInfo><Title>Marked</Title><Writer>Ann Author</Writer><Pages>"
                         "<Page Image=\"0\" Bookmark=\"Opening\"/><Page Image=\"3\" Bookmark=\"Finale é\"/>"
                         "</Pages></ComicInfo>");
    const fs::path cbz = dir / "Marked.cbz";
    fftest::writeZip(cbz, members);
    return cbz;
}

// Five 700x1000 pages; page 3 is 1400 wide, a two-page spread.
fs::path spreadFolder(const fftest::TestDir& dir) {
    const fs::path folder = dir / "Spread";
    fs::create_directories(folder);
    for (int i = 1; i <= 5; ++i)
        fftest::writeFile(folder / ("p" + std::to_string(i) + ".jpg"),
                          fftest::sourcePageJpeg(i, i == 3 ? 1400 : 700, 1000));
    return folder;
}

// books lists the expected .azw3 stems; magnify says whether panel-view markup must appear.
struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string source;  // "comic", "two chapters", "comicinfo", "spread"
    std::vector<std::string> books;
    Expected expected;
    bool magnify = false;
};

// Each case gets a fresh folder. The same source is converted twice with the same extra options,
// once to AZW3 in the folder and once to EPUB in "epub", and every volume is checked against its
// EPUB.
TEST(Azw3EndToEnd, BooksReadBackAsTheKindleEpubOfTheSameJob) {
    const std::vector<Case> cases = {
        {"manga", {"-m"}, "comic", {"Comic"}, {"Comic", "Folioforge", "en-US", "PDOC", "rtl", "horizontal-rl"}},
        {"left to right, panel view", {"-q", "-u"}, "comic", {"Comic"},
         {"Comic", "Folioforge", "en-US", "PDOC", "ltr", "horizontal-lr"}, true},
        {"ebok, author, language", {"--ebok", "-a", "Jane Roe", "--language", "ja"}, "comic", {"Comic"},
         {"Comic", "Jane Roe", "ja", "EBOK", "ltr", "horizontal-lr"}},
        {"two volumes", {"-b", "2", "-m"}, "two chapters", {"Comic 1", "Comic 2"},
         {"Comic [1/2]", "Folioforge", "en-US", "PDOC", "rtl", "horizontal-rl"}},
        {"bookmarks", {"-m"}, "comicinfo", {"Marked"},
         {"Marked", "Ann Author", "en-US", "PDOC", "rtl", "horizontal-rl"}},
        {"spread split", {"-r", "0", "-m"}, "spread", {"Spread"}, {"Spread", "Folioforge", "en-US", "PDOC", "rtl", "horizontal-rl"}},
        {"one page landscape", {"--onepagelandscape"}, "spread", {"Spread"},
         {"Spread", "Folioforge", "en-US", "PDOC", "ltr", "horizontal-lr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fftest::TestDir dir;
        fs::path source;
        // Any source name not matched above builds the spread folder.
        if (c.source == "comic") source = comic(dir, "Comic", 2, 3);
        else if (c.source == "two chapters") source = comic(dir, "Comic", 2, 2);
        else if (c.source == "comicinfo") source = comicInfoCbz(dir);
        else source = spreadFolder(dir);

        std::vector<std::string> args{"-p", "KPW5", "-f", "AZW3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(source.string());
        const auto r = c2e(dir, args);
        ASSERT_EQ(r.status, 0) << r.out;
        // The same job as a Kindle EPUB, into a folder of its own.
        std::vector<std::string> epubArgs{"-p", "KPW5", "-f", "EPUB", "-o", (dir / "epub").string()};
        epubArgs.insert(epubArgs.end(), c.args.begin(), c.args.end());
        epubArgs.push_back(source.string());
        const auto e = c2e(dir, epubArgs);
        ASSERT_EQ(e.status, 0) << e.out;

        std::set<std::string> identifiers;
        for (std::size_t v = 0; v < c.books.size(); ++v) {
            const fs::path book = dir / (c.books[v] + ".azw3");
            ASSERT_TRUE(fs::exists(book)) << r.out;
            Expected expected = c.expected;
            // For several volumes the expected title carries the volume count, as in "Comic [1/2]"
            // and "Comic [2/2]".
            if (c.books.size() > 1) expected.title = "Comic [" + std::to_string(v + 1) + "/" + std::to_string(c.books.size()) + "]";
            const kf8::Book b = checkBook(book, expected);
            identifiers.insert(b.exthText(113));
            // Panel-view markup must appear exactly in the cases that set magnify, and then EXTH
            // 132 must read "true".
            EXPECT_EQ(has(b.text, "class=\"app-amzn-magnify\""), c.magnify);
            if (c.magnify) {
                EXPECT_EQ(b.exthText(132), "true");
                EXPECT_TRUE(has(b.text, "data-app-amzn-magnify='{\"targetId\":\"")) << "passed through unchanged";
            }
            EXPECT_FALSE(has(b.text, "Images/")) << "every image is a kindle:embed link";
            compareWithEpub(dir, book, b, dir / "epub" / (c.books[v] + ".epub"));
        }
        EXPECT_EQ(identifiers.size(), c.books.size()) << "each volume has its own identifier";
        // No file whose name contains ".part-" may remain anywhere under the test folder after a
        // conversion.
        for (const auto& f : fftest::listTree(dir.path()))
            EXPECT_FALSE(has(f, ".part-")) << f << " left behind";
    }
}

// With -r 0 and -m on the spread folder, the RESC spine must contain both a left and a right
// page-spread property. The bookmarked CBZ must read back with its two bookmarks on pages 0 and 3.
TEST(Azw3EndToEnd, SpreadPagesKeepTheirSidesAndBookmarksTheirPlaces) {
    fftest::TestDir dir;
    const auto r = c2e(dir, {"-p", "KPW5", "-f", "AZW3", "-r", "0", "-m", spreadFolder(dir).string()});
    ASSERT_EQ(r.status, 0) << r.out;
    const kf8::Book b = kf8::readBook(dir / "Spread.azw3");
    std::set<std::string> sides;
    for (const auto& [skel, properties] : kf8::rescSpine(b)) sides.insert(properties);
    EXPECT_TRUE(sides.count("page-spread-left") && sides.count("page-spread-right"));

    const auto m = c2e(dir, {"-p", "KPW5", "-f", "AZW3", "-m", comicInfoCbz(dir).string()});
    ASSERT_EQ(m.status, 0) << m.out;
    const Extracted x = extract(dir, dir / "Marked.azw3");
    EXPECT_EQ(x.toc, (std::vector<std::pair<std::string, std::size_t>>{{"Opening", 0}, {"Finale é", 3}}));
}

// A folder of page images written as JPEG at quality 95: scans with grain, larger than
// any screen, or one page of pure grain at the screen size of a Paperwhite.
fs::path pageFolder(const fftest::TestDir& dir, const std::string& kind) {
    // Cases share one test folder, so an existing folder is reused as is.
    const fs::path folder = dir / (kind == "grain" ? "Grain" : "Scans");
    if (fs::exists(folder)) return folder;
    fs::create_directories(folder);
    if (kind == "grain") {
        imaging::Image img(1236, 1648, imaging::Mode::L);
        std::uint32_t seed = 1;
        // A linear congruential generator seeded with 1; each pixel takes the top byte of the next
        // state, so the noise is the same on every run. The grain page is encoded at quality 90.
        for (auto& px : img.data) px = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        fftest::writeFile(folder / "p1.jpg", imaging::encodeJpeg(img, {90, true}));
        return folder;
    }
    // One plain page, which fits any limit, and two scans.
    for (int i = 0; i < 3; ++i) {
        // Page 0 is flat grey 200 at 1236x1648; pages 1 and 2 are 2400x3600 scans with the page
        // index as seed.
        const imaging::Image page = i == 0 ? imaging::Image(1236, 1648, imaging::Mode::L, 200)
                                           : fftest::scanPage(2400, 3600, static_cast<std::uint32_t>(i), false);
        fftest::writeFile(folder / ("p" + std::to_string(i) + ".jpg"), imaging::encodeJpeg(page, {95, true}));
    }
    return folder;
}

// Every image file of a Kindle EPUB in manifest order, the cover first: the records an
// AZW3 book of the same job holds, in the same order.
std::vector<std::string> epubImages(const fs::path& epub) {
    pugi::xml_document opf;
    EXPECT_TRUE(opf.load_string(fftest::zipRead(epub, "OEBPS/content.opf").c_str()));
    std::vector<std::string> images;
    for (auto item : opf.document_element().child("manifest").children("item"))
        if (std::string(item.attribute("media-type").value()).rfind("image/", 0) == 0)
            images.push_back(fftest::zipRead(epub, std::string("OEBPS/") + item.attribute("href").value()));
    return images;
}

// No book is refused for the size of its images: pages above the limit are lowered only
// as far as needed (quality first, then size), every other page is stored as the EPUB
// holds it, one warning line tells, and Scribe pages stay within 1920 pixels.
TEST(Azw3EndToEnd, ImageLimitLowersOnlyOversizedPagesAndNeverRefuses) {
    // limitKiB is the limit in force, 800 when no option is given. lowered is left empty where
    // either outcome is allowed. scaled says whether some page must also come out smaller in
    // pixels.
    struct LimitCase {
        std::string name;
        std::string source;  // "scans" or "grain"
        std::string profile;
        std::vector<std::string> args;
        std::uintmax_t limitKiB;
        std::optional<bool> lowered;  // some page lowered (absent: whichever), told by a warning line
        bool scaled;                  // some page scaled down
    };
    const std::vector<LimitCase> cases = {
        {"scans at the default", "scans", "KPW5", {}, 800, false, false},
        {"scans at 127 KiB", "scans", "KPW5", {"--azw3-image-limit", "127"}, 127, true, false},
        {"grain at 127 KiB", "grain", "KPW5", {"--azw3-image-limit", "127"}, 127, true, true},
        // Pages cut at 1920 pixels; at quality 90 a grainy upper part may be lowered.
        {"Scribe scans at the default", "scans", "KS", {}, 800, std::nullopt, false},
    };
    fftest::TestDir dir;
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = pageFolder(dir, c.source);
        const fs::path out = dir / ("azw3 " + c.name), epubOut = dir / ("epub " + c.name);
        std::vector<std::string> args{"-p", c.profile, "-f", "AZW3", "-o", out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(source.string());
        const auto r = c2e(dir, args);
        ASSERT_EQ(r.status, 0) << r.out;
        const auto e = c2e(dir, {"-p", c.profile, "-f", "EPUB", "-o", epubOut.string(), source.string()});
        ASSERT_EQ(e.status, 0) << e.out;

        const std::string name = source.filename().string();
        const kf8::Book b = kf8::readBook(out / (name + ".azw3"));
        const auto problems = kf8::structuralProblems(b);
        EXPECT_TRUE(problems.empty()) << problems.front();
        fs::create_directories(dir / "x");
        const auto parts = fftest::run({"mobitool", "-s", "-o", (dir / "x").string(), (out / (name + ".azw3")).string()});
        EXPECT_EQ(parts.status, 0) << parts.out;
        const std::vector<std::string> expected = epubImages(epubOut / (name + ".epub"));
        // The book holds the EPUB's images followed by two records, the thumbnail and RESC, so the
        // loop below reads only the image records.
        ASSERT_EQ(b.resources.size(), expected.size() + 2) << "images, thumbnail, RESC";
        // Example: 127 KiB is 130048 bytes.
        const std::uintmax_t limit = c.limitKiB * 1024;
        bool lowered = false, scaled = false;
        // Every record must fit the limit and have a long side of at most 1920 pixels. A page the
        // EPUB already holds within the limit must be byte-identical. A lowered page keeps its
        // colour mode; if scaled, its aspect ratio stays within 2 / width, and otherwise its size
        // is unchanged and it still uses over three quarters of the limit (97536 bytes at 127
        // KiB).
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::string& record = b.resources[i];
            EXPECT_LE(record.size(), limit) << "image " << i;
            const imaging::Image got = imaging::decode(record).image;
            EXPECT_LE(std::max(got.width, got.height), 1920) << "image " << i;
            if (expected[i].size() <= limit) {
                EXPECT_TRUE(record == expected[i]) << "image " << i << " was within the limit";
                continue;
            }
            lowered = true;
            const imaging::Image page = imaging::decode(expected[i]).image;
            EXPECT_EQ(got.mode, page.mode) << "image " << i;
            if (got.width < page.width) {
                scaled = true;
                EXPECT_NEAR(static_cast<double>(got.height) / got.width, static_cast<double>(page.height) / page.width,
                            2.0 / got.width);
            } else {
                EXPECT_EQ(got.height, page.height);
                EXPECT_GT(record.size(), limit * 3 / 4) << "image " << i << " lost more than needed";
            }
        }
        // The Scribe case leaves lowered unchecked, but the warning lines below must still agree
        // with what the loop found.
        if (c.lowered) {
            EXPECT_EQ(lowered, *c.lowered);
        }
        EXPECT_EQ(scaled, c.scaled);
        EXPECT_EQ(has(r.out, "Warning: "), lowered) << r.out;
        EXPECT_EQ(has(r.out, " lowered to fit the AZW3 image limit of " + std::to_string(c.limitKiB) +
                                  " KiB: the lowest JPEG quality used is "),
                  lowered)
            << r.out;
        EXPECT_EQ(has(r.out, " scaled down"), c.scaled) << r.out;
        EXPECT_FALSE(has(r.out, "--azw3-image-limit")) << "the warning names no option: " << r.out;
    }
}

// The limit is a whole number of KiB from 127 to 10240: anything else is a usage error
// with its sentence, before any source is read.
TEST(Azw3EndToEnd, ImageLimitOutsideItsRangeIsAUsageError) {
    fftest::TestDir dir;
    const fs::path book = comic(dir, "Comic", 1, 1);
    // Rejected values include the bounds ±1, zero, negative, non-numeric, empty, hex, decimal and
    // exponent forms. Each must end with status 2 and the usage line followed by the error
    // sentence quoting the value.
    for (const std::string value : {"126", "10241", "0", "-5", "abc", "", "0x200", "12.5", "1e3"}) {
        SCOPED_TRACE("\"" + value + "\"");
        const auto r = c2e(dir, {"-p", "KPW5", "-f", "AZW3", "--azw3-image-limit", value, book.string()});
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_TRUE(has(r.out, "usage: ozm-c2e [options] input [input ...]\nozm-c2e: error: The AZW3 image limit "
                               "(--azw3-image-limit) is a whole number of KiB from 127 to 10240, and \"" +
                                   value + "\" is not.\n"))
            << r.out;
    }
    // No rejected value may leave an .azw3 behind; then both bounds must convert, each into its
    // own output folder.
    for (const auto& f : fftest::listTree(dir.path())) EXPECT_FALSE(has(f, ".azw3")) << f;
    for (const std::string value : {"127", "10240"}) {
        const auto r = c2e(dir, {"-p", "KPW5", "-f", "AZW3", "--azw3-image-limit", value, "-o",
                                 (dir / value).string(), book.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(fs::exists(dir / value / "Comic.azw3"));
    }
}

TEST(Azw3EndToEnd, NonKindleProfilesAreRefusedAndMobiPointsToAzw3) {
    fftest::TestDir dir;
    const fs::path book = comic(dir, "Comic", 1, 2);
    // A Kobo profile with AZW3 must end with status 1, the refusal sentence and no .azw3 file.
    const auto kobo = c2e(dir, {"-p", "KoL", "-f", "AZW3", book.string()});
    EXPECT_EQ(kobo.status, 1) << kobo.out;
    EXPECT_TRUE(has(kobo.out, "AZW3 books are made only for Kindle profiles: choose a Kindle profile or another format."))
        << kobo.out;
    for (const auto& f : fftest::listTree(dir.path())) EXPECT_FALSE(has(f, ".azw3")) << f;
    // Without KindleGen on the search path, MOBI ends with its message and the hint.
    bool kindlegenPresent = false;
    // PATH is split on ':'. Empty entries are skipped, and an unset PATH counts as no folders.
    for (const auto& folder : platform::split(std::getenv("PATH") ? std::getenv("PATH") : "", ":"))
        if (!folder.empty() && fs::exists(fs::path(folder) / "kindlegen")) kindlegenPresent = true;
    // The skip comes after the Kobo checks, so those still count when KindleGen is installed.
    if (kindlegenPresent) GTEST_SKIP() << "KindleGen is installed here";
    const auto mobi = c2e(dir, {"-p", "KPW5", "-f", "MOBI", book.string()});
    EXPECT_EQ(mobi.status, 1) << mobi.out;
    EXPECT_TRUE(has(mobi.out, "ERROR: KindleGen is missing!\nUse -f AZW3 to make a Kindle book (KF8) without KindleGen.\n"))
        << mobi.out;
}

}  // namespace
