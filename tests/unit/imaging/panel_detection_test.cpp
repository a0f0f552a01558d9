// The panel finder against labelled pages drawn by the fixture generator: how many panels it
// finds, how many it makes up, and whether it reads them in the right order, per kind of page
// and in both reading directions. The figures are printed; the thresholds are asserted.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "imaging/ops.h"
#include "imaging/panel_detection.h"
#include "imaging/panel_order.h"
#include "tools/fixtures/panel_pages.h"

namespace {

using imaging::Box;
using fftest::panels::Kind;

// Intersection over union of two boxes. w and h are the overlaps along each axis, and boxes that
// are apart or only touch give 0. For example, a = {0,0,10,10} and b = {5,0,15,10} give w = 5 and
// h = 10, so the result is 50 / (100 + 100 − 50) = 1/3.
double iou(const Box& a, const Box& b) {
    const double w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const double h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    if (w <= 0 || h <= 0) return 0;
    const double inter = w * h;
    return inter / (double(a.width()) * a.height() + double(b.width()) * b.height() - inter);
}

// The truth panel each found box stands for (IoU at least 0.9), or -1.
std::vector<int> match(const std::vector<Box>& truth, const std::vector<Box>& found) {
    // of[f] holds the truth index for found box f. Matching is greedy, in the order of the found
    // boxes, which is reading order when measure() calls it.
    std::vector<int> of(found.size(), -1);
    std::vector<bool> taken(truth.size(), false);
    for (std::size_t f = 0; f < found.size(); ++f) {
        // Starting best at 0.9 means no IoU below 0.9 can match. Because the test is >=, a later
        // truth panel with an equal IoU replaces an earlier one.
        double best = 0.9;
        for (std::size_t t = 0; t < truth.size(); ++t) {
            const double v = iou(truth[t], found[f]);
            // A truth panel that is already taken is skipped. A second box over the same panel
            // therefore stays at -1 and counts as a false panel.
            if (!taken[t] && v >= best) best = v, of[f] = static_cast<int>(t);
        }
        // The winner is marked only after every truth panel has been compared, so it is the best
        // free one, not the first above 0.9.
        if (of[f] >= 0) taken[static_cast<std::size_t>(of[f])] = true;
    }
    return of;
}

// Per-page counts that add() sums per kind and overall. found is the number of matched boxes,
// detections the number of boxes returned, falsePanels the unmatched ones, and orderLtr/orderRtl
// are 0 or 1 per page.
struct Tally {
    int pages = 0, panels = 0, found = 0, detections = 0, falsePanels = 0, orderLtr = 0, orderRtl = 0;
    void add(const Tally& t) {
        pages += t.pages, panels += t.panels, found += t.found, detections += t.detections;
        falsePanels += t.falsePanels, orderLtr += t.orderLtr, orderRtl += t.orderRtl;
    }
    // An empty denominator gives the passing value (1, or 0 for falseShare), so a tally with no
    // panels or pages cannot fail expectGood.
    double foundShare() const { return panels ? double(found) / panels : 1; }
    double falseShare() const { return detections ? double(falsePanels) / detections : 0; }
    double ltrShare() const { return pages ? double(orderLtr) / pages : 1; }
    double rtlShare() const { return pages ? double(orderRtl) / pages : 1; }
};

// One labelled page through the finder, in both directions.
Tally measure(const fftest::panels::LabelledPage& page, std::string* why = nullptr) {
    Tally t;
    t.pages = 1;
    t.panels = static_cast<int>(page.panels.size());
    // The finder runs once. Both directions order the same boxes, so the counts taken in the
    // left-to-right pass also hold for the other pass.
    const std::vector<Box> unordered = imaging::findPanels(page.image).panels;
    for (bool rtl : {false, true}) {
        std::vector<Box> found;
        // readingOrder returns indices into unordered, so found is the same boxes rearranged.
        for (std::size_t i : imaging::readingOrder(unordered, page.image.width, page.image.height, rtl))
            found.push_back(unordered[i]);
        const std::vector<int> of = match(page.panels, found);
        std::vector<std::size_t> read;
        for (int m : of)
            if (m >= 0) read.push_back(static_cast<std::size_t>(m));
        const auto& expected = rtl ? page.rightToLeft : page.leftToRight;
        // Both conditions are needed. If the finder adds a box that matches nothing, read can
        // still equal expected, but it is one shorter than found, so the page fails.
        const bool inOrder = read == expected && read.size() == found.size();
        (rtl ? t.orderRtl : t.orderLtr) = inOrder;
        // The counts are taken from the first pass only, so they are not counted twice.
        if (!rtl) {
            t.detections = static_cast<int>(found.size());
            t.found = static_cast<int>(read.size());
            t.falsePanels = t.detections - t.found;
        }
        // The found boxes are listed in the order read, so a wrong order can be seen in the
        // message.
        if (why && !inOrder) {
            *why += rtl ? "right to left:" : "left to right:";
            for (const Box& b : found)
                *why += " [" + std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) +
                        "," + std::to_string(b.bottom) + "]";
            *why += "\n";
        }
    }
    return t;
}

// Each kind, and the total, must find 97 % of panels, keep false boxes to 3 %, and read 95 % of
// pages in order each way.
void expectGood(const Tally& t, const std::string& what) {
    EXPECT_GE(t.foundShare(), 0.97) << what << ": panels found";
    EXPECT_LE(t.falseShare(), 0.03) << what << ": false panels";
    EXPECT_GE(t.ltrShare(), 0.95) << what << ": pages read in order, left to right";
    EXPECT_GE(t.rtlShare(), 0.95) << what << ": pages read in order, right to left";
}

// The columns line up with the header printed in the accuracy test.
void print(const char* name, const Tally& t) {
    std::printf("%-26s %5d %7d %8.1f %% %8.1f %% %8.1f %% %8.1f %%\n", name, t.pages, t.panels, 100 * t.foundShare(),
                100 * t.falseShare(), 100 * t.ltrShare(), 100 * t.rtlShare());
}

}  // namespace

// Seven kinds of page, 44 of each at widths from 480 to 960 pixels (a spread is twice as
// wide); the seeds are fixed, so a failure shows the same page again.
TEST(PanelAccuracy, FindsAndOrdersThePanelsOfEveryKindOfPage) {
    constexpr int kPagesPerKind = 44;
    std::map<Kind, Tally> byKind;
    Tally all;
    std::string failures;
    for (Kind kind : fftest::panels::kKinds) {
        for (int i = 0; i < kPagesPerKind; ++i) {
            const auto seed = static_cast<std::uint32_t>(1000 + i);
            // Widths step by 37 modulo 481, which keeps them in 480..960. For example, i = 1 gives
            // 517 and i = 13 gives 481 % 481 = 0, so 480.
            const int width = 480 + (i * 37) % 481;
            const auto page = fftest::panels::makePage(kind, seed, width);
            std::string why;
            const Tally t = measure(page, &why);
            // The cap is checked before appending, so the text can pass 6000 by one page's entry.
            // It stops the failure dump from growing without limit.
            if (!why.empty() && failures.size() < 6000)
                failures += std::string(fftest::panels::kindName(kind)) + " seed " + std::to_string(seed) + " width " +
                            std::to_string(width) + ":\n" + why;
            byKind[kind].add(t);
            all.add(t);
        }
    }
    std::printf("%-26s %5s %7s %10s %10s %10s %10s\n", "kind of page", "pages", "panels", "found", "false",
                "order ltr", "order rtl");
    for (Kind kind : fftest::panels::kKinds) print(fftest::panels::kindName(kind), byKind[kind]);
    print("all", all);
    // Expectations run after printing, so the whole table shows even when a kind fails.
    for (Kind kind : fftest::panels::kKinds) expectGood(byKind[kind], fftest::panels::kindName(kind));
    expectGood(all, "all pages");
    // The per-page details are shown only when some expectation in this test failed.
    if (::testing::Test::HasFailure()) std::printf("%s", failures.c_str());
}

// Full-size scans, 2400 pixels wide (a spread 2 x 1200), one of every kind: the finder works
// on a reduced copy and places the edges on the page's own pixels.
TEST(PanelAccuracy, HandlesFullSizeScans) {
    for (Kind kind : fftest::panels::kKinds) {
        SCOPED_TRACE(fftest::panels::kindName(kind));
        const auto page = fftest::panels::makePage(kind, 31, kind == Kind::Spread ? 1200 : 2400);
        const Tally t = measure(page);
        EXPECT_EQ(t.found, t.panels);
        EXPECT_EQ(t.falsePanels, 0);
        // Both orders must be right, which is 1 + 1.
        EXPECT_EQ(t.orderLtr + t.orderRtl, 2);
        // Edges within two pixels of the drawn frames, as on the small pages.
        for (const Box& b : imaging::findPanels(page.image).panels) {
            double best = 0;
            for (const Box& truth : page.panels) best = std::max(best, iou(truth, b));
            EXPECT_GE(best, 0.98);
        }
    }
}

// Pages without panels, and pages in other pixel formats.
TEST(PanelFinder, BlankTinyAndOtherFormats) {
    using imaging::Image;
    using imaging::Mode;
    // A page all white, all black, too small, or with no pixels must give no panels rather than
    // one panel over the whole page.
    EXPECT_TRUE(imaging::findPanels(Image(800, 1200, Mode::L, 255)).panels.empty()) << "white";
    EXPECT_TRUE(imaging::findPanels(Image(800, 1200, Mode::L, 0)).panels.empty()) << "black";
    EXPECT_TRUE(imaging::findPanels(Image(12, 12, Mode::L, 0)).panels.empty()) << "tiny";
    EXPECT_TRUE(imaging::findPanels(Image()).panels.empty()) << "empty";

    const auto page = fftest::panels::makePage(Kind::IrregularRows, 12, 700);
    const std::vector<Box> grey = imaging::findPanels(page.image).panels;
    // ASSERT, not EXPECT: the other modes are compared with this count, so it must first be right.
    ASSERT_EQ(grey.size(), page.panels.size());
    for (Mode mode : {Mode::LA, Mode::RGB, Mode::RGBA}) {
        SCOPED_TRACE(imaging::modeName(mode));
        // Converting to LA, RGB and RGBA must not change how many panels are found.
        EXPECT_EQ(imaging::findPanels(imaging::convert(page.image, mode)).panels.size(), grey.size());
    }
}

// The order rules on boxes alone, in both directions.
TEST(PanelOrder, RowsColumnsSpreadsAndLooseLayouts) {
    struct Case {
        const char* name;
        int width, height;
        std::vector<Box> boxes;
        std::vector<std::size_t> ltr, rtl;
    };
    // Each ltr/rtl list gives indices into boxes. For example, the pinwheel's box 4,
    // {400,420,600,600}, is its centre, read after the left column (ltr) or before the bottom
    // panel (rtl). The 1100-wide page and the 1600-wide one share a layout, but only the wider one
    // is expected page by page: 0,2 then 1,3.
    const std::vector<Case> cases = {
        {"two by two", 1000, 1400, {{0, 0, 480, 600}, {520, 0, 1000, 600}, {0, 640, 480, 1400}, {520, 640, 1000, 1400}},
         {0, 1, 2, 3}, {1, 0, 3, 2}},
        {"tall panel left of a stack", 1000, 1400, {{0, 0, 400, 1400}, {440, 0, 1000, 680}, {440, 720, 1000, 1400}},
         {0, 1, 2}, {1, 2, 0}},
        {"tall panel right of a stack, under a wide one", 1000, 1400,
         {{0, 0, 1000, 300}, {0, 340, 560, 800}, {0, 840, 560, 1400}, {600, 340, 1000, 1400}},
         {0, 1, 2, 3}, {0, 3, 1, 2}},
        {"rows that overlap by a pixel or two", 1000, 1400, {{0, 0, 1000, 702}, {0, 700, 480, 1400}, {520, 700, 1000, 1400}},
         {0, 1, 2}, {0, 2, 1}},
        {"a spread: each page in full, whatever rows they share", 2000, 1400,
         {{0, 0, 960, 600}, {0, 640, 960, 1400}, {1040, 0, 2000, 660}, {1040, 700, 2000, 1400}},
         {0, 1, 2, 3}, {2, 3, 0, 1}},
        {"a spread under a panel across both", 2000, 1400,
         {{0, 0, 2000, 400}, {0, 440, 960, 1400}, {1040, 440, 2000, 900}, {1040, 940, 2000, 1400}},
         {0, 1, 2, 3}, {0, 2, 3, 1}},
        {"a page no wider than a double page is read in rows, whatever cuts its middle", 1100, 1000,
         {{0, 0, 520, 480}, {580, 0, 1100, 480}, {0, 520, 520, 1000}, {580, 520, 1100, 1000}},
         {0, 1, 2, 3}, {1, 0, 3, 2}},
        {"a double page is read page by page", 1600, 1200,
         {{0, 0, 760, 580}, {840, 0, 1600, 580}, {0, 620, 760, 1200}, {840, 620, 1600, 1200}},
         {0, 2, 1, 3}, {1, 3, 0, 2}},
        {"a pinwheel no straight cut separates", 1000, 1000,
         {{0, 0, 600, 380}, {640, 0, 1000, 600}, {400, 640, 1000, 1000}, {0, 420, 360, 1000}, {400, 420, 600, 600}},
         {0, 1, 3, 4, 2}, {1, 0, 4, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(imaging::readingOrder(c.boxes, c.width, c.height, false), c.ltr);
        EXPECT_EQ(imaging::readingOrder(c.boxes, c.width, c.height, true), c.rtl);
    }
}
