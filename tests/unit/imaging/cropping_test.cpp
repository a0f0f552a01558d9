#include "imaging/cropping.h"

#include <gtest/gtest.h>

#include <random>

using namespace imaging;

namespace {

imaging::Image page(int w, int h, std::uint8_t ground = 255) {
    return imaging::Image(w, h, imaging::Mode::L, ground);
}

// Fills [x0, x1) x [y0, y1) with `v` on every channel.
void fillRect(imaging::Image& img, int x0, int y0, int x1, int y1, std::uint8_t v) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < img.channels(); ++c) img.at(x, y)[c] = v;
}

// A page whose every pixel tells where it came from: R = x, G = y (both below 256 in
// these tests' offsets), B = x / 256.
imaging::Image coordinatePage(int w, int h) {
    imaging::Image img(w, h, imaging::Mode::RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = img.at(x, y);
            p[0] = static_cast<std::uint8_t>(x % 256);
            p[1] = static_cast<std::uint8_t>(y % 256);
            p[2] = static_cast<std::uint8_t>(x / 256);
        }
    return img;
}

// The merge exactly as described: restart from the first box after every merge.
std::vector<RunBox> naiveMerge(std::vector<RunBox> boxes, std::pair<double, double> d) {
    std::size_t j = 0;
    while (boxes.size() > 1 && j < boxes.size() - 1) {
        std::vector<RunBox> near, far;
        for (std::size_t k = j + 1; k < boxes.size(); ++k) (box_intersect(boxes[j], boxes[k], d) ? near : far).push_back(boxes[k]);
        if (near.empty()) {
            ++j;
            continue;
        }
        RunBox u = boxes[j];
        for (auto& b : near) u = {std::min(u.x1, b.x1), std::max(u.x2, b.x2), std::min(u.y1, b.y1), std::max(u.y2, b.y2)};
        boxes.resize(j);
        boxes.insert(boxes.end(), far.begin(), far.end());
        boxes.push_back(u);
        j = 0;
    }
    return boxes;
}

}  // namespace

TEST(CroppingNumbers, ThresholdFromPower) {
    const std::pair<double, double> cases[] = {{1, 176}, {2, 112}, {0.5, 208}, {0, 240}, {3.75, 0}};
    for (auto [power, threshold] : cases) EXPECT_DOUBLE_EQ(threshold_from_power(power), threshold) << power;
}

TEST(CroppingNumbers, GroupCloseValues) {
    struct Case {
        std::vector<int> values;
        double gap;
        std::vector<Group> groups;
    };
    const Case cases[] = {
        {{1, 2, 3, 10, 11, 12}, 1, {{1, 3}, {10, 12}}},
        {{1, 5, 9}, 1, {{1, 1}, {5, 5}, {9, 9}}},
        {{1, 5, 9}, 4, {{1, 9}}},
        {{1, 5, 9}, 3.99, {{1, 1}, {5, 5}, {9, 9}}},
        {{7}, 1, {{7, 7}}},
        {{}, 1, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(group_close_values(c.values, c.gap), c.groups) << c.gap;
}

TEST(CroppingNumbers, BoxIntersectWithinGaps) {
    const RunBox a{10, 20, 5, 5};
    struct Case {
        RunBox b;
        std::pair<double, double> gap;
        bool near;
    };
    const Case cases[] = {
        {{21, 30, 5, 5}, {0, 0}, false},  // side by side, no gap allowed
        {{21, 30, 5, 5}, {1, 0}, true},
        {{22, 30, 5, 5}, {1, 0}, false},
        {{0, 8, 5, 5}, {2, 0}, true},     // on the left
        {{0, 7, 5, 5}, {2, 0}, false},
        {{15, 16, 7, 8}, {0, 2}, true},   // below
        {{15, 16, 8, 9}, {0, 2}, false},
        {{15, 16, 2, 3}, {0, 2}, true},   // above
        {{12, 18, 5, 5}, {0, 0}, true},   // overlapping
    };
    for (const auto& c : cases) {
        EXPECT_EQ(box_intersect(a, c.b, c.gap), c.near) << c.b.x1 << "," << c.b.x2 << "," << c.b.y1;
        EXPECT_EQ(box_intersect(c.b, a, c.gap), c.near) << "reversed " << c.b.x1 << "," << c.b.x2;
    }
}

TEST(CroppingNumbers, MergeBoxesChainsThroughGrownUnions) {
    // b0 and b2 touch; their union then reaches b3, and that union reaches b1, which
    // none of the original boxes touched.
    const std::vector<RunBox> boxes{{0, 5, 0, 0}, {20, 25, 0, 0}, {6, 10, 1, 1}, {11, 19, 2, 2}};
    EXPECT_EQ(merge_boxes(boxes, {1, 1}), (std::vector<RunBox>{{0, 25, 0, 2}}));
    // Far-apart boxes stay as they are, in order; the union of a merge goes last.
    EXPECT_EQ(merge_boxes({{0, 1, 0, 0}, {50, 60, 0, 0}, {100, 101, 0, 0}}, {1, 1}),
              (std::vector<RunBox>{{0, 1, 0, 0}, {50, 60, 0, 0}, {100, 101, 0, 0}}));
    EXPECT_EQ(merge_boxes({{0, 1, 0, 0}, {50, 60, 0, 0}, {2, 3, 1, 1}}, {1, 1}),
              (std::vector<RunBox>{{50, 60, 0, 0}, {0, 3, 0, 1}}));
    EXPECT_TRUE(merge_boxes({}, {1, 1}).empty());
}

TEST(CroppingNumbers, MergeBoxesMatchesTheRestartingScan) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<RunBox> boxes;
        const int n = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            const int x = static_cast<int>(rng() % 200), y = static_cast<int>(rng() % 30);
            boxes.push_back({x, x + static_cast<int>(rng() % 12), y, y + static_cast<int>(rng() % 3)});
        }
        const std::pair<double, double> gap{double(rng() % 6), double(rng() % 3)};
        ASSERT_EQ(merge_boxes(boxes, gap), naiveMerge(boxes, gap)) << "round " << round;
    }
}

TEST(CroppingMask, DarkBackgroundIsInverted) {
    // A black page with a light drawing: on the inverted page the drawing is the ink.
    imaging::Image img = page(600, 800, 0);
    fillRect(img, 200, 300, 400, 500, 255);
    auto box = get_bbox_crop_margin(img, 1.0, "black");
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->left, 200, 1);
    EXPECT_NEAR(box->top, 300, 1);
    EXPECT_NEAR(box->right, 400, 1);
    EXPECT_NEAR(box->bottom, 500, 1);
    // Taken for a white page, the black ground itself is content.
    EXPECT_EQ(get_bbox_crop_margin(img, 1.0, "white"), (imaging::Box{0, 0, 600, 800}));
}

TEST(CroppingMask, PowerDecidesWhatCountsAsInk) {
    imaging::Image img = page(400, 400);
    fillRect(img, 100, 100, 300, 300, 0);    // black content
    fillRect(img, 20, 150, 60, 250, 160);    // a mid-grey smudge left of it
    // Contrast stretch keeps 160 (black and white are both present); threshold 176 takes
    // the smudge, threshold 112 does not.
    auto soft = get_bbox_crop_margin(img, 1.0, "white");
    auto hard = get_bbox_crop_margin(img, 2.0, "white");
    ASSERT_TRUE(soft && hard);
    EXPECT_NEAR(soft->left, 20, 1);
    EXPECT_NEAR(hard->left, 100, 1);
    EXPECT_FALSE(get_bbox_crop_margin(img, 4.0, "white"));  // threshold below zero: no ink at all
    EXPECT_FALSE(get_bbox_crop_margin(page(300, 300), 1.0, "white"));
}

TEST(CroppingMask, DustNearTheEdgeIsIgnoredFramesAreKept) {
    imaging::Image img = page(1000, 1000);
    fillRect(img, 300, 300, 700, 700, 0);
    // Specks in the outer 2 % bands (the bands are 20 pixels deep).
    fillRect(img, 5, 500, 7, 502, 0);
    fillRect(img, 500, 990, 503, 993, 0);
    fillRect(img, 985, 12, 987, 14, 0);
    auto box = get_bbox_crop_margin(img, 1.0, "white");
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->left, 300, 1);
    EXPECT_NEAR(box->top, 300, 1);
    EXPECT_NEAR(box->right, 700, 1);
    EXPECT_NEAR(box->bottom, 700, 1);

    // A frame running along all four edges is dense ink: the page is kept whole.
    imaging::Image framed = img;
    fillRect(framed, 0, 0, 1000, 4, 0);
    fillRect(framed, 0, 996, 1000, 1000, 0);
    fillRect(framed, 0, 0, 4, 1000, 0);
    fillRect(framed, 996, 0, 1000, 1000, 0);
    EXPECT_EQ(get_bbox_crop_margin(framed, 1.0, "white"), (imaging::Box{0, 0, 1000, 1000}));
}

TEST(CroppingMask, EdgeCleaningClearsOnlySparseBands) {
    imaging::Image mask = page(100, 100, 0);
    mask.at(1, 50)[0] = 255;                    // left band: 1 of 200 pixels
    fillRect(mask, 98, 0, 100, 100, 255);       // right band: full
    fillRect(mask, 40, 40, 60, 60, 255);        // interior
    ignore_pixels_near_edge(mask);
    EXPECT_EQ(mask.at(1, 50)[0], 0);
    EXPECT_EQ(mask.at(99, 50)[0], 255);
    EXPECT_EQ(mask.at(50, 50)[0], 255);
}

TEST(CroppingPageNumber, LoneCentredNumberIsLeftOutTwoMarksAreKept) {
    const int w = 1000, h = 1400;
    imaging::Image img = page(w, h);
    fillRect(img, 100, 100, 900, 1200, 0);
    imaging::Image numbered = img;
    fillRect(numbered, 485, 1250, 515, 1270, 0);  // 30 x 20: under 4.5 % wide, 2 % high

    auto plain = get_bbox_crop_margin(numbered, 1.0, "white");
    auto cut = get_bbox_crop_margin_page_number(numbered, 1.0, "white");
    ASSERT_TRUE(plain && cut);
    EXPECT_NEAR(plain->bottom, 1270, 1);
    EXPECT_NEAR(cut->bottom, 1200, 1);
    EXPECT_NEAR(cut->left, 100, 1);
    EXPECT_NEAR(cut->right, 900, 1);

    // A number and a logo side by side that do not merge: both stay.
    imaging::Image twoMarks = numbered;
    fillRect(twoMarks, 800, 1250, 830, 1270, 0);
    auto both = get_bbox_crop_margin_page_number(twoMarks, 1.0, "white");
    ASSERT_TRUE(both);
    EXPECT_NEAR(both->bottom, 1270, 1);

    // A mark wider than 4.5 % of the page is not a page number.
    imaging::Image wide = img;
    fillRect(wide, 470, 1250, 530, 1270, 0);
    auto kept = get_bbox_crop_margin_page_number(wide, 1.0, "white");
    ASSERT_TRUE(kept);
    EXPECT_NEAR(kept->bottom, 1270, 1);

    // Without a mark the page-number search gives the margin box.
    EXPECT_EQ(get_bbox_crop_margin_page_number(img, 1.0, "white"), get_bbox_crop_margin(img, 1.0, "white"));
}

TEST(CroppingPageNumber, ContentLowerThanTheWindowHasNoPageNumber) {
    // All ink within 35 rows (2.5 % of 1400): the lone mark is the content itself.
    imaging::Image img = page(1000, 1400);
    fillRect(img, 480, 100, 510, 118, 0);
    auto box = get_bbox_crop_margin_page_number(img, 1.0, "white");
    ASSERT_TRUE(box);
    EXPECT_EQ(box, get_bbox_crop_margin(img, 1.0, "white"));
}

TEST(CroppingPageNumber, TinyPagesNeverReadOutsideThePage) {
    std::mt19937 rng(3);
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 60}, {60, 1}, {2, 2}, {3, 41}, {41, 3}, {7, 45}, {40, 40}, {13, 200}};
    for (auto [w, h] : sizes) {
        for (int round = 0; round < 5; ++round) {
            imaging::Image img = page(w, h);
            for (auto& v : img.data) v = (rng() % 3 == 0) ? 0 : 255;
            for (const char* bg : {"white", "black"}) {
                auto a = get_bbox_crop_margin(img, 1.0, bg);
                auto b = get_bbox_crop_margin_page_number(img, 1.0, bg);
                if (b) {
                    EXPECT_GE(b->left, 0);
                    EXPECT_GE(b->top, 0);
                    EXPECT_LE(b->right, w);
                    EXPECT_LE(b->bottom, h);
                }
                if (a) {
                    const imaging::Image out = maybeCrop(img, limitToTenPercent(*a, w, h), 0, 0.0);
                    EXPECT_GE(out.width, 1);
                    EXPECT_GE(out.height, 1);
                }
                for (const char* dir : {"horizontal", "vertical", "both"}) {
                    const imaging::Image out = crop_empty_inter_panel(img, dir, 0.04, bg);
                    EXPECT_LE(out.width, w);
                    EXPECT_LE(out.height, h);
                }
            }
        }
    }
}

TEST(CroppingApply, SideLimitPreserveMarginAndMinimum) {
    struct Case {
        const char* what;
        imaging::Box found;
        int preservemargin;
        double minimum;
        imaging::Box kept;  // in page pixels
    };
    const Case cases[] = {
        {"content fills the page", {0, 0, 1000, 800}, 0, 0.0, {0, 0, 1000, 800}},
        {"30 % left margin loses 10 % only", {300, 0, 1000, 800}, 0, 0.0, {100, 0, 1000, 800}},
        {"every side limited", {400, 200, 500, 600}, 0, 0.0, {100, 80, 900, 720}},
        {"within the limit", {50, 40, 950, 760}, 0, 0.0, {50, 40, 950, 760}},
        {"croppingm 0.9 refuses an 85 % crop", {75, 0, 925, 800}, 0, 0.9, {0, 0, 1000, 800}},
        {"croppingm 0.8 takes it", {75, 0, 925, 800}, 0, 0.8, {75, 0, 925, 800}},
        {"preservemargin 50 keeps half of a 100-pixel margin", {100, 0, 1000, 800}, 50, 0.0, {50, 0, 1000, 800}},
        {"preservemargin on right and bottom", {0, 0, 900, 720}, 50, 0.0, {0, 0, 950, 760}},
        {"preservemargin 100 keeps the page", {100, 80, 900, 720}, 100, 0.0, {0, 0, 1000, 800}},
        {"area after preservemargin decides", {0, 0, 900, 800}, 50, 0.96, {0, 0, 1000, 800}},
    };
    const imaging::Image img = coordinatePage(1000, 800);
    for (const auto& c : cases) {
        const imaging::Image out =
            maybeCrop(img, limitToTenPercent(c.found, 1000, 800), c.preservemargin, c.minimum);
        SCOPED_TRACE(c.what);
        ASSERT_EQ(out.width, c.kept.width());
        ASSERT_EQ(out.height, c.kept.height());
        EXPECT_EQ(out.at(0, 0)[0], c.kept.left % 256);
        EXPECT_EQ(out.at(0, 0)[2], c.kept.left / 256);
        EXPECT_EQ(out.at(0, 0)[1], c.kept.top % 256);
        EXPECT_EQ(out.mode, imaging::Mode::RGB);
    }
}

TEST(CroppingApply, MarginCropOfAPageWithWideMargins) {
    // The whole chain on a page: content box, side limit, crop.
    imaging::Image img = page(1000, 1500);
    fillRect(img, 60, 90, 940, 1410, 0);
    const auto box = get_bbox_crop_margin(img, 1.0, "white");
    ASSERT_TRUE(box);
    const imaging::Image out = maybeCrop(img, limitToTenPercent(*box, img.width, img.height), 0, 0.0);
    EXPECT_NEAR(out.width, 882, 2);
    EXPECT_NEAR(out.height, 1322, 2);
    EXPECT_EQ(out.at(out.width / 2, out.height / 2)[0], 0);
}

TEST(CroppingSections, EmptySectionsOfAMask) {
    // Masks of 1000 lines; ink everywhere except the listed empty runs.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> emptyRuns;  // inclusive
        std::vector<std::pair<int, int>> removed;    // [from, to)
    };
    const Case cases[] = {
        {"100-line gutter loses 96 lines", {{450, 549}}, {{451, 547}}},
        {"run starting in the first 1 % is a margin", {{5, 100}}, {}},
        {"run just past the first 1 %", {{11, 110}}, {{12, 108}}},
        {"run ending in the last 1 % is a margin", {{900, 995}}, {}},
        {"single empty line", {{500, 500}}, {}},
        {"two gutters", {{200, 249}, {600, 799}}, {{200, 248}, {603, 795}}},
        {"nothing empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool horizontal : {true, false}) {
            imaging::Image mask = horizontal ? page(30, 1000, 255) : page(1000, 30, 255);
            for (auto [a, b] : c.emptyRuns) {
                if (horizontal) fillRect(mask, 0, a, 30, b + 1, 0);
                else fillRect(mask, a, 0, b + 1, 30, 0);
            }
            std::vector<int> expected;
            for (auto [from, to] : c.removed)
                for (int i = from; i < to; ++i) expected.push_back(i);
            EXPECT_EQ(empty_sections(mask, 0.04, horizontal), expected) << (horizontal ? "rows" : "columns");
        }
    }
}

TEST(CroppingSections, InterPanelCropRemovesGuttersAndKeepsColour) {
    // Two coloured panels with a 100-row gutter between them (rows 450 to 549 after the
    // blur has grown the panels by one row).
    imaging::Image img(400, 1000, imaging::Mode::RGB, 255);
    fillRect(img, 40, 50, 360, 449, 0);
    fillRect(img, 40, 551, 360, 950, 0);
    for (int y = 551; y < 950; ++y) img.at(200, y)[0] = 200;  // a red line in panel 2
    const imaging::Image out = crop_empty_inter_panel(img, "horizontal");
    ASSERT_EQ(out.height, 1000 - 96);
    ASSERT_EQ(out.width, 400);
    EXPECT_EQ(out.mode, imaging::Mode::RGB);
    // Rows 451..546 are gone: row 550 of the page is row 454 of the result.
    EXPECT_EQ(out.at(200, 455)[0], 200);
    EXPECT_EQ(out.at(200, 455)[1], 0);
    EXPECT_EQ(out.at(200, 454)[0], 255);  // the page row 550, still white
    EXPECT_EQ(out.at(200, 453)[0], 255);

    // "both" also removes the interior vertical gutter but not the one at the right edge.
    imaging::Image cols(1000, 400, imaging::Mode::L, 255);
    fillRect(cols, 50, 40, 449, 360, 0);
    fillRect(cols, 551, 40, 900, 360, 0);  // empty from column 901 to the right edge
    const imaging::Image both = crop_empty_inter_panel(cols, "both");
    EXPECT_EQ(both.width, 1000 - 96);
    EXPECT_EQ(both.height, 400);
    EXPECT_EQ(crop_empty_inter_panel(cols, "horizontal").width, 1000);
    EXPECT_EQ(crop_empty_inter_panel(cols, "vertical").width, 1000 - 96);

    // On a black page the gutters are the black bands.
    imaging::Image dark(400, 1000, imaging::Mode::L, 0);
    fillRect(dark, 40, 50, 360, 449, 255);
    fillRect(dark, 40, 551, 360, 950, 255);
    EXPECT_EQ(crop_empty_inter_panel(dark, "horizontal", 0.04, "black").height, 1000 - 96);

    EXPECT_THROW(crop_empty_inter_panel(img, "diagonal"), std::invalid_argument);
}
