/*
 * Tests the two strip tasks: one cuts a tall image into page-sized PNG files, the other stacks the
 * images of a folder into one strip. Each test writes its input into a fresh TestDir, runs
 * splitImage or mergeDirectory on it, and checks the folder listing, the decoded pixels and the
 * returned TaskOutcome. Input strips come from the webtoon fixture, which draws bands of given
 * heights as panels or as gutters. sameRows compares copied rows byte for byte against the source
 * strip. Failures are expected to come back in outcome.error, with the input files left on disk as
 * they were.
 */
#include "panels/strip_tasks.h"

#include <gtest/gtest.h>

#include <random>

#include "imaging/codec.h"
#include "imaging/ops.h"
#include "support/test_env.h"
#include "tools/fixtures/webtoon_strips.h"

namespace panels {
namespace {

using fftest::TestDir;
using fftest::webtoon::Segment;

// Writes the image with optimisation off, so each test gets a plain PNG of its pixels.
void writePng(const fs::path& path, const imaging::Image& img) {
    fftest::writeFile(path, imaging::encodePng(img, {.optimize = false}));
}
imaging::Image readImage(const fs::path& path) {
    return imaging::decodeFile(path).image;
}

// Builds a solid-colour RGB image by setting the three channels of every pixel.
imaging::Image filled(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    imaging::Image img(w, h, imaging::Mode::RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = img.at(x, y);
            px[0] = r, px[1] = g, px[2] = b;
        }
    return img;
}

// Compares whole rows, stride bytes each, so both images must have the same width and mode.
// Returns true at once when rows is 0.
bool sameRows(const imaging::Image& a, int aTop, const imaging::Image& b, int bTop, int rows) {
    for (int r = 0; r < rows; ++r)
        if (!std::equal(a.row(aTop + r), a.row(aTop + r) + a.stride(), b.row(bTop + r))) return false;
    return true;
}

// Starts from default SplitterOptions and sets only the target screen size.
SplitterOptions screen(int width, int height) {
    SplitterOptions o;
    o.width = width;
    o.height = height;
    return o;
}

// The item's folder and name both come from the file path. The staging is left default unless a
// test passes one.
SplitItem splitItem(const fs::path& file, const SplitterOptions& o, Staging staging = {}) {
    return {file.parent_path(), file.filename().string(), file, o, staging};
}

// ---- splitting ----

TEST(SplitImage, PacksPanelsIntoPagesOfThePageHeight) {
    // Page height here is int(1448 x 800 / 1072) = int(1080.6) = 1080.
    TestDir dir;
    // 800 wide for a 1072 x 1448 screen: band 10, step 5, P = 1080. Each panel is
    // found from the band that first touches it (5 rows of gutter above it) to the
    // first band below it that holds no edge.
    const imaging::Image strip = fftest::webtoon::drawStrip(
        800, {{100, false}, {400, true}, {100, false}, {400, true}, {100, false}, {400, true}, {100, false}});
    writePng(dir / "strip.png", strip);

    // Each panel of 400 rows is found at 405 rows (95..500, 595..1000, 1095..1500). That gives 405
    // + 405 = 810 for the first page, and 1215 with the third, which is over 1080.
    const TaskOutcome outcome = splitImage(splitItem(dir / "strip.png", screen(1072, 1448)));
    ASSERT_FALSE(outcome.error) << outcome.error->message;

    // Panels of 405 rows: the first two share a page, the third does not fit.
    EXPECT_EQ(fftest::listTree(dir.path()), (std::vector<std::string>{"strip-0001.png", "strip-0002.png"}));
    const imaging::Image first = readImage(dir / "strip-0001.png"),
                         second = readImage(dir / "strip-0002.png");
    ASSERT_EQ(first.width, 800);
    ASSERT_EQ(first.height, 810);
    ASSERT_EQ(second.height, 405);
    EXPECT_EQ(first.mode, imaging::Mode::RGB);
    // Only panel rows are copied: the gutters between panels are left out.
    EXPECT_TRUE(sameRows(first, 0, strip, 95, 405));
    EXPECT_TRUE(sameRows(first, 405, strip, 595, 405));
    EXPECT_TRUE(sameRows(second, 0, strip, 1095, 405));
}

TEST(SplitImage, CutsTallPanelsAndSkipsSlivers) {
    TestDir dir;
    const imaging::Image strip = fftest::webtoon::drawStrip(
        800, {{100, false}, {3000, true}, {500, false}, {3, true}, {500, false}, {2000, true}, {100, false}});
    writePng(dir / "ch.png", strip);

    const TaskOutcome outcome = splitImage(splitItem(dir / "ch.png", screen(1072, 1448)));
    ASSERT_FALSE(outcome.error) << outcome.error->message;

    // Panel (95, 3100): three pieces at 95, 1096, 2020. The 3-row panel is a 10-row
    // page of its own and is not written, without using a number. Panel (4095, 6105):
    // two overlapping pieces.
    EXPECT_EQ(fftest::listTree(dir.path()),
              (std::vector<std::string>{"ch-0001.png", "ch-0002.png", "ch-0003.png", "ch-0004.png",
                                        "ch-0005.png"}));
    // The last piece of each panel ends on the panel's last row: 2020 + 1080 = 3100 and 5025 +
    // 1080 = 6105.
    const int starts[] = {95, 1096, 2020, 4095, 5025};
    for (int i = 0; i < 5; ++i) {
        // The "ch-000" prefix is only right while there are fewer than ten pages.
        const imaging::Image page = readImage(dir / ("ch-000" + std::to_string(i + 1) + ".png"));
        ASSERT_EQ(page.height, 1080) << "page " << i + 1;
        EXPECT_TRUE(sameRows(page, 0, strip, starts[i], 1080)) << "page " << i + 1;
    }
}

TEST(SplitImage, LeavesSomeStripsAsTheyAre) {
    struct Case {
        const char* name;
        int width, height;
        bool panels;
        std::vector<std::string> after;
    };
    // Each case is a strip that splitting must leave unsplit. The third case has no panels at all,
    // so no page is written and the source is still removed.
    const Case cases[] = {
        {"no taller than the screen", 800, 1448, true, {"s.png"}},
        {"narrower than 80 pixels", 79, 5000, true, {"s.png"}},
        {"entirely black: no page, strip deleted", 800, 5000, false, {}},
    };
    for (const Case& c : cases) {
        TestDir dir;
        // Starts all black; drawSegments then adds panels over the full height when the case asks
        // for them.
        imaging::Image img(c.width, c.height, imaging::Mode::RGB, 0);
        if (c.panels) fftest::webtoon::drawSegments(img, 0, fftest::webtoon::cyclingSegments(c.height));
        writePng(dir / "s.png", img);
        const std::string before = fftest::readFile(dir / "s.png");

        const TaskOutcome outcome = splitImage(splitItem(dir / "s.png", screen(1072, 1448)));
        ASSERT_FALSE(outcome.error) << c.name << ": " << outcome.error->message;
        EXPECT_EQ(fftest::listTree(dir.path()), c.after) << c.name;
        // A strip that is kept must keep its exact bytes, not come back re-encoded.
        if (!c.after.empty()) {
            EXPECT_EQ(fftest::readFile(dir / "s.png"), before) << c.name;
        }
    }
}

// A PNG header that claims a size, without pixel data.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
    // The CRC-32 that PNG stores after each chunk, computed bit by bit over the chunk type and
    // data.
    auto crc32 = [](const std::string& data) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char ch : data) {
            crc ^= ch;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xFFFFFFFFu;
    };
    // PNG stores the chunk length and the IHDR width and height as big-endian 32-bit values.
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const std::string body = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    // The header ends after IHDR, so only code that looks at the size before reading pixels can
    // report it.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + body + be32(crc32(body));
}

TEST(SplitImage, FailuresNameTheFileAndKeepIt) {
    struct Case {
        const char* name;
        std::string file;
        std::string data;
        SplitterOptions options;
        std::string wantInMessage;
    };
    // This strip is 3200 rows tall, which is well over a page. The option cases therefore fail
    // because of the options, not because the strip is left alone.
    const std::string tallStrip = imaging::encodePng(
        fftest::webtoon::drawStrip(800, {{100, false}, {3000, true}, {100, false}}), {.optimize = false});
    const Case cases[] = {
        {"not an image", "notes.txt", "chapter notes\n", screen(1072, 1448), "as an image"},
        {"broken PNG", "broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage", screen(1072, 1448),
         "as an image"},
        {"over the pixel guard", "huge.png", pngHeader(40000, 30000), screen(1072, 1448),
         "40000 x 30000 pixels is more than 1000000000"},
        {"width not set", "tall.png", tallStrip, screen(0, 1448), "the target width is not set"},
        {"page under one row", "tall.png", tallStrip, screen(1072, 1),
         "less than one pixel tall"},  // P = int(800 / 1072)
    };
    // Each failure must name the file and end with a full stop. Its trace must name splitImage.
    // The folder must still hold only the untouched input.
    for (const Case& c : cases) {
        TestDir dir;
        fftest::writeFile(dir / c.file, c.data);
        const TaskOutcome outcome = splitImage(splitItem(dir / c.file, c.options));
        ASSERT_TRUE(outcome.error) << c.name;
        EXPECT_NE(outcome.error->message.find(c.wantInMessage), std::string::npos)
            << c.name << ": " << outcome.error->message;
        EXPECT_NE(outcome.error->message.find((dir / c.file).string()), std::string::npos) << c.name;
        EXPECT_EQ(outcome.error->message.back(), '.') << c.name;
        EXPECT_NE(outcome.error->trace.find("splitImage"), std::string::npos) << c.name;
        EXPECT_EQ(fftest::listTree(dir.path()), std::vector<std::string>{c.file}) << c.name;
        EXPECT_EQ(fftest::readFile(dir / c.file), c.data) << c.name;
    }
}

TEST(SplitImage, DebugImageMarksThePieces) {
    TestDir dir;
    const imaging::Image strip = fftest::webtoon::drawStrip(
        800, {{100, false}, {400, true}, {100, false}, {1100, true}, {100, false}});
    writePng(dir / "s.png", strip);
    // The debug image is the strip's size and is written beside the pages as s-debug.png.
    SplitterOptions o = screen(1072, 1448);
    o.debug = true;
    ASSERT_FALSE(splitImage(splitItem(dir / "s.png", o)).error);

    const imaging::Image debug = readImage(dir / "s-debug.png");
    ASSERT_EQ(debug.width, 800);
    ASSERT_EQ(debug.height, strip.height);
    // Reads the first three channels of a debug pixel as ints so they compare with a plain list.
    auto px = [&](int x, int y) { return std::vector<int>(debug.at(x, y), debug.at(x, y) + 3); };
    EXPECT_EQ(px(400, 50), (std::vector<int>{0, 0, 0}));    // gutter: untouched
    // The first piece runs from row 95, where the 400-row panel is first found, to row 500. Its
    // top row and side columns are drawn pure blue.
    EXPECT_EQ(px(400, 95), (std::vector<int>{0, 0, 255}));  // first row of piece (95, 500)
    EXPECT_EQ(px(0, 300), (std::vector<int>{0, 0, 255}));   // its sides
    // Row 550 lies in the gutter below the first piece, so it stays black.
    EXPECT_EQ(px(400, 550), (std::vector<int>{0, 0, 0}));
    const std::uint8_t* source = strip.at(400, 300);
    const std::uint8_t* marked = debug.at(400, 300);  // inside: half green
    // Pixels inside a piece are averaged with pure green, each channel within 1 of (source +
    // green) / 2.
    EXPECT_NEAR(marked[0], source[0] / 2, 1);
    EXPECT_NEAR(marked[1], (source[1] + 255) / 2, 1);
    EXPECT_NEAR(marked[2], source[2] / 2, 1);
}

// The mask is worked out slice by slice; slices must not change which rows have edges.
TEST(EdgeRowKinds, SlicesAgreeWithTheWholeStrip) {
    // A fixed seed keeps the noise the same on each run. About a third of the bytes are random and
    // the rest are 0.
    std::mt19937 rng(11);
    imaging::Image strip(120, 97, imaging::Mode::RGB);
    for (auto& v : strip.data) v = rng() % 3 == 0 ? static_cast<std::uint8_t>(rng()) : 0;
    // Rows 40 to 49 are set to white, so the strip also has a sharp band to find.
    for (int y = 40; y < 50; ++y) std::fill(strip.row(y), strip.row(y) + strip.stride(), std::uint8_t{255});

    const imaging::Image edges = imaging::edgeFilter(imaging::toGrey(strip));
    std::vector<RowKind> whole(static_cast<size_t>(strip.height));
    // The whole-strip reference classifies every row of the filtered image in one call.
    classifyRows(edges, 6, 0, strip.height, whole.data());
    // The slice sizes cover 1 row, sizes below and equal to the 97-row height, and one larger than
    // the strip.
    for (int slice : {1, 2, 3, 7, 96, 97, 2048})
        EXPECT_EQ(edgeRowKinds(strip, 6, slice), whole) << "slices of " << slice;
    // The unfiltered outer rows keep their grey values: on a white strip the first and
    // last rows are edge rows, the rows between have none.
    EXPECT_EQ(
        edgeRowKinds(filled(90, 5, 255, 255, 255), 4, 2),
        (std::vector<RowKind>{RowKind::Set, RowKind::Clear, RowKind::Clear, RowKind::Clear, RowKind::Set}));
}

// ---- merging ----

TEST(MergeDirectory, StacksTheImagesOfAFolderInNaturalOrder) {
    // The folder holds p1.jpg, p2.png and p10.png. Natural order puts p2 before p10, where plain
    // string order would not.
    TestDir dir;
    writePng(dir / "p10.png", filled(800, 100, 0, 0, 250));
    // Widths are 800, 400 and 800, so 800 wins. p2 is doubled to 800 x 100, which makes the strip
    // 100 + 100 + 100 = 300 rows.
    writePng(dir / "p2.png", filled(400, 50, 0, 250, 0));  // scaled to 800 x 100
    fftest::writeFile(dir / "p1.jpg", imaging::encodeJpeg(filled(800, 100, 250, 0, 0), {.quality = 95}));
    fs::create_directories(dir / "sub");
    writePng(dir / "sub" / "other.png", filled(10, 10, 1, 1, 1));

    const TaskOutcome outcome = mergeDirectory({dir.path(), {}});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    // Named after the first image; sources gone; subfolders are not this task's.
    EXPECT_EQ(fftest::listTree(dir.path()), (std::vector<std::string>{"p1.png", "sub/other.png"}));
    const imaging::Image strip = readImage(dir / "p1.png");
    ASSERT_EQ(strip.width, 800);
    ASSERT_EQ(strip.height, 300);
    EXPECT_EQ(strip.mode, imaging::Mode::RGB);
    // The JPEG slice is lossy, hence the tolerance. The PNG slices must come back exact.
    EXPECT_NEAR(strip.at(400, 50)[0], 250, 3);
    EXPECT_EQ(std::vector<int>(strip.at(400, 150), strip.at(400, 150) + 3), (std::vector<int>{0, 250, 0}));
    EXPECT_EQ(std::vector<int>(strip.at(400, 250), strip.at(400, 250) + 3), (std::vector<int>{0, 0, 250}));
}

TEST(MergeDirectory, WidthsAndHeights) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> sizes;  // in name order
        int wantWidth, wantHeight;
    };
    const Case cases[] = {
        {"two 800-wide images", {{800, 3000}, {800, 4000}}, 800, 7000},
        {"most common width wins", {{600, 100}, {800, 100}, {800, 100}}, 800, 333},  // int(100 x 800/600)
        {"ties go to the width seen first", {{400, 100}, {800, 100}}, 400, 150},
        {"narrowing", {{800, 100}, {1000, 333}, {800, 100}}, 800, 466},  // int(333 x 0.8) = 266
    };
    for (const Case& c : cases) {
        TestDir dir;
        int i = 0;
        for (auto [w, h] : c.sizes)
            writePng(dir / ("img" + std::to_string(++i) + ".png"), filled(w, h, 90, 90, 90));
        const TaskOutcome outcome = mergeDirectory({dir.path(), {}});
        ASSERT_FALSE(outcome.error) << c.name << ": " << outcome.error->message;
        EXPECT_EQ(fftest::listTree(dir.path()), std::vector<std::string>{"img1.png"}) << c.name;
        const imaging::ImageInfo info = imaging::probeFile(dir / "img1.png");
        EXPECT_EQ(info.width, c.wantWidth) << c.name;
        EXPECT_EQ(info.height, c.wantHeight) << c.name;
    }
}

TEST(MergeDirectory, FailsBeforeTouchingTheFolder) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string wantMessage;  // whole message, or a part of it
        bool exact;
    };
    // Three of these make 600000 rows, over the 524288-row limit named in the case.
    const std::string thin = imaging::encodePng(filled(8, 200000, 9, 9, 9), {.optimize = false});
    const Case cases[] = {
        {"strip over 524288 rows",
         {{"a.png", thin}, {"b.png", thin}, {"c.png", thin}},
         "Image too tall at 600000 pixels. 8 pixels wide. Try using separate chapter folders or file fusion.",
         true},
        {"a file that is not an image",
         {{"a.png", imaging::encodePng(filled(8, 8, 1, 2, 3))}, {"readme.txt", "hello"}},
         "as an image",
         false},
    };
    for (const Case& c : cases) {
        TestDir dir;
        for (auto& [name, data] : c.files) fftest::writeFile(dir / name, data);
        const TaskOutcome outcome = mergeDirectory({dir.path(), {}});
        ASSERT_TRUE(outcome.error) << c.name;
        if (c.exact) {
            EXPECT_EQ(outcome.error->message, c.wantMessage) << c.name;
        } else {
            EXPECT_NE(outcome.error->message.find(c.wantMessage), std::string::npos)
                << outcome.error->message;
        }
        // The same number of files afterwards shows nothing was written or removed before the
        // failure.
        EXPECT_EQ(fftest::listTree(dir.path()).size(), c.files.size()) << c.name;
    }
}

TEST(MergeDirectory, DeferredRunKeepsTheSources) {
    TestDir dir;
    writePng(dir / "a.png", filled(100, 100, 5, 5, 5));
    writePng(dir / "b.png", filled(100, 50, 5, 5, 5));
    // An AppleDouble file is not merged and is not listed among the consumed sources.
    fftest::writeFile(dir / "._a.png", "resource fork");
    const Staging staging = deferredStaging();

    // With deferred staging the strip is written to the staging target of the first image, and the
    // sources stay until commitStaged runs.
    const TaskOutcome outcome = mergeDirectory({dir.path(), staging});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(outcome.consumed, (std::vector<fs::path>{dir / "a.png", dir / "b.png"}));
    const fs::path staged = staging.target(dir / "a.png");
    EXPECT_EQ(fftest::listTree(dir.path()),
              (std::vector<std::string>{"._a.png", "a.png", staged.filename().string(), "b.png"}));
    EXPECT_EQ(imaging::probeFile(staged).height, 150);

    // After the commit only a.png remains, and it now holds the 150-row merged strip.
    commitStaged(dir.path(), staging, outcome.consumed);
    EXPECT_EQ(fftest::listTree(dir.path()), std::vector<std::string>{"a.png"});
    EXPECT_EQ(imaging::probeFile(dir / "a.png").height, 150);
}

TEST(MergeDirectory, FolderWithoutFilesIsLeftAlone) {
    TestDir dir;
    fs::create_directories(dir / "only" / "sub");
    // A folder with only a subfolder has no images. It gives no error and the subfolder is left in
    // place.
    const TaskOutcome outcome = mergeDirectory({dir / "only", {}});
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(fs::is_directory(dir / "only" / "sub"));
}

}  // namespace
}  // namespace panels
