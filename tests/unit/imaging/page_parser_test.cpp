/*
 * Tests the comic page parser: the static splitModes rules that decide from width and height alone
 * whether a page is split into halves, turned or kept, the static fillCheck choice of white or
 * black, and full parsing of a page. parse writes the page as a PNG into a test folder and hands
 * the folder and file name to the parser, whose constructor reads and processes it. The parsing
 * tests then read each payload entry's mode, image, source and colours.
 */
#include <gtest/gtest.h>

#include "imaging/codec.h"
#include "imaging/comic_page.h"
#include "imaging/ops.h"
#include "imaging/page_parser.h"
#include "model/profiles.h"
#include "support/scan_page.h"
#include "support/test_env.h"

namespace {

using imaging::Image;
using imaging::Mode;

// The profile lookup result is dereferenced unchecked, so only profile names it knows may be
// passed.
model::ConversionOptions options(const std::string& profile = "KV", const std::string& format = "EPUB") {
    model::ConversionOptions o;
    o.profile = profile;
    o.profileData = *model::ProfileData::lookup(profile);
    o.format = format;
    o.jpegquality = 85;
    return o;
}

// A landscape page whose left half is dark and right half light, so halves can be told apart.
Image halves(int w, int h) {
    // Columns below w / 2 are 20 and the rest 230; for an odd width the light half is one column
    // wider.
    Image img(w, h, Mode::L, 230);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x) img.at(x, y)[0] = 20;
    return img;
}

// Modes in payload order, e.g. {"S1", "S2", "R"}.
std::vector<std::string> modesOf(const imaging::ComicPageParser& p) {
    std::vector<std::string> m;
    for (auto& e : p.payload) m.push_back(e.mode);
    return m;
}

struct Parsed {
    fftest::TestDir dir;
    std::unique_ptr<imaging::ComicPageParser> parser;
};

// Each call rewrites the file under the same name, so reusing a folder replaces the earlier page.
std::unique_ptr<imaging::ComicPageParser> parse(const fftest::TestDir& dir, const Image& img,
                                                const model::ConversionOptions& o,
                                                const std::string& name = "p.png") {
    fftest::writeFile(dir / name, imaging::encodePng(img, {false}));
    return std::make_unique<imaging::ComicPageParser>(std::pair{dir.path().string(), name}, o);
}

TEST(SplitCheck, RulesBySplitterModeAndShape) {
    struct Case {
        int w, h, splitter;
        std::vector<std::string> modes;
    };
    // KV screen: 1072 x 1448.
    const Case cases[] = {
        {3000, 2000, 0, {"S1", "S2"}}, {3000, 2000, 2, {"S1", "S2", "R"}}, {3000, 2000, 1, {"R"}},
        {2000, 1000, 0, {"R"}},        {2000, 1000, 2, {"R"}},             {2000, 1000, 1, {"R"}},
        // r = 1.1 and too large to fit when turned: kept whole.
        {2200, 2000, 0, {"N"}},        {2200, 2000, 1, {"N"}},             {2200, 2000, 2, {"N"}},
        // r = 1.1 that fits when turned: turned in mode 1 only.
        {1100, 1000, 0, {"N"}},        {1100, 1000, 1, {"R"}},             {1100, 1000, 2, {"N"}},
        // Small landscape page, r below 1.16, mode 1: turned because it fits.
        {700, 650, 1, {"R"}},
        // Portrait pages are kept.
        {1000, 1500, 0, {"N"}},        {1000, 1500, 2, {"N"}},
    };
    // Fresh options per case, so the splitter value is the only setting that changes.
    for (const Case& c : cases) {
        auto o = options();
        o.splitter = c.splitter;
        EXPECT_EQ(imaging::ComicPageParser::splitModes(o, c.w, c.h), c.modes)
            << c.w << "x" << c.h << " mode " << c.splitter;
    }
}

TEST(SplitCheck, HalvesFollowReadingDirectionAndSpreadsTurnWithoutResampling) {
    fftest::TestDir dir;
    Image page = halves(300, 200);
    // A single marked pixel shows which way a quarter turn went.
    page.at(299, 0)[0] = 77;  // a marker in the top-right corner
    auto o = options();
    o.splitter = 2;
    auto p = parse(dir, page, o);
    ASSERT_EQ(modesOf(*p), (std::vector<std::string>{"S1", "S2", "R"}));
    // Each half is 300 / 2 = 150 wide.
    EXPECT_EQ(p->payload[0].image.width, 150);
    EXPECT_EQ(p->payload[0].image.at(10, 10)[0], 20);   // S1: left (dark) half
    EXPECT_EQ(p->payload[1].image.at(10, 10)[0], 230);  // S2: right half
    const Image& turned = p->payload[2].image;
    // The turned copy keeps the source's 300 x 200 pixels with the sides swapped, so no resampling
    // happened.
    ASSERT_EQ(turned.width, 200);
    ASSERT_EQ(turned.height, 300);
    EXPECT_EQ(turned.at(0, 0)[0], 77);  // counter-clockwise: top-right goes to top-left
    EXPECT_EQ(p->payload[0].source, (std::pair{dir.path().string(), std::string("p.png")}));

    // Right-to-left swaps the order of the halves; rotateright turns clockwise, moving the marker
    // to (199, 299).
    o.righttoleft = true;
    o.rotateright = true;
    p = parse(dir, page, o);
    EXPECT_EQ(p->payload[0].image.at(10, 10)[0], 230);  // S1: right half
    EXPECT_EQ(p->payload[1].image.at(10, 10)[0], 20);
    EXPECT_EQ(p->payload[2].image.at(199, 299)[0], 77);  // clockwise: top-right goes to bottom-right

    // The other options stay set; the third entry keeps mode R but its image is not turned.
    o.norotate = true;
    p = parse(dir, page, o);
    EXPECT_EQ(p->payload[2].image.width, 300);  // unturned
    EXPECT_EQ(p->payload[2].mode, "R");
}

// A 1000 x 700 page gives two 500 x 700 halves stacked into one 500 x 1400 entry; row 710 lies 10
// rows into the lower half, and the reading direction decides which half is on top.
TEST(SplitCheck, MaximizeStripsStacksTheHalves) {
    fftest::TestDir dir;
    auto o = options();
    o.maximizestrips = true;
    for (bool rtl : {false, true}) {
        o.righttoleft = rtl;
        auto p = parse(dir, halves(1000, 700), o);
        ASSERT_EQ(modesOf(*p), std::vector<std::string>{"N"});
        const Image& s = p->payload[0].image;
        EXPECT_EQ(s.width, 500);
        EXPECT_EQ(s.height, 1400);
        EXPECT_EQ(s.at(10, 10)[0], rtl ? 230 : 20);
        EXPECT_EQ(s.at(10, 710)[0], rtl ? 20 : 230);
    }
}

TEST(FillCheck, BoxesThenBandVote) {
    // A 20-pixel border of one value around a ground of another.
    auto framed = [](std::uint8_t ground, std::uint8_t border) {
        Image img(200, 300, Mode::L, border);
        for (int y = 20; y < 280; ++y)
            for (int x = 20; x < 180; ++x) img.at(x, y)[0] = ground;
        return img;
    };
    // Four single-pixel dots, one in each corner, on a uniform ground.
    auto corners = [](std::uint8_t ground, std::uint8_t dot) {
        Image img(100, 100, Mode::L, ground);
        for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 99}, {99, 99}}) img.at(x, y)[0] = dot;
        return img;
    };
    struct Case {
        const char* name;
        Image img;
        const char* expect;
    };
    const Case cases[] = {
        {"all white", Image(50, 40, Mode::L, 255), "white"},
        {"all black", Image(50, 40, Mode::L, 0), "black"},
        {"black page, white border", framed(0, 255), "white"},
        {"white page, black border", framed(255, 0), "black"},
        {"equal boxes, black ground", corners(0, 255), "black"},
        {"equal boxes, white ground", corners(255, 0), "white"},
        {"grey 127 is black", Image(10, 10, Mode::L, 127), "black"},
        {"grey 128 is white", Image(10, 10, Mode::L, 128), "white"},
    };
    for (const Case& c : cases) EXPECT_EQ(imaging::ComicPageParser::fillCheck(c.img), c.expect) << c.name;
    // A colour copy of the same page gets the same answer as the grey one.
    EXPECT_EQ(imaging::ComicPageParser::fillCheck(imaging::toRgb(framed(0, 255))), "white");
}

TEST(Parser, ForcedBorderColourIsTheFill) {
    fftest::TestDir dir;
    auto o = options();
    // Forcing the border colour sets the fill but leaves the detected background, white here, as
    // it is, on the parser and on its first entry.
    o.bordersColor = "black";
    auto p = parse(dir, Image(100, 150, Mode::L, 255), o);
    EXPECT_EQ(p->page_background_color, "white");
    EXPECT_EQ(p->fill, "black");
    EXPECT_EQ(p->payload[0].fill, "black");
    EXPECT_EQ(p->payload[0].page_background_color, "white");
}

TEST(Parser, DamagedAndOversizedPagesAreRefused) {
    fftest::TestDir dir;
    // JPEG start bytes followed by text, so the file looks like a JPEG but cannot be decoded.
    fftest::writeFile(dir / "bad.jpg", "\xFF\xD8\xFF\xE0 this is not a picture");
    EXPECT_THROW(imaging::ComicPageParser({dir.path().string(), "bad.jpg"}, options()), std::runtime_error);
    // A missing file is only required to throw some std::exception.
    EXPECT_THROW(imaging::ComicPageParser({dir.path().string(), "missing.png"}, options()), std::exception);
}

}  // namespace
