/*
 * Tests how facing pages become spread candidates and how chosen spreads are stored. writeEdgePage
 * draws test pages whose edges carry artwork, nothing or solid black. For a pair of pages, the
 * preview writer either refuses or writes a 1-bit label image named after the pair's position. The
 * candidate finder walks pairs from a start position that depends on the source's extension and
 * the spread shift. Chosen positions go to a JSON file beside the source and are read back;
 * preview names and positions convert both ways.
 */
#include <gtest/gtest.h>

#include "imaging/codec.h"
#include "imaging/ops.h"
#include "jobs/spread_labels.h"
#include "jobs/spreads_file.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace jobs;

namespace {

enum class Edge { Art, Blank, Black };

// A white 100x120 page whose left and right edges (the outer tenth) hold artwork (a
// black block over the top half), nothing, or solid black.
void writeEdgePage(const fs::path& path, Edge left, Edge right) {
    // An 8-bit grey page filled with 255, white.
    imaging::Image page(100, 120, imaging::Mode::L, 255);
    auto paint = [&](Edge edge, int x0, int x1) {
        // Art covers the top 60 of 120 rows, Black all 120, Blank none, so only Black leaves no
        // white in the strip.
        const int rows = edge == Edge::Art ? 60 : edge == Edge::Black ? 120 : 0;
        for (int y = 0; y < rows; ++y)
            for (int x = x0; x < x1; ++x) *page.at(x, y) = 0;
    };
    // Columns 0–9 and 90–99 are the outer tenth of each side of the 100-pixel width.
    paint(left, 0, 10);
    paint(right, 90, 100);
    fftest::writeFile(path, imaging::encodePng(page));
}

}  // namespace

// Only artwork on both facing edges makes a candidate; a blank edge, or one that is solid black
// with no white, is refused.
TEST(SpreadCandidates, OfferedOnlyWhenBothFacingEdgesCarryArtwork) {
    // Page i is the right-hand half: its left edge meets page i + 1's right edge.
    struct Case {
        const char* name;
        Edge rightPageLeftEdge, leftPageRightEdge;
        bool candidate;
    } cases[] = {
        {"artwork on both edges", Edge::Art, Edge::Art, true},
        {"blank edge on page i", Edge::Blank, Edge::Art, false},
        {"blank edge on page i + 1", Edge::Art, Edge::Blank, false},
        {"solid black edge has no white", Edge::Black, Edge::Art, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fftest::TestDir dir;
        // The outer edges are blank, so only the facing edges decide.
        writeEdgePage(dir / "a.png", c.rightPageLeftEdge, Edge::Blank);
        writeEdgePage(dir / "b.png", Edge::Blank, c.leftPageRightEdge);
        // Position 12 gives the preview name label-0012.png in the given folder.
        const auto preview = writeSpreadPreview(dir / "a.png", dir / "b.png", 12, dir.path());
        EXPECT_EQ(preview.has_value(), c.candidate);
        if (!preview) {
            EXPECT_FALSE(fs::exists(dir / "label-0012.png"));
            continue;
        }
        EXPECT_EQ(preview->filename(), "label-0012.png");
        // 1-bit, as high as page i, page i + 1's inner fifth on the left, page i's on the right.
        const auto decoded = imaging::decodeFile(*preview).image;
        EXPECT_EQ(decoded.mode, imaging::Mode::One);
        EXPECT_EQ(decoded.width, 40);
        EXPECT_EQ(decoded.height, 120);
        EXPECT_EQ(*decoded.at(19, 10), 0) << "page i + 1's right edge at the left";
        EXPECT_EQ(*decoded.at(5, 10), 255);
        EXPECT_EQ(*decoded.at(20, 10), 0) << "page i's left edge to its right";
        EXPECT_EQ(*decoded.at(35, 10), 255);
        EXPECT_EQ(*decoded.at(20, 100), 255);
    }
}

// The start is 0 for .cbz and folders and 1 for .pdf and .epub; the shift flips it. ".PDF" is not
// matched as .pdf, so it starts at 0.
TEST(SpreadCandidates, PairsStartByExtensionAndSpreadShift) {
    struct Case {
        const char* source;
        bool shift;
        int start;
    } cases[] = {
        {"Book.cbz", false, 0}, {"Book.cbz", true, 1},   {"Folder", false, 0},   {"Book.pdf", false, 1},
        {"Book.pdf", true, 0},  {"Book.epub", false, 1}, {"Book.PDF", false, 0},  // the extension counts as
                                                                                  // written
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstPairPosition(c.source, c.shift), c.start) << c.source << " shift " << c.shift;

    fftest::TestDir dir;
    std::vector<fs::path> pages;
    // Every page carries artwork on both edges, so every pair qualifies and only the start
    // decides.
    for (int i = 0; i < 6; ++i) {
        pages.push_back(dir / ("p" + std::to_string(i) + ".png"));
        writeEdgePage(pages.back(), Edge::Art, Edge::Art);
    }
    fs::create_directories(dir / "even");
    fs::create_directories(dir / "odd");
    auto names = [](const std::vector<fs::path>& previews) {
        std::vector<std::string> out;
        for (const auto& p : previews) out.push_back(p.filename().string());
        return out;
    };
    // Start 0 pairs (0,1), (2,3), (4,5); start 1 pairs (1,2), (3,4), and page 5 has no partner.
    EXPECT_EQ(names(findSpreadCandidates(pages, 0, dir / "even")),
              (std::vector<std::string>{"label-0000.png", "label-0002.png", "label-0004.png"}));
    // The last page never starts a pair.
    EXPECT_EQ(names(findSpreadCandidates(pages, 1, dir / "odd")),
              (std::vector<std::string>{"label-0001.png", "label-0003.png"}));
    EXPECT_TRUE(findSpreadCandidates({pages[0]}, 0, dir.path()).empty()) << "a single page has no pair";
    // With two pages and start 1, page 1 is the last page, so no pair exists.
    EXPECT_TRUE(findSpreadCandidates({pages[0], pages[1]}, 1, dir.path()).empty());
}

TEST(SpreadsFile, WrittenSortedWithoutRepeatsAndReadBack) {
    fftest::TestDir dir;
    const std::string source = (dir / "Book.cbz").string();
    // {4, 2, 4} is stored as [2, 4]: sorted with the repeat dropped, in a file named after the
    // source plus ".json".
    writeSpreadsFile(source, {4, 2, 4});
    EXPECT_EQ(fftest::readFile(dir / "Book.cbz.json"), "{\"spreads\": [2, 4]}");
    EXPECT_EQ(readSpreadsFile(source), (std::vector<long long>{2, 4}));
    // An empty list still writes the file, with an empty array.
    writeSpreadsFile(source, {});
    EXPECT_EQ(fftest::readFile(dir / "Book.cbz.json"), "{\"spreads\": []}");

    EXPECT_EQ(previewName(12), "label-0012.png");
    EXPECT_EQ(previewPosition("label-0012.png"), 12);
    // Only the exact four-digit "label-NNNN.png" form gives a position; other digit counts or
    // prefixes give nullopt.
    EXPECT_EQ(previewPosition("label-12.png"), std::nullopt);
    EXPECT_EQ(previewPosition("cover-0012.png"), std::nullopt);
}
