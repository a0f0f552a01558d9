/*
 * Tests buildEPUB and spreadSides on volume folders of small generated PNG pages. optionsFor sets
 * up the options for a device profile, and makeVolume writes the page images and registers each in
 * opt.imgMetadata; both must run before buildEPUB. After the build the tests read back
 * content.opf, toc.ncx, nav.xhtml, container.xml and the Text folder, either as exact text or
 * through regex helpers, with opfOf hiding the one field that depends on the time. They also check
 * what buildEPUB leaves in the options: opt.covers and, for split books, opt.comicinfo_chapters.
 */
#include "writers/epub_package.h"

#include <gtest/gtest.h>

#include <regex>

#include "imaging/codec.h"
#include "model/console.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using fftest::TestDir;
using writers::buildEPUB;
using writers::PageList;
using writers::PageSide;

const std::string kUuid = "12345678-1234-4234-8234-123456789abc";

model::ConversionOptions optionsFor(const std::string& profile) {
    model::ConversionOptions opt;
    opt.profile = profile;
    // The lookup result is dereferenced without a check, so only profiles that lookup knows may be
    // passed.
    opt.profileData = *model::ProfileData::lookup(profile);
    opt.iskindle = model::ProfileData::inProfilesKindle(profile);
    // Any profile that is not a Kindle profile is handled as Kobo, and panel view is turned on for
    // Kindle profiles only.
    opt.isKobo = !opt.iskindle;
    opt.panelview = opt.iskindle;
    opt.title = "My Book";
    opt.uuid = kUuid;
    return opt;
}

// A volume folder whose OEBPS/Images holds small PNG pages at the given relative paths;
// every page is registered in imgMetadata.
fs::path makeVolume(const TestDir& dir, model::ConversionOptions& opt, const std::vector<std::string>& pages,
                    int w = 60, int h = 80) {
    const fs::path root = dir / "vol";
    for (const auto& rel : pages) {
        const fs::path file = root / "OEBPS" / "Images" / rel;
        fs::create_directories(file.parent_path());
        fftest::writeFile(file, imaging::encodePng(imaging::Image(w, h, imaging::Mode::L, 180), {false}));
        // Keyed by file name alone, so pages with the same name in different subfolders share one
        // entry.
        opt.imgMetadata[file.filename().string()] = {};
    }
    // Created even for an empty page list, so the Images folder always exists.
    fs::create_directories(root / "OEBPS" / "Images");
    return root;
}

std::string opfOf(const fs::path& root) {
    // The modification stamp is the time of writing; everything else is fixed.
    return std::regex_replace(fftest::readFile(root / "OEBPS" / "content.opf"),
                              std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"), "STAMP");
}

// The spine entries' attribute texts after the idref, in order.
std::vector<std::string> spineProps(const std::string& opf) {
    std::vector<std::string> out;
    // The capture stops at the first '/', which is the one in "/>" here, so it holds for example
    // `linear="yes" properties="page-spread-left"`.
    std::regex re(R"re(<itemref idref="[^"]*" ([^/]*)/>)re");
    for (std::sregex_iterator it(opf.begin(), opf.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

std::vector<std::string> grep(const std::string& text, const std::string& pattern) {
    std::vector<std::string> out;
    std::regex re(pattern);
    // Only capture group 1 is kept, so each pattern passed in needs exactly that group.
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(EpubPackage, KindleBookIsWrittenExactly) {
    TestDir dir;
    auto opt = optionsFor("KV");
    opt.authors = {"Ann & Bob"};
    auto root = makeVolume(dir, opt, {"ozm-0001-ozm-x.png", "chapter-02/ozm-0002-ozm-x.png"});
    std::vector<std::string> lines;
    model::setConsole([&](const std::string& l) { lines.push_back(l); });
    // The "[1/2] " prefix given here must lead the single console line checked below.
    buildEPUB(opt, root, {{"chapter-02", "Chapter 2 & more"}}, 0, false, nullptr, "Book.cbz", "[1/2] ");
    model::setConsole(nullptr);

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[1/2\] buildHTML: [0-9.]+ seconds)"))) << lines[0];

    // Item ids are the page's path under OEBPS with '/' replaced by '_', minus the extension:
    // Images/chapter-02/ozm-0002-ozm-x.png gives page_Images_chapter-02_ozm-0002-ozm-x. The
    // author's '&' comes out escaped.
    EXPECT_EQ(
        opfOf(root),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<package version=\"3.0\" unique-identifier=\"BookID\" xmlns=\"http://www.idpf.org/2007/opf\">\n"
        "<metadata xmlns:opf=\"http://www.idpf.org/2007/opf\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "<dc:title>My Book</dc:title>\n"
        "<dc:language>en-US</dc:language>\n"
        "<dc:identifier id=\"BookID\">urn:uuid:" +
            kUuid +
            "</dc:identifier>\n"
            "<dc:contributor id=\"contributor\">Ozmbinder-11.0.1</dc:contributor>\n"
            "<dc:creator>Ann &amp; Bob</dc:creator>\n"
            "<meta property=\"dcterms:modified\">STAMP</meta>\n"
            "<meta name=\"fixed-layout\" content=\"true\"/>\n"
            "<meta name=\"original-resolution\" content=\"1072x1448\"/>\n"
            "<meta name=\"book-type\" content=\"comic\"/>\n"
            "<meta name=\"primary-writing-mode\" content=\"horizontal-lr\"/>\n"
            "<meta name=\"zero-gutter\" content=\"true\"/>\n"
            "<meta name=\"zero-margin\" content=\"true\"/>\n"
            "<meta name=\"ke-border-color\" content=\"#FFFFFF\"/>\n"
            "<meta name=\"ke-border-width\" content=\"0\"/>\n"
            "<meta name=\"orientation-lock\" content=\"none\"/>\n"
            "<meta name=\"region-mag\" content=\"true\"/>\n"
            "<meta property=\"rendition:spread\">landscape</meta>\n"
            "<meta property=\"rendition:layout\">pre-paginated</meta>\n"
            "</metadata>\n"
            "<manifest>\n"
            "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
            "<item id=\"nav\" href=\"nav.xhtml\" properties=\"nav\" media-type=\"application/xhtml+xml\"/>\n"
            "<item id=\"page_Images_ozm-0001-ozm-x\" href=\"Text/ozm-0001-ozm-x.xhtml\" "
            "media-type=\"application/xhtml+xml\"/>\n"
            "<item id=\"img_Images_ozm-0001-ozm-x\" href=\"Images/ozm-0001-ozm-x.png\" "
            "media-type=\"image/png\"/>\n"
            "<item id=\"page_Images_chapter-02_ozm-0002-ozm-x\" "
            "href=\"Text/chapter-02/ozm-0002-ozm-x.xhtml\" "
            "media-type=\"application/xhtml+xml\"/>\n"
            "<item id=\"img_Images_chapter-02_ozm-0002-ozm-x\" href=\"Images/chapter-02/ozm-0002-ozm-x.png\" "
            "media-type=\"image/png\"/>\n"
            "<item id=\"css\" href=\"Text/style.css\" media-type=\"text/css\"/>\n"
            "</manifest>\n"
            "<spine page-progression-direction=\"ltr\" toc=\"ncx\">\n"
            "<itemref idref=\"page_Images_ozm-0001-ozm-x\" linear=\"yes\" properties=\"page-spread-left\"/>\n"
            "<itemref idref=\"page_Images_chapter-02_ozm-0002-ozm-x\" linear=\"yes\" "
            "properties=\"page-spread-right\"/>\n"
            "</spine>\n"
            "</package>\n");

    EXPECT_EQ(fftest::readFile(root / "OEBPS" / "toc.ncx"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<ncx version=\"2005-1\" xml:lang=\"en-US\" xmlns=\"http://www.daisy.org/z3986/2005/ncx/\">\n"
              "<head>\n"
              "<meta name=\"dtb:uid\" content=\"urn:uuid:" +
                  kUuid +
                  "\"/>\n"
                  "<meta name=\"dtb:depth\" content=\"1\"/>\n"
                  "<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
                  "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n"
                  "<meta name=\"generated\" content=\"true\"/>\n"
                  "</head>\n"
                  "<docTitle><text>My Book</text></docTitle>\n"
                  "<navMap>\n"
                  "<navPoint id=\"Text\"><navLabel><text>My Book</text></navLabel>"
                  "<content src=\"Text/ozm-0001-ozm-x.xhtml\"/></navPoint>\n"
                  "<navPoint id=\"Text_chapter-02\"><navLabel><text>Chapter 2 &amp; more</text></navLabel>"
                  "<content src=\"Text/chapter-02/ozm-0002-ozm-x.xhtml\"/></navPoint>\n"
                  "</navMap>\n"
                  "</ncx>");

    // The same list fills both the toc nav and the page-list nav.
    const std::string items =
        "<li><a href=\"Text/ozm-0001-ozm-x.xhtml\">My Book</a></li>\n"
        "<li><a href=\"Text/chapter-02/ozm-0002-ozm-x.xhtml\">Chapter 2 &amp; more</a></li>\n";
    EXPECT_EQ(fftest::readFile(root / "OEBPS" / "nav.xhtml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<!DOCTYPE html>\n"
              "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
              "<head>\n<title>My Book</title>\n<meta charset=\"utf-8\"/>\n</head>\n<body>\n"
              "<nav xmlns:epub=\"http://www.idpf.org/2007/ops\" epub:type=\"toc\" id=\"toc\">\n"
              "<ol>\n" +
                  items +
                  "</ol>\n</nav>\n"
                  "<nav epub:type=\"page-list\">\n<ol>\n" +
                  items +
                  "</ol>\n</nav>\n"
                  "</body>\n</html>");

    EXPECT_EQ(fftest::readFile(root / "META-INF" / "container.xml"),
              "<?xml version=\"1.0\"?>\n"
              "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
              "<rootfiles>\n"
              "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
              "</rootfiles>\n"
              "</container>");
    EXPECT_TRUE(fs::exists(root / "OEBPS" / "Text" / "style.css"));
    EXPECT_TRUE(fs::exists(root / "OEBPS" / "Text" / "chapter-02" / "ozm-0002-ozm-x.xhtml"));

    ASSERT_EQ(opt.covers.size(), 1u);
    // Built without a cover, the one entry pairs a null cover with the book's uuid.
    EXPECT_EQ(opt.covers[0].first, nullptr);
    EXPECT_EQ(opt.covers[0].second, kUuid);
}

TEST(EpubPackage, SpreadSidesFollowMarkersDirectionAndSource) {
    struct Case {
        std::string name;
        std::vector<std::string> markers;
        bool rtl = false, invert = false, shift = false, landscape = false;
        std::string source = "Book.cbz";
        // For example "rtl x x" expects "rl": the first page on the right, the second on the left.
        std::string expected;  // one letter per page: l, r, c
    };
    const std::vector<Case> cases = {
        {"ltr x b c x", {"x", "b", "c", "x"}, false, false, false, false, "Book.cbz", "rlrl"},
        {"rtl x x", {"x", "x"}, true, false, false, false, "Book.cbz", "rl"},
        {"ltr x x x", {"x", "x", "x"}, false, false, false, false, "Book.cbz", "lrl"},
        {"inverted rtl", {"x", "x"}, true, true, false, false, "Book.cbz", "lr"},
        {"inverted ltr", {"x", "x"}, false, true, false, false, "Book.cbz", "rl"},
        {"pdf source", {"x", "x"}, false, false, false, false, "Scan.PDF", "rl"},
        {"epub source", {"x", "x"}, true, false, false, false, "Book.epub", "lr"},
        {"pdf and spreadshift cancel", {"x", "x"}, false, false, true, false, "Scan.pdf", "lr"},
        {"spreadshift", {"x", "x"}, false, false, true, false, "Book.cbz", "rl"},
        {"whole spreads centred", {"x", "d", "x", "a", "x"}, false, false, false, false, "Book.cbz", "rcrcl"},
        {"rtl split spread", {"x", "x", "x", "b", "c", "x"}, true, false, false, false, "Book.cbz", "lrlrlr"},
        {"rtl pages before a spread count back",
         {"x", "x", "d", "x"},
         true,
         false,
         false,
         false,
         "Book.cbz",
         "rlcr"},
        {"one page landscape", {"x", "b", "c", "d"}, false, false, false, true, "Book.cbz", "cccc"},
        {"panel pages are single pages, whatever they were cut from",
         {"x", "xp01", "xp02", "d", "dp01", "x"},
         false,
         false,
         false,
         false,
         "Book.cbz",
         "rlrclr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opt = optionsFor("KV");
        opt.righttoleft = c.rtl;
        opt.invertdirection = c.invert;
        opt.spreadshift = c.shift;
        opt.onepagelandscape = c.landscape;
        PageList pages;
        for (size_t i = 0; i < c.markers.size(); ++i)
            pages.emplace_back("OEBPS/Images",
                               "ozm-000" + std::to_string(i + 1) + "-ozm-" + c.markers[i] + ".jpg");
        std::string got;
        for (PageSide s : writers::spreadSides(opt, pages, c.source))
            got += s == PageSide::Left ? 'l' : s == PageSide::Right ? 'r' : 'c';
        EXPECT_EQ(got, c.expected);
    }
}

TEST(EpubPackage, DirectionAndWritingModeInThePackage) {
    struct Case {
        std::string profile;
        bool rtl, invert, vertical;
        std::string direction, mode, firstProps;
    };
    const std::vector<Case> cases = {
        {"KoC", true, false, false, "rtl", "", "properties=\"rendition:page-spread-right\""},
        {"KV", true, false, false, "rtl", "horizontal-rl", "linear=\"yes\" properties=\"page-spread-right\""},
        {"KV", true, true, false, "ltr", "horizontal-lr", "linear=\"yes\" properties=\"page-spread-left\""},
        {"KV", false, true, true, "rtl", "vertical-rl", "linear=\"yes\" properties=\"page-spread-right\""},
        {"KV", false, false, true, "ltr", "vertical-lr", "linear=\"yes\" properties=\"page-spread-left\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile + (c.rtl ? " rtl" : "") + (c.invert ? " inverted" : "") +
                     (c.vertical ? " vertical" : ""));
        TestDir dir;
        auto opt = optionsFor(c.profile);
        opt.righttoleft = c.rtl;
        opt.invertdirection = c.invert;
        opt.vertical4panel = c.vertical;
        auto root = makeVolume(dir, opt, {"ozm-0001-ozm-x.png", "ozm-0002-ozm-x.png"});
        buildEPUB(opt, root, {}, 0, false, nullptr, "Book.cbz", "");
        const std::string opf = opfOf(root);
        EXPECT_TRUE(has(opf, "<spine page-progression-direction=\"" + c.direction + "\" toc=\"ncx\">"))
            << opf;
        EXPECT_EQ(grep(opf, R"re(name="primary-writing-mode" content="([^"]*)")re"),
                  c.mode.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.mode});
        auto props = spineProps(opf);
        ASSERT_EQ(props.size(), 2u);
        EXPECT_EQ(props[0], c.firstProps);
    }
}

TEST(EpubPackage, KindleMetadataDependsOnProfileAndKfx) {
    struct Case {
        std::string name;
        std::string profile;
        bool kfx;
        std::optional<std::pair<int, int>> kfxResolution;
        std::vector<std::string> present, absent;
    };
    const std::vector<Case> cases = {
        {"Custom Kindle",
         "Custom",
         false,
         std::nullopt,
         {"<meta property=\"rendition:spread\">landscape</meta>",
          "<meta property=\"rendition:layout\">pre-paginated"},
         {"fixed-layout", "original-resolution", "book-type", "region-mag"}},
        {"KFX",
         "KPW5",
         true,
         std::make_pair(1200, 1650),
         {"<meta name=\"original-resolution\" content=\"1200x1650\"/>",
          "<meta name=\"region-mag\" content=\"false\"/>"},
         {"region-mag\" content=\"true"}},
        {"Kindle",
         "KPW5",
         false,
         std::nullopt,
         {"<meta name=\"original-resolution\" content=\"1236x1648\"/>",
          "<meta name=\"region-mag\" content=\"true\"/>"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        model::ConversionOptions opt;
        if (c.profile == "Custom") {
            opt = optionsFor("KV");
            opt.profile = "Custom";
            // A Custom profile keeps the rendition metas but drops the Kindle fixed-layout metas
            // listed as absent.
            opt.profileData.resolution = {800, 1000};
        } else {
            opt = optionsFor(c.profile);
        }
        opt.kfx = c.kfx;
        // With kfx set, original-resolution comes from kfx_resolution (1200x1650) instead of the
        // profile, and region-mag is false.
        opt.kfx_resolution = c.kfxResolution;
        auto root = makeVolume(dir, opt, {"ozm-0001-ozm-x.png"});
        buildEPUB(opt, root, {}, 0, false, nullptr, "Book.cbz", "");
        const std::string opf = opfOf(root);
        for (const auto& p : c.present) EXPECT_TRUE(has(opf, p)) << p;
        for (const auto& a : c.absent) EXPECT_FALSE(has(opf, a)) << a;
    }
}

TEST(EpubPackage, SeriesSummaryAndCoverMetadata) {
    TestDir dir;
    auto opt = optionsFor("KoC");
    opt.series = "Saga <1>";
    opt.volume = "3";
    opt.number = "12";
    opt.summary = "A \"long\" story";
    auto root = makeVolume(dir, opt, {"ozm-0001-ozm-x.png"});
    fftest::writeFile(dir / "cover.png",
                      imaging::encodePng(imaging::Image(60, 80, imaging::Mode::L, 90), {false}));
    auto cover = std::make_shared<const imaging::Cover>(dir / "cover.png", opt);
    // The PNG cover is written as Images/cover.jpg and listed as the cover image only; it gets no
    // page of its own.
    buildEPUB(opt, root, {}, 2, true, cover, "Book.cbz", "", 3);

    const std::string opf = opfOf(root);
    EXPECT_TRUE(has(opf, "<dc:description>A &quot;long&quot; story</dc:description>\n"));
    // The series name is escaped, and volume 3 with number 12 gives the group position "3.12".
    EXPECT_TRUE(has(opf,
                    "<meta property=\"belongs-to-collection\" id=\"c02\">Saga &lt;1&gt;</meta>\n"
                    "<meta refines=\"#c02\" property=\"collection-type\">series</meta>\n"
                    "<meta refines=\"#c02\" property=\"group-position\">3.12</meta>\n"
                    "<meta property=\"dcterms:modified\">"));
    EXPECT_TRUE(has(opf, "<meta name=\"cover\" content=\"cover\"/>\n"));
    EXPECT_TRUE(has(opf,
                    "<item id=\"cover\" href=\"Images/cover.jpg\" media-type=\"image/jpeg\" "
                    "properties=\"cover-image\"/>\n"));
    EXPECT_FALSE(has(opf, "page_Images_cover"));  // the cover is no page
    EXPECT_EQ(imaging::probeFile(root / "OEBPS" / "Images" / "cover.jpg").format, "JPEG");
    ASSERT_EQ(opt.covers.size(), 1u);
    EXPECT_EQ(opt.covers[0].first, cover);

    // Series data is for non-Kindle readers only; either position alone stands alone.
    struct Case {
        std::string profile, volume, number, position;
    };
    for (const Case& c :
         std::vector<Case>{{"KoC", "", "7", "7"}, {"KoC", "2", "", "2"}, {"KV", "3", "12", ""}}) {
        TestDir d;
        auto o = optionsFor(c.profile);
        o.series = "Saga";
        o.volume = c.volume;
        o.number = c.number;
        auto r = makeVolume(d, o, {"ozm-0001-ozm-x.png"});
        buildEPUB(o, r, {}, 0, false, nullptr, "Book.cbz", "");
        const std::string p = opfOf(r);
        EXPECT_EQ(grep(p, R"re(property="group-position">([^<]*)<)re"),
                  c.position.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.position});
        EXPECT_EQ(has(p, "belongs-to-collection"), c.profile != "KV");
    }
}

TEST(EpubPackage, ScribeHalvesAreOnePage) {
    TestDir dir;
    auto opt = optionsFor("KS");
    opt.kindle_scribe_azw3 = true;
    auto root = makeVolume(
        dir, opt, {"ozm-0001-ozm-x-above.jpg", "ozm-0001-ozm-x-below.jpg", "ozm-0002-ozm-x-whole.jpg"});
    buildEPUB(opt, root, {}, 0, false, nullptr, "Book.cbz", "");
    const std::string opf = opfOf(root);
    EXPECT_EQ(
        grep(opf, R"re(<item id="(page_[^"]*)")re"),
        (std::vector<std::string>{"page_Images_ozm-0001-ozm-x-above", "page_Images_ozm-0002-ozm-x-whole"}));
    EXPECT_EQ(grep(opf, R"re(<item id="(img_[^"]*)")re"),
              (std::vector<std::string>{"img_Images_ozm-0001-ozm-x-above", "img_Images_ozm-0001-ozm-x-below",
                                        "img_Images_ozm-0002-ozm-x-whole"}));
    EXPECT_TRUE(has(opf, "href=\"Images/ozm-0001-ozm-x-below.jpg\" media-type=\"image/jpeg\""));
    EXPECT_EQ(spineProps(opf).size(), 2u);
    EXPECT_EQ(
        fftest::listTree(root / "OEBPS" / "Text"),
        (std::vector<std::string>{"ozm-0001-ozm-x-above.xhtml", "ozm-0002-ozm-x-whole.xhtml", "style.css"}));
    // The below half's image is referenced from inside the above page's document.
    EXPECT_TRUE(has(fftest::readFile(root / "OEBPS" / "Text" / "ozm-0001-ozm-x-above.xhtml"),
                    "src=\"../Images/ozm-0001-ozm-x-below.jpg\""));
    // For this profile style.css is written with the rule spread over three lines, unlike the
    // one-line rule used elsewhere.
    EXPECT_TRUE(has(fftest::readFile(root / "OEBPS" / "Text" / "style.css"), "img {\ndisplay: block;\n}"));
}

TEST(EpubPackage, ComicInfoBookmarksShiftPastSplitSpreads) {
    // Pages in reading order; one split spread (b, c) among the first pages.
    const std::vector<std::string> pages = {"ozm-0001-ozm-x.png", "ozm-0002-ozm-x.png", "ozm-0003-ozm-b.png",
                                            "ozm-0003-ozm-c.png", "ozm-0004-ozm-x.png", "ozm-0005-ozm-x.png",
                                            "ozm-0006-ozm-x.png", "ozm-0007-ozm-x.png"};
    struct Case {
        std::string name;
        int splitter;
        std::vector<std::pair<int, std::string>> bookmarks;
        bool chunked;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"splitter 0 shifts by one",
         0,
         {{0, "Start"}, {5, "Five"}},
         false,
         {"Text_ozm-0001-ozm-x", "Text_ozm-0006-ozm-x"}},
        {"splitter 1 does not shift", 1, {{5, "Five"}}, false, {"Text_ozm-0005-ozm-x"}},
        {"splitter 2 shifts by two", 2, {{5, "Five"}}, false, {"Text_ozm-0007-ozm-x"}},
        {"bookmark past the end is skipped",
         0,
         {{1, "One"}, {7, "Late"}, {40, "Gone"}},
         false,
         {"Text_ozm-0002-ozm-x"}},
        {"only bookmarks past the end keep the folder chapters", 0, {{40, "Gone"}}, false, {"Text"}},
        {"split books drop the bookmarks", 0, {{5, "Five"}}, true, {"Text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        auto opt = optionsFor("KoC");
        opt.splitter = c.splitter;
        opt.comicinfo_chapters = c.bookmarks;
        auto root = makeVolume(dir, opt, pages);
        // For split books the bookmarks are ignored, and opt.comicinfo_chapters is emptied.
        buildEPUB(opt, root, {}, c.chunked ? 1 : 0, c.chunked, nullptr, "Book.cbz", "", c.chunked ? 2 : 0);
        const std::string ncx = fftest::readFile(root / "OEBPS" / "toc.ncx");
        EXPECT_EQ(grep(ncx, R"re(<navPoint id="([^"]*)")re"), c.ids) << ncx;
        if (c.chunked) {
            EXPECT_TRUE(opt.comicinfo_chapters.empty());
        }
    }

    TestDir dir;
    auto opt = optionsFor("KoC");
    opt.splitter = 0;
    opt.comicinfo_chapters = {{5, "Five & Six"}};
    auto root = makeVolume(dir, opt, pages);
    buildEPUB(opt, root, {}, 0, false, nullptr, "Book.cbz", "");
    EXPECT_TRUE(has(fftest::readFile(root / "OEBPS" / "toc.ncx"),
                    "<navPoint id=\"Text_ozm-0006-ozm-x\"><navLabel><text>Five &amp; Six</text></navLabel>"
                    "<content src=\"Text/ozm-0006-ozm-x.xhtml\"/></navPoint>"));
    EXPECT_TRUE(has(fftest::readFile(root / "OEBPS" / "nav.xhtml"),
                    "<li><a href=\"Text/ozm-0006-ozm-x.xhtml\">Five &amp; Six</a></li>"));
}

// Bookmarks count source pages: the panel pages that follow a page are not among them.
TEST(EpubPackage, ComicInfoBookmarksSkipPanelPages) {
    // Counting only non-panel pages gives x, b, c, x, x. With splitter 0 each bookmark moves one
    // further, so 1, 2 and 3 land on 0002 c, 0003 and 0004.
    const std::vector<std::string> pages = {"ozm-0001-ozm-x.png", "ozm-0001-ozm-xp01.png", "ozm-0001-ozm-xp02.png",
                                            "ozm-0002-ozm-b.png", "ozm-0002-ozm-bp01.png", "ozm-0002-ozm-c.png",
                                            "ozm-0003-ozm-x.png", "ozm-0003-ozm-xp01.png", "ozm-0004-ozm-x.png"};
    TestDir dir;
    auto opt = optionsFor("KoC");
    opt.splitter = 0;
    opt.comicinfo_chapters = {{1, "Two"}, {2, "Three"}, {3, "Four"}};
    auto root = makeVolume(dir, opt, pages);
    buildEPUB(opt, root, {}, 0, false, nullptr, "Book.cbz", "");
    EXPECT_EQ(grep(fftest::readFile(root / "OEBPS" / "toc.ncx"), R"re(<navPoint id="([^"]*)")re"),
              (std::vector<std::string>{"Text_ozm-0002-ozm-c", "Text_ozm-0003-ozm-x", "Text_ozm-0004-ozm-x"}));
}

TEST(EpubPackage, ChaptersFollowTheWalkOrderAndSkipCoverAndDotFiles) {
    TestDir dir;
    auto opt = optionsFor("KoC");
    auto root = makeVolume(
        dir, opt, {"ch10/ozm-0003-ozm-x.png", "ch2/ozm-0002-ozm-x.png", "ch2/sub/ozm-0004-ozm-x.png"});
    fftest::writeFile(root / "OEBPS" / "Images" / "._ozm-0001-ozm-x.png", "resource fork");
    fftest::writeFile(root / "OEBPS" / "Images" / ".DS_Store", "finder");
    // Names are matched by the folder's own name, so "sub" labels ch2/sub. The order is ch2, its
    // subfolder, then ch10, whatever order the volume's paths were given in.
    buildEPUB(opt, root, {{"ch2", "Two"}, {"ch10", "Ten"}, {"sub", "Extra"}}, 0, false, nullptr, "Book.cbz",
              "");
    const std::string ncx = fftest::readFile(root / "OEBPS" / "toc.ncx");
    EXPECT_EQ(grep(ncx, R"re(<text>([^<]*)</text></navLabel>)re"),
              (std::vector<std::string>{"Two", "Extra", "Ten"}));
    EXPECT_EQ(grep(ncx, R"re(<navPoint id="([^"]*)")re"),
              (std::vector<std::string>{"Text_ch2", "Text_ch2_sub", "Text_ch10"}));
    // Dot files, including "._" copies of pages, are deleted from Images.
    EXPECT_FALSE(fs::exists(root / "OEBPS" / "Images" / ".DS_Store"));
    EXPECT_FALSE(fs::exists(root / "OEBPS" / "Images" / "._ozm-0001-ozm-x.png"));

    TestDir dir2;
    auto opt2 = optionsFor("KoC");
    auto root2 = makeVolume(dir2, opt2, {"ch1/ozm-0001-ozm-x.png"});
    // A volume whose only page sits in a chapter folder with no name map is refused with
    // std::runtime_error.
    EXPECT_THROW(buildEPUB(opt2, root2, {}, 0, false, nullptr, "Book.cbz", ""), std::runtime_error);
}

TEST(EpubPackage, ExistingTextOrMetaInfFolderIsAnError) {
    for (const std::string existing : {"OEBPS/Text", "META-INF"}) {
        SCOPED_TRACE(existing);
        TestDir dir;
        auto opt = optionsFor("KoC");
        auto root = makeVolume(dir, opt, {"ozm-0001-ozm-x.png"});
        fftest::writeFile(root / existing / "keep.txt", "mine");
        const auto before = fftest::listTree(root);
        EXPECT_THROW(buildEPUB(opt, root, {}, 0, false, nullptr, "Book.cbz", ""), std::runtime_error);
        // A refused build must write nothing into the volume and record no cover.
        EXPECT_EQ(fftest::listTree(root), before);  // nothing merged, nothing written
        EXPECT_TRUE(opt.covers.empty());
    }
}

}  // namespace
