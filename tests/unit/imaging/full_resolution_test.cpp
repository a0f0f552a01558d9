// Every decision of a page is made on its full-resolution pixels: the same pixels give
// the same page whether they arrive as JPEG or as PNG, and the resized page is what a
// plain full-resolution filter makes of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "imaging/codec.h"
#include "imaging/comic_page.h"
#include "imaging/file_processing.h"
#include "imaging/ops.h"
#include "imaging/page_parser.h"
#include "model/profiles.h"
#include "support/reference_resample.h"
#include "support/scan_page.h"
#include "support/test_env.h"

namespace {

using imaging::Image;
using imaging::Mode;

// KPW5 CBZ pages written as lossless 8-bit grey PNG files, so the finished pixels can be
// compared with a reference exactly.
model::ConversionOptions options() {
    model::ConversionOptions o;
    o.profile = "KPW5";
    o.profileData = *model::ProfileData::lookup("KPW5");
    o.format = "CBZ";
    o.jpegquality = 85;
    o.forcepng = true;
    o.noquantize = true;
    return o;
}

Image blackPageWithWhiteFrame(int w, int h) {
    Image img(w, h, Mode::L, 0);
    for (int x = 0; x < w; ++x) img.at(x, 0)[0] = img.at(x, h - 1)[0] = 255;
    for (int y = 0; y < h; ++y) img.at(0, y)[0] = img.at(w - 1, y)[0] = 255;
    return img;
}

// One-pixel lines of value 60 on a 230 background, a grid with uneven spacing.
Image thinLines(int w, int h) {
    Image img(w, h, Mode::L, 230);
    for (int y = 37; y < h; y += 53)
        for (int x = 0; x < w; ++x) img.at(x, y)[0] = 60;
    for (int x = 41; x < w; x += 67)
        for (int y = 0; y < h; ++y) img.at(x, y)[0] = 60;
    return img;
}

struct Finished {
    std::string name;
    std::vector<std::string> flags;
    Image image;
};

// Runs the whole per-file task on one file holding `bytes`.
Finished process(const std::string& file, const std::string& bytes, const model::ConversionOptions& o) {
    fftest::TestDir dir;
    fftest::writeFile(dir / file, bytes);
    auto r = imaging::imgFileProcessing({file, dir.path().string(), std::make_shared<const model::ConversionOptions>(o)});
    if (r.error) ADD_FAILURE() << r.error->message;
    if (r.pages.size() != 1) {
        ADD_FAILURE() << file << ": " << r.pages.size() << " pages";
        return {};
    }
    return {r.pages[0].first, r.pages[0].second, imaging::decodeFile(dir / r.pages[0].first).image};
}

// What the page should become, worked out independently on the full-resolution pixels:
// the tone stretch when the range allows it, then the resize rule with the reference
// filter.
Image referencePage(const Image& grey, const model::ConversionOptions& o, bool fillWhite) {
    Image page = grey;
    const auto [lo, hi] = imaging::extrema(page);
    if (hi - lo >= 159) page = imaging::applyLut(page, imaging::stretchLut(lo, hi));
    const auto size = imaging::targetSize(o);
    const auto plan = imaging::planResize(o, size, "-ozm-x", page.width, page.height);
    switch (plan.kind) {
        case imaging::ResizePlan::Fit: return fftest::referenceFit(page, plan.boxWidth, plan.boxHeight, plan.filter);
        case imaging::ResizePlan::Pad: {
            const auto [cw, ch] = imaging::containSize(page.width, page.height, plan.boxWidth, plan.boxHeight);
            Image canvas(plan.boxWidth, plan.boxHeight, Mode::L, fillWhite ? 255 : 0);
            imaging::paste(canvas, fftest::referenceResize(page, cw, ch, plan.filter),
                           cw == plan.boxWidth ? 0 : int(std::nearbyint((plan.boxWidth - cw) * 0.5)),
                           ch == plan.boxHeight ? 0 : int(std::nearbyint((plan.boxHeight - ch) * 0.5)));
            return canvas;
        }
        case imaging::ResizePlan::Contain: return fftest::referenceResize(page, plan.outWidth, plan.outHeight, plan.filter);
        default: ADD_FAILURE() << "unexpected resize rule"; return page;
    }
}

int mostCommonValue(const Image& grey) {
    const auto h = imaging::histogram(grey);
    return int(std::max_element(h.begin(), h.end()) - h.begin());
}

TEST(FullResolution, SamePixelsGiveTheSamePageAsJpegAndAsPng) {
    struct Case {
        const char* name;
        std::function<Image()> make;
        bool fillWhite;      // the border colour the full page shows
        bool stretched;      // the grey range allows the tone stretch
        int backgroundMin, backgroundMax;  // the most common value of the finished page
    };
    const Case cases[] = {
        // Binarised, the white frame's box is barely larger than the black one, and every
        // band holds both colours, so the page counts as white: at 1/8 scale the frame
        // melts into the black and the page turned black.
        {"black page with a one-pixel white frame", [] { return blackPageWithWhiteFrame(2400, 3600); }, true, true, 0, 0},
        // The lines set the darkest value, so the 230 background is stretched to about 252;
        // at a reduced scale the lines faded, the range fell under 159 and nothing was
        // stretched.
        {"one-pixel lines at 60 on 230, 4400 x 5800", [] { return thinLines(4400, 5800); }, true, true, 250, 255},
        {"a 3000 x 4000 drawing", [] { return fftest::scanPage(3000, 4000, 7, false); }, true, true, 0, 255},
    };
    const auto o = options();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The JPEG's own decoded pixels, saved again as PNG: the two files hold exactly
        // the same pixels in different containers.
        const std::string jpeg = imaging::encodeJpeg(c.make(), {100, true});
        const Image pixels = imaging::decode(jpeg).image;
        ASSERT_EQ(pixels.mode, Mode::L);
        const std::string png = imaging::encodePng(pixels, {false});

        EXPECT_EQ(imaging::ComicPageParser::fillCheck(pixels), c.fillWhite ? "white" : "black");
        const auto [lo, hi] = imaging::extrema(pixels);
        EXPECT_EQ(hi - lo >= 159, c.stretched) << lo << ".." << hi;

        const Finished fromJpeg = process("page.jpg", jpeg, o);
        const Finished fromPng = process("page.png", png, o);
        EXPECT_EQ(fromJpeg.name, "page-ozm-x.png");
        EXPECT_EQ(fromJpeg.name, fromPng.name);
        EXPECT_EQ(fromJpeg.flags, fromPng.flags);
        EXPECT_EQ(fromJpeg.flags.empty(), c.fillWhite);  // no "BlackBackground" on a white page
        ASSERT_EQ(fromJpeg.image.mode, Mode::L);
        EXPECT_EQ(fftest::maxDifference(fromJpeg.image, fromPng.image), 0);
        EXPECT_EQ(fromJpeg.image.width, 1236);
        EXPECT_EQ(fromJpeg.image.height, 1648);
        EXPECT_GE(mostCommonValue(fromJpeg.image), c.backgroundMin);
        EXPECT_LE(mostCommonValue(fromJpeg.image), c.backgroundMax);

        EXPECT_LE(fftest::maxDifference(fromJpeg.image, referencePage(pixels, o, c.fillWhite)), 2);
    }
}

}  // namespace
