/*
 * Tests that the page-document writer turns one page image into an XHTML file under
 * vol/OEBPS/Text, and checks its panel-view helpers and stylesheet builder. Each test builds a
 * fresh TestDir, fills ConversionOptions with a device profile and per-image flags, writes a real
 * PNG under vol/OEBPS/Images, calls buildHTML and reads the written document back. The checks
 * cover relative links from nested folders and the tap regions with their reading ordinals, which
 * depend on zoom, rotation and direction. They also cover autoscale, split Scribe pages,
 * background colour, escaping, failure cases and found panels.
 */
#include "writers/page_documents.h"

#include <gtest/gtest.h>

#include <regex>

#include "imaging/codec.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using fftest::TestDir;
using writers::buildHTML;

// Encodes a grayscale image filled with 200; the bytes are PNG whatever extension the file name
// carries.
void writePng(const fs::path& file, int w, int h) {
    fftest::writeFile(file, imaging::encodePng(imaging::Image(w, h, imaging::Mode::L, 200), {false}));
}

// Kindle options with panel view on; the tests' expected viewports and offsets rely on this
// profile's 1072 x 1448 screen.
model::ConversionOptions kindleOptions() {
    model::ConversionOptions opt;
    opt.profile = "KV";
    opt.profileData = *model::ProfileData::lookup("KV");  // 1072 x 1448
    opt.iskindle = true;
    opt.panelview = true;
    return opt;
}

// Options for the "KoC" profile with neither iskindle nor panelview set, so documents get no
// hidden division and no panel view.
model::ConversionOptions koboOptions() {
    model::ConversionOptions opt;
    opt.profile = "KoC";
    opt.profileData = *model::ProfileData::lookup("KoC");
    opt.isKobo = true;
    return opt;
}

// A page image in a volume folder, registered in imgMetadata with `flags`.
struct Page {
    // Images folder the page was written to, including any sub path.
    fs::path folder;
    std::string file;
};

// Writes the image and registers `flags` under the bare file name, replacing any earlier entry for
// that name in imgMetadata.
Page addPage(const TestDir& dir, model::ConversionOptions& opt, const std::string& sub,
             const std::string& file, int w, int h, std::vector<std::string> flags = {}) {
    fs::path folder = dir / "vol" / "OEBPS" / "Images";
    if (!sub.empty()) folder /= sub;
    fs::create_directories(folder);
    writePng(folder / file, w, h);
    opt.imgMetadata[file] = std::move(flags);
    return {folder, file};
}

// Reads the document written for a page: the Text tree mirrors the Images sub path, and the name
// is the image stem plus ".xhtml".
std::string documentFor(const TestDir& dir, const std::string& sub, const std::string& file) {
    fs::path text = dir / "vol" / "OEBPS" / "Text";
    if (!sub.empty()) text /= sub;
    return fftest::readFile(text / (fs::path(file).stem().string() + ".xhtml"));
}

// The (region, ordinal) pairs of a document's tap regions, in writing order.
std::vector<std::string> regionsOf(const std::string& doc) {
    std::vector<std::string> out;
    // Matches only lettered fixed regions with a one-digit ordinal; numbered found-panel regions
    // are left to panelRegionsOf.
    std::regex re(R"re(\{"targetId":"(PV-[A-Z]+)-P", "ordinal":(\d)\})re");
    for (std::sregex_iterator it(doc.begin(), doc.end(), re), end; it != end; ++it)
        out.push_back((*it)[1].str() + "=" + (*it)[2].str());
    return out;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    // Restarts one character after each hit, so overlapping occurrences are counted too.
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

// Compares the whole document byte for byte, so any change to its layout or attribute order must
// be made here too.
TEST(PageDocuments, KindlePanelViewDocumentIsWrittenExactly) {
    TestDir dir;
    auto opt = kindleOptions();
    opt.hq = true;
    auto page = addPage(dir, opt, "", "ozm-0001-ozm-x.jpg", 1608, 2172);

    // buildHTML gives back the folder and file it was passed, unchanged for a page at the top of
    // Images.
    auto result = buildHTML(opt, page.folder, page.file, page.folder / page.file);
    EXPECT_EQ(result.first, page.folder);
    EXPECT_EQ(result.second, page.file);

    const std::string img = "src=\"../Images/ozm-0001-ozm-x.jpg\"";
    const std::string anchor =
        "<a style=\"display:inline-block;width:100%;height:100%;\" class=\"app-amzn-magnify\" "
        "data-app-amzn-magnify='{\"targetId\":\"";
    // The viewport is the 1072 x 1448 screen while both img tags keep the image's 1608 x 2172
    // pixels; each magnified copy is pinned to the corner of its own region.
    std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE html>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
        "<head>\n"
        "<title>ozm-0001-ozm-x</title>\n"
        "<link href=\"style.css\" type=\"text/css\" rel=\"stylesheet\"/>\n"
        "<meta name=\"viewport\" content=\"width=1072, height=1448\"/>\n"
        "</head>\n"
        "<body style=\"\">\n"
        "<div style=\"text-align:center;\">\n"
        "<div style=\"display:none;\">.</div>\n"
        "<img width=\"1608\" height=\"2172\" " +
        img +
        "/>\n"
        "</div>\n"
        "<div id=\"PV\">\n"
        "<div id=\"PV-TL\">\n" +
        anchor +
        "PV-TL-P\", \"ordinal\":1}'></a>\n</div>\n"
        "<div id=\"PV-TR\">\n" +
        anchor +
        "PV-TR-P\", \"ordinal\":2}'></a>\n</div>\n"
        "<div id=\"PV-BL\">\n" +
        anchor +
        "PV-BL-P\", \"ordinal\":3}'></a>\n</div>\n"
        "<div id=\"PV-BR\">\n" +
        anchor +
        "PV-BR-P\", \"ordinal\":4}'></a>\n</div>\n"
        "</div>\n"
        "<div class=\"PV-P\" id=\"PV-TL-P\" style=\"\">\n"
        "<img style=\"position:absolute;left:0;top:0;\" " +
        img +
        " width=\"1608\" height=\"2172\"/>\n</div>\n"
        "<div class=\"PV-P\" id=\"PV-TR-P\" style=\"\">\n"
        "<img style=\"position:absolute;right:0;top:0;\" " +
        img +
        " width=\"1608\" height=\"2172\"/>\n</div>\n"
        "<div class=\"PV-P\" id=\"PV-BL-P\" style=\"\">\n"
        "<img style=\"position:absolute;left:0;bottom:0;\" " +
        img +
        " width=\"1608\" height=\"2172\"/>\n</div>\n"
        "<div class=\"PV-P\" id=\"PV-BR-P\" style=\"\">\n"
        "<img style=\"position:absolute;right:0;bottom:0;\" " +
        img +
        " width=\"1608\" height=\"2172\"/>\n</div>\n"
        "</body>\n"
        "</html>\n";
    EXPECT_EQ(documentFor(dir, "", page.file), expected);
}

// Each sub folder level adds one "../" to the stylesheet link and to the Images path, with the sub
// path repeated after Images.
TEST(PageDocuments, SubFolderPagesLinkUpwardsByTheirDepth) {
    struct Case {
        std::string sub, css, img;
    };
    for (const Case& c : std::vector<Case>{
             {"", "href=\"style.css\"", "src=\"../Images/p-ozm-x.png\""},
             {"a", "href=\"../style.css\"", "src=\"../../Images/a/p-ozm-x.png\""},
             {"a/b", "href=\"../../style.css\"", "src=\"../../../Images/a/b/p-ozm-x.png\""},
         }) {
        SCOPED_TRACE(c.sub);
        TestDir dir;
        auto opt = koboOptions();
        auto page = addPage(dir, opt, c.sub, "p-ozm-x.png", 100, 150);
        buildHTML(opt, page.folder, page.file, page.folder / page.file);
        const std::string doc = documentFor(dir, c.sub, page.file);
        EXPECT_NE(doc.find(c.css), std::string::npos) << doc;
        EXPECT_NE(doc.find(c.img), std::string::npos) << doc;
        // A non-Kindle book has neither the hidden division nor panel view.
        EXPECT_EQ(doc.find("display:none"), std::string::npos);
        // Searching for "PV" catches regions, copies and the PV division alike.
        EXPECT_EQ(doc.find("PV"), std::string::npos);
    }
}

TEST(PageDocuments, RegionsAndOrdinalsFollowZoomRotationAndDirection) {
    struct Case {
        int w, h;
        bool rotated, rtl;
        std::vector<std::string> regions;
    };
    // With hq the image's own size is the magnified size; the screen is 1072 x 1448.
    const std::vector<Case> cases = {
        {1608, 2172, false, false, {"PV-TL=1", "PV-TR=2", "PV-BL=3", "PV-BR=4"}},
        {1608, 2172, false, true, {"PV-TL=2", "PV-TR=1", "PV-BL=4", "PV-BR=3"}},
        {1608, 2172, true, false, {"PV-TL=2", "PV-TR=4", "PV-BL=1", "PV-BR=3"}},
        {1608, 2172, true, true, {"PV-TL=1", "PV-TR=3", "PV-BL=2", "PV-BR=4"}},
        {1072, 2172, false, false, {"PV-T=1", "PV-B=2"}},
        {1072, 2172, false, true, {"PV-T=1", "PV-B=2"}},
        {1072, 2172, true, false, {"PV-T=2", "PV-B=1"}},
        {1072, 2172, true, true, {"PV-T=1", "PV-B=2"}},
        {1608, 1448, false, false, {"PV-L=1", "PV-R=2"}},
        {1608, 1448, false, true, {"PV-L=2", "PV-R=1"}},
        {1608, 1448, true, false, {"PV-L=1", "PV-R=2"}},
        {1608, 1448, true, true, {"PV-L=1", "PV-R=2"}},
        // Less than 1% larger than the screen is no zoom at all.
        {1082, 1462, false, false, {}},
    };
    // The image is more than 1% larger than the screen on both axes (1608/1072 = 1.5), on height
    // only (1072 wide), or on width only (1448 high), giving four, two vertical or two horizontal
    // regions. Right-to-left starts at the right. "Rotated" reorders them: unrotated left-to-right
    // TL=1 TR=2 BL=3 BR=4 becomes BL=1 TL=2 BR=3 TR=4. For the last case 1082/1072 and 1462/1448
    // are both under 1.01, so nothing is magnified.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.rotated ? " rotated" : "") +
                     (c.rtl ? " rtl" : ""));
        TestDir dir;
        auto opt = kindleOptions();
        opt.hq = true;
        opt.righttoleft = c.rtl;
        auto page = addPage(dir, opt, "", "p-ozm-x.jpg", c.w, c.h,
                            c.rotated ? std::vector<std::string>{"Rotated"} : std::vector<std::string>{});
        buildHTML(opt, page.folder, page.file, page.folder / page.file);
        const std::string doc = documentFor(dir, "", page.file);
        EXPECT_EQ(regionsOf(doc), c.regions);
        // Each tap region has exactly one magnified copy.
        EXPECT_EQ(count(doc, "class=\"PV-P\""), static_cast<int>(c.regions.size()));
    }
}

TEST(PageDocuments, AutoscaleMagnifiesToTheScreenWidth) {
    TestDir dir;
    auto opt = kindleOptions();
    opt.autoscale = true;
    // Exactly the screen size, so autoscale leaves an empty PV division and no copies.
    auto fitting = addPage(dir, opt, "", "a-ozm-x.jpg", 1072, 1448);
    auto tall = addPage(dir, opt, "", "b-ozm-x.jpg", 1072, 3000);
    buildHTML(opt, fitting.folder, fitting.file, fitting.folder / fitting.file);
    buildHTML(opt, tall.folder, tall.file, tall.folder / tall.file);

    const std::string fits = documentFor(dir, "", fitting.file);
    EXPECT_NE(fits.find("<div id=\"PV\">\n</div>\n</body>"), std::string::npos) << fits;
    EXPECT_EQ(fits.find("PV-P"), std::string::npos);

    const std::string doc = documentFor(dir, "", tall.file);
    // The width matches the screen and 3000 exceeds 1448, so only a top and a bottom region are
    // made.
    EXPECT_EQ(regionsOf(doc), (std::vector<std::string>{"PV-T=1", "PV-B=2"}));
    EXPECT_NE(doc.find("<img style=\"position:absolute;top:0;left:0%;\" src=\"../Images/b-ozm-x.jpg\" "
                       "width=\"1072\" height=\"3000\"/>"),
              std::string::npos)
        << doc;
    // Copies are anchored at top or bottom, with left:0% because the width already fills the
    // screen.
    EXPECT_NE(doc.find("style=\"position:absolute;bottom:0;left:0%;\""), std::string::npos);
    // Without hq the viewport is the image itself.
    EXPECT_NE(doc.find("content=\"width=1072, height=3000\""), std::string::npos);
}

// Passing the lower half's name makes one document for both halves: the viewport height is 1920 +
// 560 = 2480, and the lower image is placed 1920px down.
TEST(PageDocuments, SplitScribePageShowsBothHalvesAndZoomsTheUpperOne) {
    TestDir dir;
    auto opt = kindleOptions();
    opt.profile = "KS";
    opt.profileData = *model::ProfileData::lookup("KS");
    opt.profileData.resolution.first = 1920;  // Scribe AZW3 caps the width
    opt.kindle_scribe_azw3 = true;
    opt.autoscale = true;
    auto upper = addPage(dir, opt, "", "p-ozm-x-above.jpg", 1920, 1920);
    writePng(upper.folder / "p-ozm-x-below.jpg", 1920, 560);

    // The fifth argument names the lower half; it must already exist in the same folder.
    buildHTML(opt, upper.folder, upper.file, upper.folder / upper.file, std::string("p-ozm-x-below.jpg"));
    const std::string doc = documentFor(dir, "", upper.file);
    EXPECT_NE(doc.find("content=\"width=1920, height=2480\""), std::string::npos) << doc;
    EXPECT_NE(
        doc.find(
            "<img style=\"top: 1920px\" width=\"1920\" height=\"560\" src=\"../Images/p-ozm-x-below.jpg\"/>"),
        std::string::npos);
    // The upper half alone is smaller than the 2480 pixel screen: nothing to magnify.
    EXPECT_EQ(doc.find("PV-P"), std::string::npos);
    // The lower half is drawn inside the upper half's document and gets no document of its own.
    EXPECT_FALSE(fs::exists(dir / "vol" / "OEBPS" / "Text" / "p-ozm-x-below.xhtml"));
}

TEST(PageDocuments, BlackBackgroundFlagColoursBodyAndMagnifiedCopies) {
    for (bool noprocessing : {false, true}) {
        SCOPED_TRACE(noprocessing ? "noprocessing" : "processed");
        TestDir dir;
        auto opt = kindleOptions();
        opt.hq = true;
        opt.noprocessing = noprocessing;
        // Both flags are set, so one run checks the colour and the rotated ordering together.
        auto page = addPage(dir, opt, "", "p-ozm-x.jpg", 1608, 2172, {"BlackBackground", "Rotated"});
        buildHTML(opt, page.folder, page.file, page.folder / page.file);
        const std::string doc = documentFor(dir, "", page.file);
        const int black = count(doc, "style=\"background-color:#000000;\"");
        // With noprocessing the image flags are ignored: no black background, and the ordinals are
        // the unrotated ones.
        EXPECT_EQ(black, noprocessing ? 0 : 5);  // the body and four magnified copies
        EXPECT_EQ(regionsOf(doc).front(), noprocessing ? "PV-TL=1" : "PV-TL=2");
    }
}

// The stem in the title and the file name in src are both escaped: & < > and the single quote.
TEST(PageDocuments, PageNameIsEscapedInTheTitle) {
    TestDir dir;
    auto opt = koboOptions();
    auto page = addPage(dir, opt, "", "a&b'<c>-ozm-x.png", 10, 10);
    buildHTML(opt, page.folder, page.file, page.folder / page.file);
    const std::string doc = documentFor(dir, "", page.file);
    EXPECT_NE(doc.find("<title>a&amp;b&#x27;&lt;c&gt;-ozm-x</title>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("src=\"../Images/a&amp;b&#x27;&lt;c&gt;-ozm-x.png\""), std::string::npos);
}

// Each of the three calls must throw on its own. The first has no imgMetadata entry, the second
// has an image that cannot be decoded, and the third has a folder outside vol/OEBPS/Images.
TEST(PageDocuments, MissingMetadataUnreadableImageAndStrayFolderFail) {
    TestDir dir;
    auto opt = koboOptions();
    auto page = addPage(dir, opt, "", "p-ozm-x.png", 10, 10);

    // The image exists but has no metadata entry, so the lookup by file name fails.
    opt.imgMetadata.clear();
    EXPECT_THROW(buildHTML(opt, page.folder, page.file, page.folder / page.file), std::runtime_error);

    opt.imgMetadata["broken-ozm-x.png"] = {};
    fftest::writeFile(page.folder / "broken-ozm-x.png", "not an image");
    EXPECT_THROW(buildHTML(opt, page.folder, "broken-ozm-x.png", page.folder / "broken-ozm-x.png"),
                 std::runtime_error);

    // The entry exists, so only the folder's location can make this call throw.
    opt.imgMetadata["q.png"] = {};
    writePng(dir / "loose" / "q.png", 10, 10);
    EXPECT_THROW(buildHTML(opt, dir / "loose", "q.png", dir / "loose" / "q.png"), std::runtime_error);
}

// getPanelViewResolution scales an image to the screen width and truncates the height.
TEST(PanelView, ResolutionAndOffsets) {
    EXPECT_EQ(writers::getPanelViewResolution({1072, 3000}, {1072, 1448}), std::make_pair(1072, 3000));
    // 1000 * 1072 / 800 = 1340.
    EXPECT_EQ(writers::getPanelViewResolution({800, 1000}, {1072, 1448}), std::make_pair(1072, 1340));
    // 1001 * 1072 / 700 = 1532.98, truncated to 1532.
    EXPECT_EQ(writers::getPanelViewResolution({700, 1001}, {1072, 1448}), std::make_pair(1072, 1532));

    struct Case {
        std::pair<int, int> size;
        std::string x, y;
    };
    // getPanelViewSize gives the centring offset as a whole percent of the screen, truncated
    // toward zero. For 1608 wide, (1072 - 1608) / 2 = -268, which is -25% of 1072. For 3000 high,
    // -776 / 1448 = -53.6, giving "-53". For 1000 x 1400, 36 / 1072 gives "3" and 24 / 1448 gives
    // "1". For 1073 x 1449 each offset is a fraction of a percent and truncates to "0".
    for (const Case& c : std::vector<Case>{{{1608, 2172}, "-25", "-25"},
                                           {{1072, 1448}, "0", "0"},
                                           {{1072, 3000}, "0", "-53"},
                                           {{1000, 1400}, "3", "1"},
                                           {{1073, 1449}, "0", "0"}}) {
        EXPECT_EQ(writers::getPanelViewSize({1072, 1448}, c.size), std::make_pair(c.x, c.y));
    }
}

TEST(StyleSheet, RulesDependOnKindlePanelViewAndScribe) {
    model::ConversionOptions opt;
    // With default options only the page margin and body rules are written.
    EXPECT_EQ(writers::buildStyleSheet(opt),
              "@page {\nmargin: 0;\n}\nbody {\ndisplay: block;\nmargin: 0;\npadding: 0;\n}\n");

    // Scribe AZW3 output adds a block img rule after the body rule.
    opt.kindle_scribe_azw3 = true;
    EXPECT_NE(writers::buildStyleSheet(opt).find("}\nimg {\ndisplay: block;\n}\n"), std::string::npos);

    opt.iskindle = true;
    opt.panelview = true;
    const std::string css = writers::buildStyleSheet(opt);
    // Counting " {\n" counts rule blocks: thirteen with Kindle panel view on.
    EXPECT_EQ(count(css, " {\n"), 13);
    EXPECT_NE(css.find("#PV-TL {\ntop: 0;\nleft: 0;\nwidth: 49.5%;\nheight: 50%;\nfloat: left;\n}\n"),
              std::string::npos);
    EXPECT_TRUE(css.ends_with(
        ".PV-P {\nwidth: 100%;\nheight: 100%;\ntop: 0;\nposition: absolute;\ndisplay: none;\n}\n"));

    // Panel view off drops every PV rule even on a Kindle.
    opt.panelview = false;
    EXPECT_EQ(writers::buildStyleSheet(opt).find("PV"), std::string::npos);
}

}  // namespace

namespace {

// The (region, ordinal) pairs of a document's detected-panel regions, in writing order.
std::vector<std::string> panelRegionsOf(const std::string& doc) {
    std::vector<std::string> out;
    // Found-panel regions are numbered, and their ordinals may take more than one digit.
    std::regex re(R"re(\{"targetId":"(PV-\d+)-P", "ordinal":(\d+)\})re");
    for (std::sregex_iterator it(doc.begin(), doc.end(), re), end; it != end; ++it)
        out.push_back((*it)[1].str() + "=" + (*it)[2].str());
    return out;
}

}  // namespace

// A page of two or more found panels gets one region per panel, in reading order: the tap
// area covers the panel, the magnified copy fills the screen with it, centred on it but never
// past the page's edges. Fewer panels keep the fixed regions.
TEST(PageDocuments, FoundPanelsBecomeTheRegionsInReadingOrder) {
    // Autoscale without hq keeps the viewport at the image size, so the percentages below are
    // fractions of 1000 x 1400.
    TestDir dir;
    auto opt = kindleOptions();
    opt.autoscale = true;
    // Boxes are left, top, right, bottom in image pixels; regions take the list's order, not the
    // boxes' positions.
    auto page = addPage(dir, opt, "", "p-ozm-x.jpg", 1000, 1400);
    // Reading order as page processing gave it: the right column first (manga).
    opt.imgPanels[page.file] = {{500, 0, 1000, 700}, {0, 0, 500, 700}, {250, 700, 750, 1400}};
    buildHTML(opt, page.folder, page.file, page.folder / page.file);
    const std::string doc = documentFor(dir, "", page.file);
    // PV-1 is the right-hand box because it comes first in the list.
    EXPECT_EQ(panelRegionsOf(doc), (std::vector<std::string>{"PV-1=1", "PV-2=2", "PV-3=3"}));
    EXPECT_TRUE(regionsOf(doc).empty()) << "no fixed regions beside them";
    EXPECT_EQ(count(doc, "class=\"PV-P\""), 3);
    // The tap area repeats the box as percentages of the page: 500/1000 = 50% left, 700/1400 = 50%
    // high. The copies are doubled to 2000 x 2800, since the panel is half the page each way. The
    // first is shifted left by a whole page width, -100%, to show the right half. The
    // bottom-middle box is centred on x = 1000 of 2000, giving left -50%, and its top is clamped
    // at -100% so it stays within the page.
    EXPECT_NE(doc.find("<div id=\"PV-1\" style=\"position:absolute;left:50%;top:0%;width:50%;height:50%;\">"),
              std::string::npos)
        << doc;
    // Half the page wide and high: twice the page, its top right corner on the screen's.
    EXPECT_NE(doc.find("<div class=\"PV-P\" id=\"PV-1-P\" style=\"\">\n<img style=\"position:absolute;left:-100%;top:0%;\" "
                       "src=\"../Images/p-ozm-x.jpg\" width=\"2000\" height=\"2800\"/>"),
              std::string::npos)
        << doc;
    // The bottom middle panel: centred across, held to the page's bottom edge.
    EXPECT_NE(doc.find("<img style=\"position:absolute;left:-50%;top:-100%;\" src=\"../Images/p-ozm-x.jpg\" "
                       "width=\"2000\" height=\"2800\"/>"),
              std::string::npos)
        << doc;

    // Neither no panels nor a single panel reaches the two-panel minimum, so the fixed four corner
    // regions are written instead.
    for (const std::vector<model::PixelBox>& few : {std::vector<model::PixelBox>{}, {{0, 0, 1000, 1400}}}) {
        TestDir other;
        auto fixed = kindleOptions();
        fixed.hq = true;
        auto p = addPage(other, fixed, "", "q-ozm-x.jpg", 1608, 2172);
        fixed.imgPanels[p.file] = few;
        buildHTML(fixed, p.folder, p.file, p.folder / p.file);
        const std::string d = documentFor(other, "", p.file);
        EXPECT_TRUE(panelRegionsOf(d).empty());
        EXPECT_EQ(regionsOf(d), (std::vector<std::string>{"PV-TL=1", "PV-TR=2", "PV-BL=3", "PV-BR=4"}));
    }
}

// With hq the page is shown at two thirds of its pixels: the magnified copies are sized in
// the viewport's units, and a tall narrow panel is magnified until it fills the height.
TEST(PageDocuments, FoundPanelsMagnifyInTheViewportsUnits) {
    // With hq the 1608 x 2172 image is shown in a 1072 x 1448 viewport, so box pixels are scaled
    // by two thirds before sizing.
    TestDir dir;
    auto opt = kindleOptions();
    opt.hq = true;
    auto page = addPage(dir, opt, "", "p-ozm-x.jpg", 1608, 2172, {"BlackBackground"});
    // Box 1 is the left quarter at full height; boxes 2 and 3 split the rest into top and bottom
    // halves.
    opt.imgPanels[page.file] = {{0, 0, 402, 2172}, {402, 0, 1608, 1086}, {402, 1086, 1608, 2172}};
    buildHTML(opt, page.folder, page.file, page.folder / page.file);
    const std::string doc = documentFor(dir, "", page.file);
    // The boxes are listed in reading order, which gives ordinals 1 to 3.
    EXPECT_EQ(panelRegionsOf(doc), (std::vector<std::string>{"PV-1=1", "PV-2=2", "PV-3=3"}));
    // A quarter of the width and the whole height: nothing to magnify but the page itself.
    EXPECT_NE(doc.find("<img style=\"position:absolute;left:0%;top:0%;\" src=\"../Images/p-ozm-x.jpg\" width=\"1072\" "
                       "height=\"1448\"/>"),
              std::string::npos)
        << doc;
    // Three quarters wide, half high: magnified by 4/3, right edge on the screen's.
    EXPECT_NE(doc.find("width=\"1429\" height=\"1931\""), std::string::npos) << doc;
    // Box 2 is 804 x 724 in viewport units. The scale is min(1072/804, 1448/724) = 4/3, so the
    // copy is 1429 x 1931. Its right edge meets the screen's at left = (1072 - 1429) / 1072 =
    // -33.33%. Centring would push its top below 0, so top is held at 0%.
    EXPECT_NE(doc.find("left:-33.33%;top:0%;"), std::string::npos) << doc;
    // The BlackBackground flag colours the body and each of the three copies, and nothing else.
    EXPECT_EQ(count(doc, "style=\"background-color:#000000;\""), 4);  // the body and three copies
}
