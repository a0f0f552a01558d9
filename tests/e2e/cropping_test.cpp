// Cropping and covers through the real command line: generated books converted to CBZ
// and the written pages measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "imaging/codec.h"
#include "imaging/ops.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

bool isPage(const std::string& name) {
    return name.ends_with(".jpg") && name.find("cover") == std::string::npos;
}

struct Measured {
    int width = 0, height = 0;
    imaging::Box dark;              // bounding box of the dark pixels
    bool framedOnAllSides = false;  // every edge of that box is a panel frame line
};

// Dark means below 100: the panel frames are black, the hatching grey, the ground white.
Measured measure(const imaging::Image& page) {
    const imaging::Image grey = page.mode == imaging::Mode::L ? page : imaging::toGrey(page);
    imaging::Image mask(grey.width, grey.height, imaging::Mode::L);
    for (std::size_t i = 0; i < grey.data.size(); ++i) mask.data[i] = grey.data[i] < 100 ? 255 : 0;
    Measured m{grey.width, grey.height, {}, false};
    const auto box = imaging::boundingBox(mask);
    if (!box) return m;
    m.dark = *box;
    auto darkShare = [&](int x0, int y0, int x1, int y1) {
        int dark = 0, all = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) dark += mask.at(x, y)[0] != 0, ++all;
        return double(dark) / all;
    };
    // Scaled frames are a few pixels thick: look at the outer 3 lines of each side.
    const imaging::Box b = *box;
    m.framedOnAllSides = darkShare(b.left, b.top, b.right, b.top + 3) > 0.9 &&
                         darkShare(b.left, b.bottom - 3, b.right, b.bottom) > 0.9 &&
                         darkShare(b.left, b.top, b.left + 3, b.bottom) > 0.9 &&
                         darkShare(b.right - 3, b.top, b.right, b.bottom) > 0.9;
    return m;
}

std::vector<Measured> convertAndMeasure(const fftest::TestDir& dir, const fs::path& book,
                                        const std::vector<std::string>& options, const std::string& name) {
    const fs::path out = dir / (name + ".cbz");
    std::vector<std::string> command{FF_C2E, "-p", "KV", "-f", "CBZ", "-o", out.string()};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(book.string());
    const auto result = fftest::run(command, dir.path());
    EXPECT_EQ(result.status, 0) << result.out;
    std::vector<Measured> pages;
    if (!fs::exists(out)) return pages;
    for (const auto& member : fftest::zipMembers(out))
        if (isPage(member)) pages.push_back(measure(imaging::decode(fftest::zipRead(out, member)).image));
    return pages;
}

}  // namespace

TEST(CroppingEndToEnd, PageNumberCroppingFillsMoreOfTheScreenWithoutCuttingContent) {
    fftest::TestDir dir;
    const fs::path book = dir / "Margins.cbz";
    ASSERT_EQ(fftest::run({FF_FIXTURES, "cropping-pages", book.string(), "3"}).status, 0);

    const auto plain = convertAndMeasure(dir, book, {"-c", "0"}, "plain");
    const auto cropped = convertAndMeasure(dir, book, {"-c", "2"}, "cropped");
    ASSERT_EQ(plain.size(), 3u);
    ASSERT_EQ(cropped.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const Measured& p = plain[i];
        const Measured& c = cropped[i];
        // Both are screen-sized CBZ pages.
        EXPECT_EQ(p.width, 1072);
        EXPECT_EQ(p.height, 1448);
        EXPECT_EQ(c.width, 1072);
        EXPECT_EQ(c.height, 1448);
        // Share of the 1072 x 1448 screen covered by the content box: about 0.69 (panels
        // and page number, the whole page padded) against about 0.96 (panels only).
        const double plainShare = double(p.dark.width()) * p.dark.height() / (1072.0 * 1448.0);
        const double croppedShare = double(c.dark.width()) * c.dark.height() / (1072.0 * 1448.0);
        RecordProperty("plain_share_" + std::to_string(i + 1), std::to_string(plainShare));
        RecordProperty("cropped_share_" + std::to_string(i + 1), std::to_string(croppedShare));
        EXPECT_GT(croppedShare, plainShare + 0.2) << plainShare << " -> " << croppedShare;
        // Uncropped, the lowest dark thing is the page number, not a frame line.
        EXPECT_FALSE(p.framedOnAllSides);
        // Cropped, the dark box is bounded by the panel frames on all four sides: the page
        // number is gone and no frame was cut away.
        EXPECT_TRUE(c.framedOnAllSides);
        // The panels keep their proportions (1260 x 1760 on the source page).
        EXPECT_NEAR(double(c.dark.width()) / c.dark.height(), 1260.0 / 1760.0, 0.02);
    }
}

TEST(CroppingEndToEnd, SmartCoverCropAddsTheFrontCoverToCbz) {
    fftest::TestDir dir;
    const fs::path book = dir / "Wrapped.cbz";
    ASSERT_EQ(fftest::run({FF_FIXTURES, "cropping-book", book.string(), "2"}).status, 0);
    for (bool smart : {true, false}) {
        SCOPED_TRACE(smart ? "smart cover crop" : "plain");
        const fs::path out = dir / (smart ? "smart.cbz" : "plain.cbz");
        std::vector<std::string> command{FF_C2E, "-p", "KV", "-f", "CBZ", "-o", out.string()};
        if (smart) command.push_back("--smartcovercrop");
        command.push_back(book.string());
        const auto result = fftest::run(command, dir.path());
        ASSERT_EQ(result.status, 0) << result.out;
        const auto members = fftest::zipMembers(out);
        const auto cover = std::find(members.begin(), members.end(), "##cover.jpg");
        if (!smart) {
            EXPECT_EQ(cover, members.end());
            continue;
        }
        ASSERT_NE(cover, members.end());
        // The front cover (columns 1484 to 2800 of 2800 x 1700) shrunk into 1072 x 1448,
        // its black frame on every side, nothing of the grey back cover or the spine.
        const imaging::Image img = imaging::decode(fftest::zipRead(out, *cover)).image;
        EXPECT_EQ(img.width, 1072);
        EXPECT_EQ(img.height, 1385);
        const Measured m = measure(img);
        EXPECT_TRUE(m.framedOnAllSides);
        EXPECT_EQ(m.dark, (imaging::Box{0, 0, img.width, img.height}));
    }
}
