/*
 * Unit tests for the comic page pipeline: colour detection and histogram trimming, gamma, contrast
 * and levelling, resize planning per profile and format, saving with split parts, name markers,
 * flags and codec choice, and the whole per-file task with its errors and stop requests. Most
 * tests build options with options(), wrap a synthetic Image in a ComicPage through page(), run
 * one processing step and check pixels, sizes or names. Table-driven tests loop over a local Case
 * array and tag each failure with the case name. Tests that write files work in an fftest::TestDir
 * and decode the output back to check its mode, size or PNG header.
 */
#include <gtest/gtest.h>

#include "imaging/codec.h"
#include "imaging/comic_page.h"
#include "imaging/file_processing.h"
#include "imaging/ops.h"
#include "model/profiles.h"
#include "support/test_env.h"

namespace {

using imaging::Image;
using imaging::Mode;
namespace fs = std::filesystem;

// Builds options for a named profile and output format. The lookup result is dereferenced without
// a check, so only profiles known to model::ProfileData may be passed. Other fields keep their
// defaults, and each test then tweaks the few it needs.
model::ConversionOptions options(const std::string& profile = "KV", const std::string& format = "EPUB") {
    model::ConversionOptions o;
    o.profile = profile;
    o.profileData = *model::ProfileData::lookup(profile);
    o.format = format;
    o.jpegquality = 85;
    return o;
}

// Wraps an image in a ComicPage named p001.png inside folder. The default folder does not exist,
// so only tests that never save may keep it.
imaging::ComicPage page(const model::ConversionOptions& o, Image img, const std::string& mode = "N",
                        const std::string& folder = "/nonexistent", const std::string& fill = "white") {
    return imaging::ComicPage(o, mode, {folder, "p001.png"}, std::move(img), "white", fill);
}

// An RGB page of one colour with optional odd pixels.
Image rgb(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Image img(w, h, Mode::RGB);
    // Writes the three channel bytes of each interleaved pixel in turn.
    for (std::size_t i = 0; i < img.data.size(); i += 3) img.data[i] = r, img.data[i + 1] = g, img.data[i + 2] = b;
    return img;
}

TEST(ComicPageColour, DetectionPasses) {
    const auto o = options();
    auto forced = options();
    forced.forcecolor = true;
    auto webtoon = options();
    webtoon.webtoon = true;

    // A pixel whose Cr is at most 128 - 22 on an otherwise neutral page.
    Image ycc(1, 1, Mode::RGB);
    // These bytes are Y 128, Cb 128 and Cr 105. Converted to RGB, they give a near-grey pixel that
    // is copied over the first pixel of a mid-grey page.
    ycc.data = {128, 128, 105};
    Image cr106 = rgb(200, 100, 128, 128, 128);
    std::copy_n(imaging::yCbCrToRgb(ycc).data.begin(), 3, cr106.data.begin());
    imaging::Histogram cb, cr;
    imaging::chromaHistograms(cr106, cb, cr);
    // Rounding in the YCbCr to RGB to YCbCr round trip can land the pixel in bin 105 or 106. The
    // guard accepts either bin before the cases depend on it.
    ASSERT_GT(cr[105] + cr[106], 0u);

    // Chroma everywhere within 125..131: spreads below 7.
    Image faint = rgb(100, 100, 128, 128, 128);
    // Raising red to 132 on every seventh pixel moves Cr only slightly, so the page still has too
    // little chroma spread to count as colour.
    for (int i = 0; i < 100 * 100; i += 7) faint.data[3 * i] = 132;  // Cr about 130

    Image redOnWhite = rgb(50, 50, 255, 255, 255);
    // Only the first row of 50 pixels turns pure red and the rest stays white, so the page has a
    // real chroma spread.
    for (int i = 0; i < 50; ++i) redOnWhite.data[3 * i + 1] = redOnWhite.data[3 * i + 2] = 0;

    // color is what detection concludes and output is whether the page will be saved in colour.
    // The cases expect output only with forcecolor, and expect webtoon mode to treat any RGB
    // source as colour.
    struct Case {
        const char* name;
        const model::ConversionOptions* opt;
        Image img;
        bool color, output;
    };
    const Case cases[] = {
        {"grey source", &o, Image(50, 50, Mode::L, 90), false, false},
        {"grey source with forcecolor", &forced, Image(50, 50, Mode::L, 90), false, false},
        {"neutral RGB", &o, rgb(50, 50, 90, 90, 90), false, false},
        {"faint chroma", &o, faint, false, false},
        {"one Cr 106 pixel", &o, cr106, true, false},
        {"one Cr 106 pixel, forcecolor", &forced, cr106, true, true},
        {"red drawing on white", &o, redOnWhite, true, false},
        // A page of one flat colour has no chroma spread at all, which the first pass reads as grey.
        {"flat red page", &o, rgb(20, 20, 255, 0, 0), false, false},
        {"webtoon RGB", &webtoon, rgb(50, 50, 90, 90, 90), true, false},
        {"webtoon grey", &webtoon, Image(50, 50, Mode::L, 90), false, false},
    };
    // Each case builds a fresh page and checks its flags straight away, so detection has already
    // run when the page is constructed.
    for (const Case& c : cases) {
        auto p = page(*c.opt, c.img);
        EXPECT_EQ(p.color, c.color) << c.name;
        EXPECT_EQ(p.colorOutput, c.output) << c.name;
    }
}

TEST(ComicPageColour, HistogramTrimming) {
    imaging::Histogram cb{}, cr{};
    // Cutoffs are percentages of the pixel count. With 0.2 % of 1000, which is 2, each end loses 2
    // pixels: the lone ones at 10 and 250, plus one each from the 998 at 128, leaving 996.
    cb[10] = 1, cb[128] = 998, cb[250] = 1;
    cr[128] = 1000;
    auto a = cb, b = cr;
    imaging::ComicPage::histograms_cutoff(a, b, {0, 0});
    EXPECT_EQ(a, cb);
    imaging::ComicPage::histograms_cutoff(a, b, {0.2, 0.2});  // 2 pixels from each end
    EXPECT_EQ(a[10], 0u);
    EXPECT_EQ(a[250], 0u);
    EXPECT_EQ(a[128], 996u);
    // The cr histogram is trimmed by the same fraction, 2 from each end of its single bin of 1000.
    EXPECT_EQ(b[128], 996u);
}

TEST(ComicPageTones, GammaContrastAndLevels) {
    auto o = options();
    o.gamma = 2.0;
    Image ramp(256, 1, Mode::L);
    for (int i = 0; i < 256; ++i) ramp.data[i] = static_cast<std::uint8_t>(i);
    auto p = page(o, ramp);
    // With gamma 2.0, input 128 maps to 255 * (128/255)^2, about 64.25, which gives the expected
    // 64. The endpoint 255 stays fixed.
    p.gammaCorrectImage();
    EXPECT_EQ(p.image.data[128], 64);
    EXPECT_EQ(p.image.data[255], 255);

    auto auto0 = options();  // gamma 0.0: the profile's 1.0, nothing changes
    auto q = page(auto0, ramp);
    q.gammaCorrectImage();
    EXPECT_EQ(q.image.data, ramp.data);

    // Contrast: a range of 160 is stretched to 0..255, one of 158 is left alone.
    for (int range : {158, 159, 160}) {
        // Each ramp runs from 50 to 50 + range with one pixel per value, so its spread is exactly
        // range.
        Image g(range + 1, 1, Mode::L);
        for (int i = 0; i <= range; ++i) g.data[i] = static_cast<std::uint8_t>(50 + i);
        const auto defaults = options();  // a page keeps a reference to its options
        auto c = page(defaults, g);
        c.autocontrastImage();
        auto [lo, hi] = imaging::extrema(c.image);
        // The threshold lies between 158 and 159: a spread of 158 is left untouched, while 159 and
        // 160 are stretched so their extremes reach 0 and 255.
        if (range < 159) {
            EXPECT_EQ(c.image.data, g.data) << range;
        } else {
            EXPECT_EQ(lo, 0) << range;
            EXPECT_EQ(hi, 255) << range;
        }
    }
    // One table for every channel: a colour page with colorautocontrast keeps its hue order.
    auto cac = options();
    cac.colorautocontrast = true;
    Image col = rgb(10, 1, 200, 230, 255);
    // The first pixel is made the darkest at 10 in every channel. One shared table then maps 10 to
    // 0, keeps the other pixels' blue 255 at 255 and keeps red below green.
    col.data[0] = 10, col.data[1] = 10, col.data[2] = 10;  // darkest
    auto cp = page(cac, col);
    // The checks below only mean something if detection read this page as colour.
    ASSERT_TRUE(cp.color);
    cp.autocontrastImage();
    EXPECT_EQ(cp.image.at(1, 0)[2], 255);
    EXPECT_LT(cp.image.at(1, 0)[0], cp.image.at(1, 0)[1]);
    const auto defaults = options();
    auto plain = page(defaults, col);  // colour without colorautocontrast: untouched
    plain.autocontrastImage();
    EXPECT_EQ(plain.image.data, col.data);

    // Levelling: the most common value in 0..63 becomes the black point.
    auto lv = options();
    lv.autolevel = true;
    // Values in 0..63 are 30 (30 pixels) and 5 (10 pixels), so 30 is the most common and becomes
    // the black point. The 200s are then stretched to 255.
    Image dark(100, 1, Mode::L, 200);
    for (int i = 0; i < 30; ++i) dark.data[i] = 30;
    for (int i = 30; i < 40; ++i) dark.data[i] = 5;
    auto l = page(lv, dark);
    l.autocontrastImage();
    EXPECT_EQ(l.image.data[35], 0);  // 5 was raised to 30, then 30 stretched to 0
    EXPECT_EQ(l.image.data[0], 0);
    EXPECT_EQ(l.image.data[99], 255);
}

TEST(ComicPageResize, Rules) {
    struct Case {
        const char* name;
        std::string profile, format;
        int w, h;
        std::string marker;
        void (*tweak)(model::ConversionOptions&);
        imaging::ResizePlan::Kind kind;
        int outW, outH;
        imaging::Filter filter;
    };
    using K = imaging::ResizePlan::Kind;
    auto none = [](model::ConversionOptions&) {};
    // Worked sizes against the 1072x1448 KV box. A 500x700 page upscaled by min(2.144, 2.069)
    // gives 1034x1448. For 2000x2702, 1.351 against 1.3507 fits exactly. For KDX, 1.25 against
    // 1000/824 lies within 0.045. A square contains to 1072x1072. A 3000x2000 spread limited to
    // 2144 wide is 1429 high, and a 2000x3000 page is 965 wide. Bicubic is expected when the image
    // is kept or enlarged, Lanczos when it shrinks.
    const Case cases[] = {
        {"small page left alone", "KV", "EPUB", 500, 700, "-ozm-x", none, K::Keep, 500, 700,
         imaging::Filter::Bicubic},
        {"upscale contains with bicubic", "KV", "EPUB", 500, 700, "-ozm-x", [](auto& o) { o.upscale = true; },
         K::Contain, 1034, 1448, imaging::Filter::Bicubic},
        {"ratio within 0.015 is fitted", "KV", "EPUB", 2000, 2702, "-ozm-x", none, K::Fit, 1072, 1448,
         imaging::Filter::Lanczos},
        {"KDX fits within 0.045", "KDX", "EPUB", 2000, 2500, "-ozm-x", none, K::Fit, 824, 1000,
         imaging::Filter::Lanczos},
        {"CBZ pads", "KV", "CBZ", 2000, 2000, "-ozm-x", none, K::Pad, 1072, 1448, imaging::Filter::Lanczos},
        {"PDF pads", "KV", "PDF", 2000, 2000, "-ozm-x", none, K::Pad, 1072, 1448, imaging::Filter::Lanczos},
        {"CBZ with white_borders contains", "KV", "CBZ", 2000, 2000, "-ozm-x",
         [](auto& o) { o.white_borders = true; }, K::Contain, 1072, 1072, imaging::Filter::Lanczos},
        {"EPUB contains", "KV", "EPUB", 2000, 2000, "-ozm-x", none, K::Contain, 1072, 1072,
         imaging::Filter::Lanczos},
        {"stretch", "KV", "EPUB", 500, 700, "-ozm-x", [](auto& o) { o.stretch = true; }, K::Stretch, 1072,
         1448, imaging::Filter::Bicubic},
        {"unturned spread within 2W x H", "KV", "EPUB", 2000, 1400, "-ozm-d",
         [](auto& o) { o.norotate = true; }, K::Keep, 2000, 1400, imaging::Filter::Bicubic},
        {"unturned spread too high", "KV", "EPUB", 3000, 2000, "-ozm-a", [](auto& o) { o.norotate = true; },
         K::Contain, 2144, 1429, imaging::Filter::Lanczos},
        {"unturned spread on AZW3", "KV", "EPUB", 2400, 1600, "-ozm-d",
         [](auto& o) { o.norotate = true, o.kindle_azw3 = true; }, K::Contain, 1920, 1280,
         imaging::Filter::Lanczos},
        {"turned spread is an ordinary page", "KV", "EPUB", 2000, 3000, "-ozm-d", none, K::Contain, 965, 1448,
         imaging::Filter::Lanczos},
        {"KFX close ratio, larger: fit", "KV", "EPUB", 2000, 2700, "-ozm-x",
         [](auto& o) {
             // KFX uses its own resolution instead of the profile's. Here 2700/2000 is 1.35,
             // matching 1350/1000, and the larger source is fitted.
             o.kfx = true, o.kfx_resolution = std::pair{1000, 1350};
         },
         K::Fit, 1000, 1350, imaging::Filter::Lanczos},
        {"KFX close ratio, smaller: pad", "KV", "EPUB", 800, 1080, "-ozm-x",
         [](auto& o) {
             // The same ratio from a smaller source is padded to the KFX size rather than fitted.
             o.kfx = true, o.kfx_resolution = std::pair{1200, 1620};
         },
         K::Pad, 1200, 1620, imaging::Filter::Bicubic},
        {"KFX other ratio: pad", "KV", "EPUB", 2000, 2000, "-ozm-x",
         [](auto& o) {
             // A square source does not match the KFX ratio, so it is padded.
             o.kfx = true, o.kfx_resolution = std::pair{1000, 1350};
         },
         K::Pad, 1000, 1350, imaging::Filter::Lanczos},
    };
    // Each case tweaks fresh options, derives the target box from them with targetSize and plans
    // the given source size and marker against it.
    for (const Case& c : cases) {
        auto o = options(c.profile, c.format);
        c.tweak(o);
        auto p = imaging::planResize(o, imaging::targetSize(o), c.marker, c.w, c.h);
        EXPECT_EQ(p.kind, c.kind) << c.name;
        EXPECT_EQ(p.outWidth, c.outW) << c.name;
        EXPECT_EQ(p.outHeight, c.outH) << c.name;
        EXPECT_EQ(p.filter, c.filter) << c.name;
    }
}

TEST(ComicPageResize, HqTargetAndPaddingColour) {
    auto o = options();
    o.hq = true;
    // hq scales the KV box by 1.5, so 1072x1448 becomes 1608x2172.
    EXPECT_EQ(imaging::targetSize(o), std::make_pair(1608, 2172));

    auto cbz = options("KV", "CBZ");
    auto p = page(cbz, Image(2000, 2000, Mode::L, 128), "N", "/nonexistent", "black");
    // The 2000x2000 page shrinks to 1072x1072 and, on CBZ, is padded to 1072x1448. That leaves 188
    // rows of fill above and below, so (500,0) lies in the padding and (500,724) at the page
    // centre.
    p.resizeImage();
    ASSERT_EQ(p.image.width, 1072);
    ASSERT_EQ(p.image.height, 1448);
    EXPECT_EQ(p.image.at(500, 0)[0], 0);     // padding in the fill colour
    EXPECT_EQ(p.image.at(500, 724)[0], 128);  // the page itself
}

// Returns the whole file and fills in the bit depth and colour type from the IHDR chunk. These sit
// at bytes 24 and 25, after the 8-byte signature and the chunk's length, type, width and height.
std::string pngIhdr(const fs::path& f, int& depth, int& type) {
    std::string png = fftest::readFile(f);
    depth = static_cast<unsigned char>(png[24]);
    type = static_cast<unsigned char>(png[25]);
    return png;
}

TEST(ComicPageSave, ScribePartsMarkersFlagsAndSourceDeletion) {
    fftest::TestDir dir;
    auto o = options("KS");
    o.kindle_scribe_azw3 = true;
    fftest::writeFile(dir / "p001.png", "source");
    // A 1920x2560 mode R page on KS with kindle_scribe_azw3 is expected to be saved as two parts,
    // 1920 and 640 rows high, which add back up to 2560.
    auto tall = imaging::ComicPage(o, "R", {dir.path().string(), "p001.png"}, Image(1920, 2560, Mode::L, 200),
                                   "white", "black");
    auto [name, flags] = tall.saveToDir();
    EXPECT_EQ(name, "p001-ozm-d-above.jpg");
    // These flags go with mode R and the black fill. The later pages, with white fill and no
    // turning, get none.
    EXPECT_EQ(flags, (std::vector<std::string>{"Rotated", "BlackBackground"}));
    EXPECT_EQ(imaging::decodeFile(dir / "p001-ozm-d-above.jpg").image.height, 1920);
    EXPECT_EQ(imaging::decodeFile(dir / "p001-ozm-d-below.jpg").image.height, 640);
    // A successful save deletes the source file from the folder.
    EXPECT_FALSE(fs::exists(dir / "p001.png"));

    // At 1800 rows, the page stays a single whole part.
    auto whole = imaging::ComicPage(o, "S1", {dir.path().string(), "p002.png"},
                                    Image(1920, 1800, Mode::L, 200), "white", "white");
    EXPECT_EQ(whole.saveToDir(), (std::pair<std::string, std::vector<std::string>>{"p002-ozm-b-whole.jpg", {}}));

    auto first = options();
    first.rotatefirst = true;
    // With norotate, the R page is not turned and gets marker a, and S2 gets c, as S1 got b above.
    first.norotate = true;
    auto r = imaging::ComicPage(first, "R", {dir.path().string(), "p003.png"}, Image(30, 20, Mode::L, 200),
                                "white", "white");
    EXPECT_EQ(r.saveToDir(), (std::pair<std::string, std::vector<std::string>>{"p003-ozm-a.jpg", {}}));  // not turned
    auto s2 = imaging::ComicPage(first, "S2", {dir.path().string(), "p004.png"}, Image(30, 20, Mode::L, 200),
                                 "white", "white");
    EXPECT_EQ(s2.saveToDir().first, "p004-ozm-c.jpg");
}

TEST(ComicPageSave, FormatTable) {
    fftest::TestDir dir;
    struct Case {
        const char* name;
        void (*tweak)(model::ConversionOptions&);
        Image img;
        bool colourOutput;
        std::string ext;
        Mode decodedMode;
    };
    auto none = [](model::ConversionOptions&) {};
    Image grey(40, 30, Mode::L, 100);
    Image colour(40, 30, Mode::RGB, 100);
    // Changing one channel of the first pixel is enough to make the otherwise neutral page colour.
    colour.data[0] = 255;
    const Case cases[] = {
        {"grey JPEG is one channel", none, grey, false, ".jpg", Mode::L},
        {"colour JPEG", none, colour, true, ".jpg", Mode::RGB},
        {"lossy WebP", [](auto& o) { o.webp_output = true; }, grey, false, ".webp", Mode::RGB},
        {"forcepng", [](auto& o) { o.forcepng = true; }, grey, false, ".png", Mode::L},
        {"forcepng colour page stays JPEG", [](auto& o) { o.forcepng = true; }, colour, true, ".jpg", Mode::RGB},
        {"forcepng colour with force_png_rgb", [](auto& o) { o.forcepng = true, o.force_png_rgb = true; }, colour, true, ".png",
         Mode::RGB},
        {"forcepng on AZW3 is GIF", [](auto& o) { o.forcepng = true, o.kindle_azw3 = true; }, grey, false, ".gif", Mode::P},
        {"forcepng with WebP is lossless WebP", [](auto& o) { o.forcepng = true, o.webp_output = true; }, grey, false, ".webp",
         Mode::RGB},
    };
    int n = 0;
    for (const Case& c : cases) {
        auto o = options();
        // forcecolor follows the case, so colour output matches colourOutput before any codec
        // tweak is applied.
        o.forcecolor = c.colourOutput;
        c.tweak(o);
        auto p = page(o, c.img, "N", dir.path().string());
        ASSERT_EQ(p.colorOutput, c.colourOutput) << c.name;
        std::string target = (dir / ("t" + std::to_string(n++))).string();
        // save_with_codec appends the extension it chose to the target path and returns the full
        // name.
        std::string written = p.save_with_codec(p.image, target);
        EXPECT_EQ(written, target + c.ext) << c.name;
        // WebP outputs decode as RGB even from a grey page, and the AZW3 GIF decodes as a palette
        // image.
        EXPECT_EQ(imaging::decodeFile(written).image.mode, c.decodedMode) << c.name;
    }
}

TEST(ComicPageSave, UnwritableFolderIsASaveError) {
    const auto defaults = options();
    auto p = page(defaults, Image(10, 10, Mode::L, 1), "N", "/nonexistent/folder");
    try {
        p.saveToDir();
        FAIL();
    } catch (const std::runtime_error& e) {
        // rfind at position 0 checks that the message starts with the prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot save image. ", 0), 0u) << e.what();
    }
}

// The whole per-file task on small files.
imaging::FileResult runTask(const fftest::TestDir& dir, const std::string& file,
                            const model::ConversionOptions& o) {
    // The task receives the options through a shared pointer, so the test hands over its own copy.
    return imaging::imgFileProcessing(
        {file, dir.path().string(), std::make_shared<const model::ConversionOptions>(o)});
}

TEST(FileProcessing, ForcePngPaletteDepthsAndLegacyGrey) {
    fftest::TestDir dir;
    Image ramp(600, 670, Mode::L);
    for (int y = 0; y < ramp.height; ++y)
        for (int x = 0; x < ramp.width; ++x) ramp.at(x, y)[0] = static_cast<std::uint8_t>(x * 255 / 599);
    struct Case {
        const char* name;
        std::string profile, format;
        bool pnglegacy;
        int depth, type;  // PNG bit depth and colour type (3 palette, 0 grey)
        std::size_t greys;
    };
    // PDF and KDX CBZ are expected to stay 8-bit grey. The others become a palette sized to the
    // level count: 4 levels in 2 bits, 15 or 16 in 4.
    const Case cases[] = {
        {"K1 CBZ: 4 greys, 2-bit palette", "K1", "CBZ", false, 2, 3, 4},
        {"K1 CBZ pnglegacy: 8-bit grey of the same 4 values", "K1", "CBZ", true, 8, 0, 4},
        {"K2: 15 greys, 4-bit palette", "K2", "EPUB", false, 4, 3, 15},
        {"KV: 16 greys, 4-bit palette", "KV", "EPUB", false, 4, 3, 16},
        {"PDF: 8-bit grey", "KV", "PDF", false, 8, 0, 16},
        {"KDX CBZ: 8-bit grey", "KDX", "CBZ", false, 8, 0, 16},
    };
    for (const Case& c : cases) {
        auto o = options(c.profile, c.format);
        o.forcepng = true;
        o.pnglegacy = c.pnglegacy;
        // The source is rewritten every round because a successful task deletes it.
        fftest::writeFile(dir / "a.png", imaging::encodePng(ramp));
        auto r = runTask(dir, "a.png", o);
        ASSERT_FALSE(r.error) << r.error->message;
        ASSERT_EQ(r.pages.size(), 1u);
        EXPECT_EQ(r.pages[0].first, "a-ozm-x.png");
        int depth = 0, type = 0;
        pngIhdr(dir / "a-ozm-x.png", depth, type);
        EXPECT_EQ(depth, c.depth) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        auto h = imaging::histogram(imaging::toGrey(imaging::decodeFile(dir / "a-ozm-x.png").image));
        std::size_t used = 0;
        // Counts the grey levels that occur at least once.
        for (auto v : h) used += v > 0;
        EXPECT_EQ(used, c.greys) << c.name;
        if (c.profile == "K1") {
            // K1's four levels are expected to be spread evenly: 0, 85, 170 and 255.
            EXPECT_TRUE(h[85] > 0 && h[170] > 0 && h[0] > 0 && h[255] > 0) << c.name;
        }
        // Removes the output so the next case starts with only its new source in the folder.
        fs::remove(dir / "a-ozm-x.png");
    }
}

TEST(FileProcessing, SpreadGivesPagesInOrderAndDeletesTheSource) {
    fftest::TestDir dir;
    auto o = options("KV", "CBZ");
    // With splitter 2, the spread is expected to give both halves and then the whole spread
    // turned, in that order.
    o.splitter = 2;
    fftest::writeFile(dir / "s.jpg", imaging::encodeJpeg(Image(3000, 2000, Mode::L, 180)));
    auto r = runTask(dir, "s.jpg", o);
    ASSERT_FALSE(r.error) << r.error->message;
    ASSERT_EQ(r.pages.size(), 3u);
    EXPECT_EQ(r.pages[0].first, "s-ozm-b.jpg");
    EXPECT_EQ(r.pages[1].first, "s-ozm-c.jpg");
    EXPECT_EQ(r.pages[2].first, "s-ozm-d.jpg");
    EXPECT_EQ(r.pages[2].second, std::vector<std::string>{"Rotated"});
    EXPECT_FALSE(fs::exists(dir / "s.jpg"));
    for (auto& [name, flags] : r.pages) {
        auto img = imaging::decodeFile(dir / name).image;
        // CBZ pads every page to the full 1072x1448 box, and a grey source stays single-channel.
        EXPECT_EQ(img.width, 1072) << name;
        EXPECT_EQ(img.height, 1448) << name;
        EXPECT_EQ(img.mode, Mode::L) << name;
    }
}

TEST(FileProcessing, ErrorsNameThePageAndStopRequestsEndTheTask) {
    fftest::TestDir dir;
    // The file begins with JPEG markers but the rest is junk, so decoding fails.
    fftest::writeFile(dir / "0003.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'x'));
    auto r = runTask(dir, "0003.jpg", options());
    ASSERT_TRUE(r.error);
    // The error message quotes the failing file's name.
    EXPECT_NE(r.error->message.find("\"0003.jpg\""), std::string::npos) << r.error->message;
    EXPECT_TRUE(r.pages.empty());
    EXPECT_TRUE(fs::exists(dir / "0003.jpg"));  // the source is untouched

    fftest::writeFile(dir / "ok.png", imaging::encodePng(Image(20, 20, Mode::L, 3)));
    std::stop_source stop;
    // Stop is requested before the task starts, so it ends with no error and no pages, and the
    // source is left in place.
    stop.request_stop();
    auto s = imaging::imgFileProcessing(
        {"ok.png", dir.path().string(), std::make_shared<const model::ConversionOptions>(options())},
        stop.get_token());
    EXPECT_FALSE(s.error);
    EXPECT_TRUE(s.pages.empty());
    EXPECT_TRUE(fs::exists(dir / "ok.png"));
}

}  // namespace
