// Panels through the per-file task: found after the split or turn, followed through crops and
// the resize onto the saved page, told in the source's own pixels, and cut into panel pages.
#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/codec.h"
#include "imaging/file_processing.h"
#include "imaging/page_geometry.h"
#include "imaging/panel_detection.h"
#include "model/profiles.h"
#include "platform/natural_sort.h"
#include "support/test_env.h"
#include "tools/fixtures/panel_pages.h"

namespace {

namespace fs = std::filesystem;
using imaging::Box;
using fftest::panels::Kind;

model::ConversionOptions options(const std::string& profile, const std::string& format) {
    model::ConversionOptions o;
    o.profile = profile;
    o.profileData = *model::ProfileData::lookup(profile);
    o.format = format;
    o.jpegquality = 85;
    o.detect_panels = true;
    return o;
}

Box box(const model::PixelBox& b) { return {b[0], b[1], b[2], b[3]}; }

double iou(const Box& a, const Box& b) {
    const double w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const double h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    if (w <= 0 || h <= 0) return 0;
    return w * h / (double(a.width()) * a.height() + double(b.width()) * b.height() - w * h);
}

double bestIou(const Box& b, const std::vector<Box>& among) {
    double best = 0;
    for (const Box& o : among) best = std::max(best, iou(b, o));
    return best;
}

// Whether each edge of a box on a grey page lies within two pixels of a dark line that
// runs along most of it.
bool onFrameLines(const imaging::Image& page, const Box& b) {
    auto darkShare = [&](bool row, int at) {
        const int from = row ? b.left + b.width() / 10 : b.top + b.height() / 10;
        const int to = row ? b.right - b.width() / 10 : b.bottom - b.height() / 10;
        int dark = 0;
        for (int i = from; i < to; ++i) dark += (row ? page.at(i, at) : page.at(at, i))[0] < 140;
        return double(dark) / std::max(1, to - from);
    };
    auto lined = [&](bool row, int edge, int limit) {
        for (int at = std::max(0, edge - 2); at <= std::min(limit - 1, edge + 2); ++at)
            if (darkShare(row, at) >= 0.5) return true;
        return false;
    };
    return lined(true, b.top, page.height) && lined(true, b.bottom - 1, page.height) && lined(false, b.left, page.width) &&
           lined(false, b.right - 1, page.width);
}

imaging::FileResult run(const fftest::TestDir& dir, const imaging::Image& page, const model::ConversionOptions& o) {
    fftest::writeFile(dir / "p.png", imaging::encodePng(page, {.optimize = false}));
    return imaging::imgFileProcessing({"p.png", dir.path().string(), std::make_shared<const model::ConversionOptions>(o)});
}

}  // namespace

// Every saved page lists its panels twice: `source_box` lands on the drawn panels of the
// source, and `box` on the panels found again on the saved image, whatever split, turn,
// crop and resize lay between.
TEST(PanelTrace, BoxesLandOnTheSourceAndOnTheSavedPage) {
    struct Case {
        const char* name;
        Kind kind;
        int width;
        std::string profile, format;
        void (*tweak)(model::ConversionOptions&);
        std::size_t pages;
        bool fitScreen = false;  // a screen of nearly the page's shape: the page is fitted
        // The page keeps too little of its gutters to find its panels again: each box's edges
        // must lie on the panels' frame lines instead.
        bool onFrames = false;
    };
    const Case cases[] = {
        {"kept, shrunk by contain", Kind::IrregularRows, 1500, "KV", "EPUB", [](model::ConversionOptions&) {}, 1},
        {"kept, padded for CBZ", Kind::Borderless, 1300, "KPW5", "CBZ", [](model::ConversionOptions&) {}, 1},
        {"kept, fitted", Kind::FramedGrid, 1072, "KV", "EPUB", [](model::ConversionOptions&) {}, 1, true},
        {"stretched", Kind::Balloons, 900, "KV", "CBZ", [](model::ConversionOptions& o) { o.stretch = true; }, 1},
        {"margins and page number cropped", Kind::Textured, 1200, "KPW5", "CBZ",
         [](model::ConversionOptions& o) { o.cropping = 2; }, 1},
        {"gutters cropped", Kind::IrregularRows, 1200, "KPW5", "EPUB",
         [](model::ConversionOptions& o) { o.interpanelcrop = 2; }, 1, false, true},
        {"black page, margins cropped", Kind::BlackBleed, 1100, "KV", "CBZ",
         [](model::ConversionOptions& o) { o.cropping = 1; }, 1},
        {"spread split and turned", Kind::Spread, 800, "KV", "CBZ", [](model::ConversionOptions& o) { o.splitter = 2; }, 3},
        {"spread split, manga", Kind::Spread, 800, "KV", "CBZ",
         [](model::ConversionOptions& o) {
             o.splitter = 0;
             o.righttoleft = true;
         },
         2},
        {"spread turned clockwise", Kind::Spread, 800, "KV", "EPUB",
         [](model::ConversionOptions& o) { o.rotateright = true; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fftest::TestDir dir;
        auto o = options(c.profile, c.format);
        c.tweak(o);
        const auto page = fftest::panels::makePage(c.kind, 77, c.width);
        if (c.fitScreen) o.profileData.resolution = {800, static_cast<int>(800.0 * page.image.height / page.image.width) + 8};
        const auto r = run(dir, page.image, o);
        ASSERT_FALSE(r.error) << r.error->message;
        ASSERT_EQ(r.pages.size(), c.pages);
        // The halves of a split spread each list their part of a panel across the binding.
        std::vector<Box> drawn = page.panels;
        const int half = page.image.width / 2;
        for (const Box& b : page.panels)
            if (b.left < half && b.right > half)
                drawn.insert(drawn.end(), {{b.left, b.top, half, b.bottom}, {half, b.top, b.right, b.bottom}});
        std::size_t listed = 0;
        for (std::size_t i = 0; i < r.pages.size(); ++i) {
            const auto& d = r.decisions[i];
            const imaging::Image saved = imaging::decodeFile(dir / r.pages[i].first).image;
            const std::vector<Box> again = imaging::findPanels(saved).panels;
            for (const auto& p : d.panels) {
                EXPECT_GE(bestIou(box(p.source_box), drawn), 0.9) << r.pages[i].first;
                if (c.onFrames)
                    EXPECT_TRUE(onFrameLines(saved, box(p.box))) << r.pages[i].first;
                else
                    EXPECT_GE(bestIou(box(p.box), again), 0.85) << r.pages[i].first;
                EXPECT_LE(p.box[2], saved.width);
                EXPECT_LE(p.box[3], saved.height);
            }
            listed += d.panels.size();
        }
        // A kept page, or its halves, list every drawn panel (a panel across a split spread's
        // binding is listed by both halves).
        if (c.pages != 3) {
            EXPECT_GE(listed, page.panels.size());
        }
    }
}

// Reading order is decided as the page was printed: a spread turned for the screen lists its
// panels as the upright spread reads them.
TEST(PanelTrace, ATurnedSpreadIsReadUpright) {
    const auto page = fftest::panels::makePage(Kind::Spread, 5, 700);
    for (bool rtl : {false, true}) {
        for (bool clockwise : {false, true}) {
            SCOPED_TRACE(std::string(rtl ? "manga" : "comic") + (clockwise ? ", clockwise" : ", counter-clockwise"));
            fftest::TestDir dir;
            auto o = options("KV", "EPUB");
            o.righttoleft = rtl;
            o.rotateright = clockwise;
            const auto r = run(dir, page.image, o);
            ASSERT_FALSE(r.error) << r.error->message;
            ASSERT_EQ(r.pages.size(), 1u);
            const auto& expected = rtl ? page.rightToLeft : page.leftToRight;
            const auto& listed = r.decisions[0].panels;
            ASSERT_EQ(listed.size(), expected.size());
            for (std::size_t k = 0; k < listed.size(); ++k)
                EXPECT_GE(iou(box(listed[k].source_box), page.panels[expected[k]]), 0.9) << "panel " << k + 1;
        }
    }
}

// With panel pages, a page of k panels is followed by k pages, one per panel in reading
// order, named to sort right after it; each is upright, fits the screen and lists the one
// panel it shows.
TEST(PanelPages, FollowTheirPageInReadingOrder) {
    const auto grid = fftest::panels::makePage(Kind::FramedGrid, 3, 1000);
    const auto spread = fftest::panels::makePage(Kind::Spread, 8, 700);
    struct Case {
        const char* name;
        const fftest::panels::LabelledPage& page;
        void (*tweak)(model::ConversionOptions&);
        std::string firstName;
    };
    const Case cases[] = {
        {"a page", grid, [](model::ConversionOptions&) {}, "p-ozm-x.jpg"},
        {"a manga page", grid, [](model::ConversionOptions& o) { o.righttoleft = true; }, "p-ozm-x.jpg"},
        {"a turned spread", spread, [](model::ConversionOptions&) {}, "p-ozm-d.jpg"},
        {"a spread turned first, PNG", spread,
         [](model::ConversionOptions& o) {
             o.rotatefirst = true;
             o.forcepng = true;
         },
         "p-ozm-a.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fftest::TestDir dir;
        auto o = options("KPW5", "CBZ");
        o.panel_pages = true;
        c.tweak(o);
        const auto r = run(dir, c.page.image, o);
        ASSERT_FALSE(r.error) << r.error->message;
        const auto& order = o.righttoleft ? c.page.rightToLeft : c.page.leftToRight;
        ASSERT_EQ(r.pages.size(), 1 + order.size());
        EXPECT_EQ(r.pages[0].first, c.firstName);
        std::vector<std::string> names;
        for (const auto& [name, flags] : r.pages) names.push_back(name);
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end(), platform::walkSortLess);
        EXPECT_EQ(sorted, names) << "panel pages sort right after their page";
        for (std::size_t k = 1; k < r.pages.size(); ++k) {
            const auto& d = r.decisions[k];
            EXPECT_EQ(d.panelOrdinal, static_cast<int>(k));
            EXPECT_EQ(d.panelOf, c.firstName);
            EXPECT_TRUE(r.pages[k].second.empty()) << "a panel page is upright on white";
            ASSERT_EQ(d.panels.size(), 1u);
            const Box truth = c.page.panels[order[k - 1]];
            EXPECT_GE(iou(box(d.panels[0].source_box), truth), 0.9) << names[k];
            const imaging::Image saved = imaging::decodeFile(dir / names[k]).image;
            EXPECT_EQ(saved.width, 1236) << names[k];
            EXPECT_EQ(saved.height, 1648) << names[k];
            // Upright: the panel's shape, padded, not turned.
            const Box shown = box(d.panels[0].box);
            const double drawn = double(truth.width()) / truth.height(), placed = double(shown.width()) / shown.height();
            EXPECT_NEAR(placed / drawn, 1.0, 0.05) << names[k];
        }
    }
}

// Detection off lists no panels; a page of one panel gets no panel page.
TEST(PanelPages, NoneWithoutDetectionOrWithOnePanel) {
    fftest::TestDir dir;
    auto off = options("KV", "EPUB");
    off.detect_panels = false;
    const auto grid = fftest::panels::makePage(Kind::FramedGrid, 4, 900);
    auto r = run(dir, grid.image, off);
    ASSERT_FALSE(r.error);
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_TRUE(r.decisions[0].panels.empty());

    auto pages = options("KV", "EPUB");
    pages.panel_pages = true;
    imaging::Image splash(900, 1300, imaging::Mode::L, 250);
    for (int y = 60; y < 1240; ++y)
        for (int x = 60; x < 840; ++x) splash.at(x, y)[0] = static_cast<std::uint8_t>(x < 64 || x >= 836 || y < 64 || y >= 1236 ? 10 : 90 + (x * y) % 80);
    r = run(dir, splash, pages);
    ASSERT_FALSE(r.error);
    ASSERT_EQ(r.pages.size(), 1u);
    ASSERT_EQ(r.decisions[0].panels.size(), 1u);
    EXPECT_GE(iou(box(r.decisions[0].panels[0].source_box), {60, 60, 840, 1240}), 0.95);
}

// Boxes between a turned page and its upright source, for both turns, a half and a strip.
TEST(SourcePlacement, BoxesFollowTheirPixels) {
    using imaging::SourcePlacement;
    // A 300 x 200 source with a marked 40 x 20 block at (50, 30).
    imaging::Image source(300, 200, imaging::Mode::L, 0);
    const Box block{50, 30, 90, 50};
    for (int y = block.top; y < block.bottom; ++y)
        for (int x = block.left; x < block.right; ++x) source.at(x, y)[0] = 255;
    auto marked = [](const imaging::Image& img) { return *imaging::boundingBox(img); };
    for (bool clockwise : {false, true}) {
        SourcePlacement p = SourcePlacement::whole(300, 200);
        p.turn = clockwise ? SourcePlacement::Turn::Clockwise : SourcePlacement::Turn::CounterClockwise;
        const imaging::Image turned = imaging::rotate90(source, clockwise);
        EXPECT_EQ(p.turned(block), marked(turned)) << clockwise;
        EXPECT_EQ(p.upright(marked(turned)), block) << clockwise;
        EXPECT_EQ(p.toSource(marked(turned)), block) << clockwise;
    }
    SourcePlacement half = SourcePlacement::whole(300, 200);
    half.pageWidth = 150;
    half.pieces = {{{0, 0, 150, 200}, 150, 0}};
    EXPECT_EQ(half.toSource({10, 10, 20, 20}), (Box{160, 10, 170, 20}));
    SourcePlacement strip = SourcePlacement::whole(300, 200);
    strip.pageWidth = 150;
    strip.pageHeight = 400;
    strip.pieces = {{{0, 0, 150, 200}, 150, 0}, {{0, 200, 150, 400}, 0, 0}};
    EXPECT_EQ(strip.toSource({10, 250, 20, 260}), (Box{10, 50, 20, 60}));
    EXPECT_EQ(strip.toSource({10, 190, 20, 210}), (Box{10, 0, 170, 200})) << "across both pieces: both";
}
