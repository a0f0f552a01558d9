#include "panels/panel_layout.h"

#include <gtest/gtest.h>

#include <random>

namespace panels {
namespace {

TEST(BandGeometry, FollowsTheStripWidth) {
    struct Case {
        int width;
        std::optional<BandGeometry> want;
    };
    const Case cases[] = {
        {800, BandGeometry{40, 10, 5}},
        {80, BandGeometry{4, 2, 1}},  // band 1 is odd: raised to 2
        {160, BandGeometry{8, 2, 1}},
        {240, BandGeometry{12, 4, 2}},  // band 3 raised to 4
        {1072, BandGeometry{53, 14, 7}},
        {79, std::nullopt},  // band 0 could never advance the scan
        {1, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(bandGeometry(c.width), c.want) << "width " << c.width;
}

TEST(PageHeight, ScalesTheScreenToTheStrip) {
    struct Case {
        int screenHeight, screenWidth, stripWidth, want;
    };
    const Case cases[] = {
        {1448, 1072, 800, 1080},                           // int(1448 / 1072 x 800)
        {1448, 1072, 1072, 1448},                          // strip as wide as the screen
        {1448, 1072, 2000, 1448},                          // wider strips are not taller pages
        {1448, 1264, 800, 1080},                           // screens wider than 1072 count as 1072
        {1448, 1264, 1264, 1448}, {1448, 600, 800, 1448},  // narrow screen: its own width is the reference
        {1448, 600, 300, 724},    {1680, 1264, 80, 125},   // int(1680 / 1072 x 80) = int(125.37...)
    };
    for (const Case& c : cases)
        EXPECT_EQ(pageHeight(c.screenHeight, c.screenWidth, c.stripWidth), c.want)
            << c.screenWidth << "x" << c.screenHeight << " strip " << c.stripWidth;
    EXPECT_THROW(pageHeight(1448, 0, 800), std::invalid_argument);
}

TEST(SplitTallPanels, CutsPanelsOverOneAndAHalfPages) {
    struct Case {
        Panel panel;
        std::vector<Panel> want;
    };
    const int P = 1080;
    const Case cases[] = {
        {{0, 1500, 1500}, {{0, 1500, 1500}}},  // at most 1.5 P: kept whole
        {{0, 1620, 1620}, {{0, 1620, 1620}}},  // exactly 1.5 P
        {{0, 1621, 1621}, {{0, 1080, P}, {541, 1621, P}}},
        {{0, 2000, 2000}, {{0, 1080, P}, {920, 2000, P}}},   // two overlapping pieces
        {{0, 2160, 2160}, {{0, 1080, P}, {1080, 2160, P}}},  // exactly 2 P
        {{0, 2161, 2161}, {{0, 1080, P}, {720, 1800, P}, {1081, 2161, P}}},
        {{0, 3500, 3500}, {{0, 1080, P}, {875, 1955, P}, {1750, 2830, P}, {2420, 3500, P}}},
        {{100, 3600, 3500}, {{100, 1180, P}, {975, 2055, P}, {1850, 2930, P}, {2520, 3600, P}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitTallPanels({c.panel}, P), c.want) << "panel of " << c.panel.height << " rows";

    // Several panels keep their order.
    std::vector<Panel> two = splitTallPanels({{0, 400, 400}, {500, 2500, 2000}}, P);
    EXPECT_EQ(two, (std::vector<Panel>{{0, 400, 400}, {500, 1580, P}, {1420, 2500, P}}));
}

TEST(PackPages, FillsPagesWhileRowsRemain) {
    struct Case {
        std::vector<int> heights;
        std::vector<std::vector<int>> want;  // heights per page
    };
    const Case cases[] = {
        {{400, 400, 400}, {{400, 400}, {400}}},  // 680 then 280 left; 280 - 400 is not > 0
        {{1080, 10}, {{1080}, {10}}},            // a full page takes nothing more
        {{1079, 1}, {{1079}, {1}}},              // 1 - 1 is not > 0
        {{1078, 1}, {{1078, 1}}},
        {{1500, 100}, {{1500}, {100}}},  // a 1.5 P panel is a page of its own
        {{100, 1500, 100}, {{100}, {1500}, {100}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<Panel> pieces;
        int y = 0;
        for (int h : c.heights) {
            pieces.push_back({y, y + h, h});
            y += h;
        }
        std::vector<std::vector<int>> got;
        for (const Page& page : packPages(pieces, 1080)) {
            got.emplace_back();
            for (const Panel& p : page) got.back().push_back(p.height);
        }
        EXPECT_EQ(got, c.want) << "case with " << c.heights.size() << " pieces";
    }
}

// Builds row kinds from a picture such as "C*20 M*30 C*50" (C clear, S set, M mixed).
std::vector<RowKind> rows(std::initializer_list<std::pair<char, int>> runs) {
    std::vector<RowKind> out;
    for (auto [kind, n] : runs)
        out.insert(out.end(), static_cast<size_t>(n),
                   kind == 'C'   ? RowKind::Clear
                   : kind == 'S' ? RowKind::Set
                                 : RowKind::Mixed);
    return out;
}

TEST(ScanPanels, FindsRunsOfBandsWithEdges) {
    const BandGeometry g{40, 10, 5};  // an 800-pixel strip
    struct Case {
        const char* name;
        std::vector<RowKind> rows;
        std::vector<Panel> want;
    };
    const Case cases[] = {
        {"one panel between gutters", rows({{'C', 30}, {'M', 30}, {'C', 40}}), {{25, 60, 35}}},
        {"two panels",
         rows({{'C', 30}, {'M', 30}, {'C', 40}, {'M', 50}, {'C', 50}}),
         {{25, 60, 35}, {95, 150, 55}}},
        {"panel running to the bottom", rows({{'C', 50}, {'M', 50}}), {{45, 100, 55}}},
        {"all black", rows({{'C', 5000}}), {}},
        // Set everywhere is solid, until the last band reaches past the bottom.
        {"all edges", rows({{'S', 200}}), {{195, 200, 5}}},
        // A light top row is an edge row: the sliver it opens is dropped, and the
        // same band is examined again.
        {"top sliver dropped", rows({{'M', 1}, {'C', 49}, {'M', 30}, {'C', 20}}), {{45, 80, 35}}},
        // A short panel further down is kept.
        {"short panel kept", rows({{'C', 50}, {'M', 3}, {'C', 47}}), {{45, 55, 10}}},
        // A long panel at the top is kept.
        {"long top panel", rows({{'M', 40}, {'C', 60}}), {{0, 40, 40}}},
        // A band of set rows is solid too; at the bottom it meets the clear rows past
        // the end and is no longer solid.
        {"set rows at the bottom", rows({{'C', 52}, {'S', 48}}), {{45, 55, 10}, {95, 100, 5}}},
    };
    for (const Case& c : cases) EXPECT_EQ(scanPanels(c.rows, g), c.want) << c.name;
}

// The band test reads a per-row summary; it must agree with looking at the band's
// pixels between the margins, rows past the bottom being clear.
TEST(ScanPanels, RowSummaryAgreesWithTheBandPixels) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const int w = 80 + static_cast<int>(rng() % 100);
        const int h = 1 + static_cast<int>(rng() % 60);
        const BandGeometry g = *bandGeometry(w);
        imaging::Image mask(w, h, imaging::Mode::One);
        for (int y = 0; y < h; ++y) {
            const unsigned style = rng() % 4;  // clear, set, noise in the margins only, noise
            for (int x = 0; x < w; ++x) {
                const bool inMargin = x < g.margin || x >= w - g.margin;
                std::uint8_t v = style == 1 ? 255 : 0;
                if (style == 2 && inMargin) v = (rng() % 2) ? 255 : 0;
                if (style == 3 && rng() % 8 == 0) v = 255;
                mask.row(y)[x] = v;
            }
        }
        std::vector<RowKind> kinds(static_cast<size_t>(h));
        classifyRows(mask, g.margin, 0, h, kinds.data());
        for (int y = 0; y < h; ++y) {
            imaging::Image band(w - 2 * g.margin, g.band, imaging::Mode::One);
            for (int r = 0; r < g.band && y + r < h; ++r)
                std::copy_n(mask.row(y + r) + g.margin, band.width, band.row(r));
            ASSERT_EQ(bandIsSolid(kinds, y, g.band), detectSolid(band)) << "round " << round << " y " << y;
        }
    }
}

TEST(DetectSolid, IsTrueOnlyForUniformMasks) {
    imaging::Image clear(5, 5, imaging::Mode::One, 0), set(5, 5, imaging::Mode::One, 255);
    EXPECT_TRUE(detectSolid(clear));
    EXPECT_TRUE(detectSolid(set));
    set.row(4)[4] = 0;
    EXPECT_FALSE(detectSolid(set));
}

}  // namespace
}  // namespace panels
