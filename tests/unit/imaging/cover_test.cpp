/*
 * Unit tests for Cover: choosing the columns a smart crop keeps, preparing size and tones from a
 * source picture, and saving with optional volume marks or as a device thumbnail. Each test writes
 * a synthetic picture with writePng, builds a Cover from that file and options made by
 * coverOptions, then checks cover.image or decodes what a save wrote. The three grey levels of
 * bandPicture let a test see exactly which columns survived a crop once the contrast stretch has
 * run. Save tests also check that failures throw the expected message and leave no file behind.
 */
#include "imaging/cover.h"
#include "imaging/ops.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "imaging/codec.h"
#include "model/errors.h"
#include "support/test_env.h"

using imaging::Cover;
namespace fs = std::filesystem;

namespace {

// Only the screen resolution and JPEG quality are set. Smart cropping, coverfill, forcecolor and
// the Scribe flag keep their defaults until a test turns them on.
model::ConversionOptions coverOptions(int w = 1072, int h = 1448) {
    model::ConversionOptions opt;
    opt.profileData.resolution = {w, h};
    opt.jpegquality = 90;
    return opt;
}

fs::path writePng(const fs::path& path, const imaging::Image& img) {
    fftest::writeFile(path, imaging::encodePng(img, {false}));
    return path;
}

// A grey picture whose columns [from, to) are 200 and the rest 50 or 100 (left, right
// of the band): after the contrast stretch the band alone is white.
imaging::Image bandPicture(int w, int h, int from, int to) {
    imaging::Image img(w, h, imaging::Mode::L);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.at(x, y)[0] = x < from ? 50 : x < to ? 200 : 100;
    return img;
}

imaging::Image decodeJpeg(const fs::path& p) {
    return imaging::decode(fftest::readFile(p)).image;
}

// Largest difference between two same-size images in rows [y0, y1).
int maxDiff(const imaging::Image& a, const imaging::Image& b, int y0, int y1) {
    int d = 0;
    for (int y = y0; y < y1; ++y)
        for (std::size_t i = 0; i < a.stride(); ++i) d = std::max(d, std::abs(int(a.row(y)[i]) - int(b.row(y)[i])));
    return d;
}

}  // namespace

TEST(CoverSmartCrop, ColumnsKeptForBothReadingDirections) {
    struct Case {
        int w, h;
        bool rtl;
        std::optional<std::pair<int, int>> kept;
    };
    // The ranges follow fixed fractions of the width. At r about 2.14, w/2 + 0.02w = 1560 to 5w/6
    // = 2500; at 1.9, 0.425w to 0.81w; at 1.5, 0.53w to w. Each right-to-left range mirrors the
    // left-to-right one, for example 1900 - 1539 = 361 and 1900 - 808 = 1092.
    const Case cases[] = {
        {3000, 1400, false, std::pair{1560, 2500}},  // r about 2.14
        {3000, 1400, true, std::pair{500, 1440}},
        {1900, 1000, false, std::pair{808, 1539}},   // r 1.9: 0.425 w to 0.81 w
        {1900, 1000, true, std::pair{361, 1092}},
        {1760, 1000, false, std::pair{734, 1408}},   // r 1.76
        {1760, 1000, true, std::pair{352, 1026}},
        {1500, 1000, false, std::pair{795, 1500}},   // r 1.5
        {1500, 1000, true, std::pair{0, 705}},
        {2000, 1900, false, std::pair{0, 1280}},     // r about 1.05: the left 64 %
        {2000, 1900, true, std::pair{720, 2000}},    // the right 64 %
        {1000, 1000, false, std::nullopt},           // square and portrait pictures stay whole
        {1000, 1500, true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Cover::smartCropColumns(c.w, c.h, c.rtl), c.kept) << c.w << "x" << c.h << (c.rtl ? " rtl" : "");
}

TEST(CoverSmartCrop, WideScanKeepsTheFrontCover) {
    fftest::TestDir dir;
    for (bool rtl : {false, true}) {
        // 1500 x 700: r about 2.14, the front cover is w / 2 + 0.02 w to 5 w / 6.
        const auto [from, to] = rtl ? std::pair{250, 720} : std::pair{780, 1250};
        auto opt = coverOptions(4000, 4000);  // large enough not to shrink
        opt.smartcovercrop = true;
        opt.righttoleft = rtl;
        // The band sits exactly on the kept columns, so the test passes only if the crop matches
        // them to the column.
        Cover cover(writePng(dir / "wide.png", bandPicture(1500, 700, from, to)), opt);
        EXPECT_TRUE(cover.smartcover);
        ASSERT_EQ(cover.image.width, to - from);
        ASSERT_EQ(cover.image.height, 700);
        // Exactly the band: a column too many on either side would be black or grey.
        EXPECT_EQ(*std::min_element(cover.image.data.begin(), cover.image.data.end()), 255);
    }
    // A portrait cover is never cut.
    auto opt = coverOptions(4000, 4000);
    opt.smartcovercrop = true;
    Cover portrait(writePng(dir / "portrait.png", bandPicture(900, 1400, 100, 800)), opt);
    EXPECT_FALSE(portrait.smartcover);
    EXPECT_EQ(portrait.image.width, 900);
}

TEST(CoverPrepare, SizesAndTones) {
    fftest::TestDir dir;
    struct Case {
        const char* what;
        int pictureW, pictureH;
        bool coverfill, scribe;
        int screenW, screenH;
        int w, h;
    };
    // 483 is 1000 * 1448 / 3000 rounded. On the Scribe, 2000x3000 is held to 1920 rows even though
    // the screen is 2480 high, which gives 1280 wide.
    const Case cases[] = {
        {"coverfill gives exactly the screen", 600, 900, true, false, 1072, 1448, 1072, 1448},
        {"coverfill of a wide picture", 2000, 1000, true, false, 1072, 1448, 1072, 1448},
        {"a cover that fits is not enlarged", 600, 900, false, false, 1072, 1448, 600, 900},
        {"a large cover shrinks to fit", 2000, 2000, false, false, 1072, 1448, 1072, 1072},
        {"a tall cover shrinks to the height", 1000, 3000, false, false, 1072, 1448, 483, 1448},
        {"the Scribe caps each side at 1920", 2000, 3000, false, true, 1860, 2480, 1280, 1920},
        {"no coverfill on the Scribe", 600, 900, true, true, 1860, 2480, 600, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opt = coverOptions(c.screenW, c.screenH);
        opt.coverfill = c.coverfill;
        opt.kindle_scribe_azw3 = c.scribe;
        // The bright band covers the left half, so every picture holds both ends of the range
        // after the stretch.
        Cover cover(writePng(dir / "c.png", bandPicture(c.pictureW, c.pictureH, 0, c.pictureW / 2)), opt);
        EXPECT_EQ(cover.image.width, c.w);
        EXPECT_EQ(cover.image.height, c.h);
        EXPECT_FALSE(cover.smartcover);
    }
}

TEST(CoverPrepare, ContrastAndColour) {
    fftest::TestDir dir;
    // A neutral gradient from 60 to 159 is stretched to the full range.
    imaging::Image neutral(100, 100, imaging::Mode::RGB);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) std::fill_n(neutral.at(x, y), 3, static_cast<std::uint8_t>(60 + x));
    Cover grey(writePng(dir / "neutral.png", neutral), coverOptions());
    EXPECT_EQ(grey.image.mode, imaging::Mode::L);
    const auto [lo, hi] = std::minmax_element(grey.image.data.begin(), grey.image.data.end());
    EXPECT_EQ(*lo, 0);
    EXPECT_EQ(*hi, 255);
    // The same picture stored as grey takes the short way and gives the same cover.
    Cover fromGrey(writePng(dir / "neutral-grey.png", imaging::toGrey(neutral)), coverOptions());
    EXPECT_EQ(fromGrey.image.mode, imaging::Mode::L);
    EXPECT_EQ(fromGrey.image.data, grey.image.data);

    // Colour is kept with forcecolor, and one table from the grey histogram serves every
    // channel: a constant blue of 110 is stretched like a grey of 110 would be.
    imaging::Image colour(100, 100, imaging::Mode::RGB);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            auto* p = colour.at(x, y);
            p[0] = p[1] = static_cast<std::uint8_t>(60 + x);
            p[2] = 110;
        }
    auto opt = coverOptions();
    opt.forcecolor = true;
    Cover kept(writePng(dir / "colour.png", colour), opt);
    ASSERT_EQ(kept.image.mode, imaging::Mode::RGB);
    EXPECT_EQ(kept.image.at(0, 50)[0], 0);
    EXPECT_EQ(kept.image.at(99, 50)[0], 255);
    // Blue is constant, so it maps to the same value at both ends of the row.
    EXPECT_EQ(kept.image.at(0, 50)[2], kept.image.at(99, 50)[2]);
    // The stretch from 60..159 maps blue 110 to about (110 - 60) * 255 / 99 = 129, hence the
    // expected 130 within 5.
    EXPECT_NEAR(kept.image.at(0, 50)[2], 130, 5);
}

TEST(CoverPrepare, UnreadableCoverIsAClearFailure) {
    fftest::TestDir dir;
    fftest::writeFile(dir / "broken.jpg", "this is not a picture");
    // A file that does not decode and one that does not exist both give the same UserWarning
    // naming the file.
    for (const char* name : {"broken.jpg", "missing.png"}) {
        try {
            Cover cover(dir / name, coverOptions());
            ADD_FAILURE() << name << " was accepted";
        } catch (const model::UserWarning& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Cannot open the cover page \"") + name + "\".");
        }
    }
}

TEST(CoverSave, VolumeMarksAreDrawnLowOnTheCover) {
    fftest::TestDir dir;
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        imaging::Image picture(600, 900, colour ? imaging::Mode::RGB : imaging::Mode::L, 128);
        for (int y = 0; y < 900; ++y) {  // black and white present: the stretch changes nothing
            std::fill_n(picture.at(0, y), picture.channels(), 0);
            std::fill_n(picture.at(599, y), picture.channels(), 255);
        }
        auto opt = coverOptions();
        opt.forcecolor = colour;
        Cover cover(writePng(dir / "cover.png", picture), opt);
        // This copy shows later that saving with marks leaves cover.image unchanged.
        const imaging::Image prepared = cover.image;

        // Volume 0 of 0 saves without a mark and gives the reference the marked saves are compared
        // against.
        cover.save_to_folder(dir / "plain.jpg", 0, 0);
        const imaging::Image plain = decodeJpeg(dir / "plain.jpg");
        ASSERT_EQ(plain.width, 600);
        ASSERT_EQ(plain.height, 900);
        std::vector<imaging::Image> marked;
        for (int t = 1; t <= 5; ++t) {
            const auto target = dir / ("vol" + std::to_string(t) + ".jpg");
            cover.save_to_folder(target, t, 5);
            marked.push_back(decodeJpeg(target));
            const imaging::Image& m = marked.back();
            ASSERT_EQ(m.width, 600);
            // Nothing changes in the upper half; the text (128 pixels high, baseline at
            // row 765) and its 25-pixel outline change the lower part.
            EXPECT_LE(maxDiff(plain, m, 0, 450), colour ? 2 : 0) << t;
            int changed = 0, bright = 0, dark = 0, red = 0, minX = 600, maxX = -1;
            // Rows 600..800 hold the mark. A change above 40 on the first channel counts as
            // marked, and the columns of those changes locate its centre.
            for (int y = 600; y < 800; ++y)
                for (int x = 0; x < 600; ++x) {
                    const std::uint8_t* p = m.at(x, y);
                    const std::uint8_t* q = plain.at(x, y);
                    if (std::abs(int(p[0]) - int(q[0])) > 40) {
                        ++changed;
                        minX = std::min(minX, x);
                        maxX = std::max(maxX, x);
                    }
                    if (p[0] < 20 && (!colour || (p[1] < 20 && p[2] < 20))) ++dark;
                    if (!colour && p[0] > 235) ++bright;
                    if (colour && p[0] > 200 && p[1] < 60 && p[2] < 60) ++red;
                }
            EXPECT_GT(changed, 5000) << t;
            EXPECT_GT(dark, 3000) << t;  // the black outline
            EXPECT_GT(colour ? red : bright, 300) << t;  // white text, red on colour covers
            EXPECT_NEAR((minX + maxX) / 2.0, 300, 15) << t;  // centred
        }
        // Each volume gets its own number.
        EXPECT_GT(maxDiff(marked[0], marked[4], 600, 800), 100);
        EXPECT_EQ(cover.image.data, prepared.data);  // the prepared cover stays unmarked
    }
}

TEST(CoverSave, FailedWriteIsReportedAndLeavesNoFile) {
    fftest::TestDir dir;
    Cover cover(writePng(dir / "c.png", bandPicture(300, 400, 0, 100)), coverOptions());
    // An unmarked save and a marked save into a missing folder report the same message.
    for (int tome : {0, 2}) {
        try {
            cover.save_to_folder(dir / "missing" / "cover.jpg", tome, 3);
            ADD_FAILURE() << "saved into a missing folder";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to save cover.");
        }
    }
    fs::create_directory(dir / "ro");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    // This check is skipped when running as root, which is not bound by the permission bits.
    if (::geteuid() != 0) {
        EXPECT_THROW(cover.save_to_folder(dir / "ro" / "cover.jpg", 0), std::runtime_error);
        // The failed save must not leave a partial file in the folder.
        EXPECT_TRUE(fs::is_empty(dir / "ro"));
    }
    fs::permissions(dir / "ro", fs::perms::owner_all);
}

TEST(CoverKindle, ThumbnailPathNameAndSize) {
    struct PathCase {
        const char* device;
        const char* expected;
    };
    const PathCase paths[] = {
        {"/media/user/Kindle/documents", "/media/user/Kindle/system/thumbnails/thumbnail_B0X_EBOK_portrait.jpg"},
        {"/media/user/Kindle/documents/comics", "/media/user/Kindle/system/thumbnails/thumbnail_B0X_EBOK_portrait.jpg"},
        {"/media/user/Kindle", "/media/user/Kindle/system/thumbnails/thumbnail_B0X_EBOK_portrait.jpg"},
    };
    // The same thumbnail path is found from the documents folder, from a folder below it and from
    // the device root.
    for (const auto& p : paths) EXPECT_EQ(Cover::kindleThumbnailPath(p.device, "B0X"), fs::path(p.expected)) << p.device;

    fftest::TestDir dir;
    fs::create_directories(dir / "Kindle" / "documents");
    fs::create_directories(dir / "Kindle" / "system" / "thumbnails");
    const fs::path thumb = dir / "Kindle" / "system" / "thumbnails" / "thumbnail_1234-abcd_EBOK_portrait.jpg";
    struct SizeCase {
        int w, h, thumbW, thumbH;
    };
    // The thumbnail is 300 wide and keeps the cover's aspect: 600x900 gives 300x450, and a 100x100
    // cover is enlarged to 300x300.
    for (auto c : {SizeCase{600, 900, 300, 450}, SizeCase{100, 100, 300, 300}, SizeCase{1000, 1000, 300, 300}}) {
        Cover cover(writePng(dir / "c.png", bandPicture(c.w, c.h, 0, c.w / 3)), coverOptions());
        cover.saveToKindle(dir / "Kindle" / "documents", "1234-abcd");
        const imaging::Image t = decodeJpeg(thumb);
        EXPECT_EQ(t.width, c.thumbW) << c.w << "x" << c.h;
        EXPECT_EQ(t.height, c.thumbH) << c.w << "x" << c.h;
        EXPECT_EQ(cover.image.width, c.w);  // the cover itself is not resized
    }
    Cover cover(writePng(dir / "c.png", bandPicture(60, 90, 0, 20)), coverOptions());
    try {
        // A device without a system/thumbnails folder is an upload failure.
        cover.saveToKindle(dir / "NotAKindle" / "documents", "x");
        ADD_FAILURE() << "uploaded to a device without a thumbnails folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to upload cover.");
    }
}

TEST(CoverSave, TinyCoversAreMarkedWithoutReadingOutsideThem) {
    fftest::TestDir dir;
    // Covers smaller than the mark and its outline, down to one pixel, must still save at their
    // own size.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{3, 40}, std::pair{60, 20}}) {
        Cover cover(writePng(dir / "tiny.png", bandPicture(w, h, 0, 1)), coverOptions());
        cover.save_to_folder(dir / "tiny.jpg", 3, 12);
        const imaging::Image out = decodeJpeg(dir / "tiny.jpg");
        EXPECT_EQ(out.width, w);
        EXPECT_EQ(out.height, h);
    }
}
