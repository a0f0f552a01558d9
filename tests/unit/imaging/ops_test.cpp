#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "imaging/ops.h"
#include "support/reference_resample.h"

namespace {

using imaging::Image;
using imaging::Mode;

Image noise(int w, int h, Mode mode, unsigned seed) {
    Image img(w, h, mode);
    std::mt19937 rng(seed);
    // Smooth shapes plus grain: something like a scanned page.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < img.channels(); ++c) {
                double v = 128 + 90 * std::sin(x * 0.07 + c) * std::cos(y * 0.05) + int(rng() % 31) - 15;
                img.at(x, y)[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
    return img;
}

// Line art: black strokes and solid areas on white, whose hard edges make the
// Lanczos lobes overshoot both ends of the range.
Image lineArt(int w, int h, unsigned seed) {
    Image img(w, h, Mode::L, 255);
    std::mt19937 rng(seed);
    for (int i = 0; i < 40; ++i) {
        const int x0 = int(rng() % w), y0 = int(rng() % h), len = 5 + int(rng() % (w / 2));
        const bool horizontal = rng() % 2 == 0;
        const int thick = 1 + int(rng() % 3);
        for (int t = 0; t < len; ++t)
            for (int k = 0; k < thick; ++k) {
                const int x = horizontal ? x0 + t : x0 + k, y = horizontal ? y0 + k : y0 + t;
                if (x < w && y < h) img.at(x, y)[0] = 0;
            }
    }
    for (int y = h / 3; y < h / 2; ++y)
        for (int x = w / 4; x < w / 2; ++x) img.at(x, y)[0] = 0;
    return img;
}

int maxDiff(const Image& a, const Image& b) {
    EXPECT_EQ(a.data.size(), b.data.size());
    return fftest::maxDifference(a, b);
}

TEST(Resample, MatchesAFloatReferenceWithinTwoLevels) {
    struct Case {
        int w, h, W, H;
        imaging::Filter f;
    };
    const Case cases[] = {
        {240, 360, 110, 165, imaging::Filter::Lanczos},  // shrink by ~2.2, widened support
        {240, 360, 61, 89, imaging::Filter::Lanczos},    // shrink by ~4
        {100, 140, 103, 144, imaging::Filter::Bicubic},  // slight enlargement
        {90, 120, 200, 250, imaging::Filter::Bicubic},   // enlargement, different factors per axis
        {300, 200, 299, 120, imaging::Filter::Lanczos},  // one axis nearly unchanged
        {97, 203, 97, 80, imaging::Filter::Lanczos},     // vertical only
        {203, 97, 80, 97, imaging::Filter::Bicubic},     // horizontal only
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        // Smooth tones with grain, then line art whose edges overshoot: the passes must
        // not clip or round what the other pass still needs.
        for (const Image& g : {noise(c.w, c.h, Mode::L, seed), lineArt(c.w, c.h, seed)}) {
            Image ours = imaging::resize(g, c.W, c.H, c.f);
            EXPECT_LE(maxDiff(ours, fftest::referenceResize(g, c.W, c.H, c.f)), 2)
                << c.w << "x" << c.h << " -> " << c.W << "x" << c.H;
        }
        ++seed;
    }
}

TEST(Resample, ColourChannelsResampleLikeGrey) {
    Image rgb = noise(120, 90, Mode::RGB, 7);
    Image out = imaging::resize(rgb, 50, 37, imaging::Filter::Lanczos);
    for (int c = 0; c < 3; ++c) {
        Image plane(120, 90, Mode::L);
        for (std::size_t i = 0; i < plane.data.size(); ++i) plane.data[i] = rgb.data[3 * i + c];
        Image ref = imaging::resize(plane, 50, 37, imaging::Filter::Lanczos);
        for (std::size_t i = 0; i < ref.data.size(); ++i) ASSERT_EQ(out.data[3 * i + c], ref.data[i]);
    }
}

TEST(Resample, FineCheckerboardShrinksToFlatGreyWithoutMoire) {
    Image cb(1000, 1000, Mode::L);
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1000; ++x) cb.at(x, y)[0] = ((x + y) & 1) ? 255 : 0;
    for (auto [W, H] : {std::pair{437, 437}, std::pair{331, 500}, std::pair{123, 97}}) {
        Image out = imaging::resize(cb, W, H, imaging::Filter::Lanczos);
        auto [lo, hi] = imaging::extrema(out);
        EXPECT_GE(lo, 120) << W;
        EXPECT_LE(hi, 135) << W;
    }
}

TEST(Resample, FlatImagesStayExactlyFlat) {
    for (std::uint8_t v : {0, 1, 128, 254, 255}) {
        Image flat(333, 211, Mode::L, v);
        for (auto f : {imaging::Filter::Bicubic, imaging::Filter::Lanczos}) {
            for (auto [W, H] : {std::pair{100, 77}, std::pair{500, 400}}) {
                auto [lo, hi] = imaging::extrema(imaging::resize(flat, W, H, f));
                EXPECT_EQ(lo, v);
                EXPECT_EQ(hi, v);
            }
        }
    }
}

TEST(Resample, PaletteAndOneBitImagesResizeInTheirColours) {
    // A palette image: left half red, right half blue (entries 0 and 1).
    Image pal(120, 80, Mode::P, 0);
    pal.palette = {255, 0, 0, 0, 0, 255};
    for (int y = 0; y < pal.height; ++y)
        for (int x = 60; x < pal.width; ++x) pal.at(x, y)[0] = 1;
    // A 1-bit image: black left half, white right half.
    Image bits(120, 80, Mode::One, 0);
    for (int y = 0; y < bits.height; ++y)
        for (int x = 60; x < bits.width; ++x) bits.at(x, y)[0] = 255;
    struct Case {
        const char* name;
        std::function<Image()> resized;
        Mode mode;
        std::vector<std::uint8_t> left, right;  // pixels well inside each half
    };
    const Case cases[] = {
        {"palette, Lanczos shrink", [&] { return imaging::resize(pal, 60, 40, imaging::Filter::Lanczos); }, Mode::RGB,
         {255, 0, 0}, {0, 0, 255}},
        {"palette, bicubic fit", [&] { return imaging::fit(pal, 240, 150, imaging::Filter::Bicubic); }, Mode::RGB,
         {255, 0, 0}, {0, 0, 255}},
        {"palette, pad", [&] { return imaging::pad(pal, 50, 50, imaging::Filter::Lanczos, 0); }, Mode::RGB,
         {255, 0, 0}, {0, 0, 255}},
        {"1-bit, Lanczos shrink", [&] { return imaging::resize(bits, 60, 40, imaging::Filter::Lanczos); }, Mode::L,
         {0}, {255}},
    };
    for (const Case& c : cases) {
        const Image out = c.resized();
        ASSERT_EQ(out.mode, c.mode) << c.name;
        const int y = out.height / 2;
        const std::uint8_t* l = out.at(out.width / 8, y);
        const std::uint8_t* r = out.at(out.width * 7 / 8, y);
        EXPECT_EQ(std::vector<std::uint8_t>(l, l + out.channels()), c.left) << c.name;
        EXPECT_EQ(std::vector<std::uint8_t>(r, r + out.channels()), c.right) << c.name;
    }
}

TEST(Geometry, ContainFitAndPad) {
    // The free side is rounded to the nearest pixel.
    EXPECT_EQ(imaging::containSize(500, 700, 1072, 1448), std::make_pair(1034, 1448));
    EXPECT_EQ(imaging::containSize(2400, 3600, 1236, 1648), std::make_pair(1099, 1648));
    EXPECT_EQ(imaging::containSize(3000, 2000, 1072, 1448), std::make_pair(1072, 715));
    EXPECT_EQ(imaging::containSize(1072, 1448, 1072, 1448), std::make_pair(1072, 1448));

    Image g = noise(300, 200, Mode::L, 3);
    Image f = imaging::fit(g, 100, 100, imaging::Filter::Lanczos);
    EXPECT_EQ(f.width, 100);
    EXPECT_EQ(f.height, 100);
    // fit crops centrally: the result equals resizing the middle 200 x 200 square
    // (away from the cut, where the filter also sees the pixels beyond it).
    Image ref = imaging::resize(imaging::crop(g, {50, 0, 250, 200}), 100, 100, imaging::Filter::Lanczos);
    EXPECT_LE(maxDiff(imaging::crop(f, {5, 0, 95, 100}), imaging::crop(ref, {5, 0, 95, 100})), 1);

    Image p = imaging::pad(g, 100, 100, imaging::Filter::Bicubic, 255);
    ASSERT_EQ(p.width, 100);
    ASSERT_EQ(p.height, 100);
    // 300 x 200 -> 100 x 67, centred: offset round(33 / 2) = 16 (half to even), rows 16..82.
    EXPECT_EQ(p.at(50, 15)[0], 255);
    EXPECT_EQ(p.at(50, 83)[0], 255);
    Image inner = imaging::crop(p, {0, 16, 100, 83});
    EXPECT_EQ(inner.data, imaging::contain(g, 100, 100, imaging::Filter::Bicubic).data);
}

TEST(Geometry, CropPasteAndQuarterTurns) {
    Image img(3, 2, Mode::RGB);
    for (std::size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<std::uint8_t>(i);
    auto px = [](const Image& im, int x, int y) { return im.at(x, y)[0]; };
    Image ccw = imaging::rotate90(img, false);  // counter-clockwise
    ASSERT_EQ(ccw.width, 2);
    ASSERT_EQ(ccw.height, 3);
    EXPECT_EQ(px(ccw, 0, 0), px(img, 2, 0));  // top-right corner goes to top-left
    EXPECT_EQ(px(ccw, 0, 2), px(img, 0, 0));
    Image cw = imaging::rotate90(img, true);
    EXPECT_EQ(px(cw, 0, 0), px(img, 0, 1));  // bottom-left goes to top-left
    EXPECT_EQ(imaging::rotate90(imaging::rotate90(img, true), true).data, imaging::rotate180(img).data);
    EXPECT_EQ(imaging::rotate90(cw, false).data, img.data);

    Image c = imaging::crop(img, {1, 1, 10, 10});  // clipped
    EXPECT_EQ(c.width, 2);
    EXPECT_EQ(c.height, 1);
    EXPECT_EQ(px(c, 0, 0), px(img, 1, 1));

    Image canvas(4, 4, Mode::L, 9);
    imaging::paste(canvas, img, 2, 3);  // converted to grey and clipped
    EXPECT_EQ(canvas.at(2, 3)[0], imaging::toGrey(img).at(0, 0)[0]);
    EXPECT_EQ(canvas.at(1, 3)[0], 9);
}

TEST(Convert, LumaAndYCbCr) {
    Image rgb(4, 1, Mode::RGB);
    const std::uint8_t px[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 200, 200};
    std::copy(std::begin(px), std::end(px), rgb.data.begin());
    Image g = imaging::toGrey(rgb);
    EXPECT_EQ(g.data, (std::vector<std::uint8_t>{76, 150, 29, 200}));
    Image ycc = imaging::rgbToYCbCr(rgb);
    // Red: Cr high; blue: Cb high; grey: both neutral.
    EXPECT_EQ(ycc.at(0, 0)[2], 255);
    EXPECT_EQ(ycc.at(2, 0)[1], 255);
    EXPECT_EQ(ycc.at(3, 0)[1], 128);
    EXPECT_EQ(ycc.at(3, 0)[2], 128);
    EXPECT_LE(std::abs(int(imaging::yCbCrToRgb(ycc).at(3, 0)[0]) - 200), 1);
    imaging::Histogram cb, cr;
    imaging::chromaHistograms(rgb, cb, cr);
    EXPECT_EQ(cb[255], 1u);
    EXPECT_EQ(cr[255], 1u);
    EXPECT_EQ(cb[128], 1u);

    Image p(2, 1, Mode::P);
    p.palette = {10, 20, 30, 255, 255, 255};
    p.data = {1, 0};
    EXPECT_EQ(imaging::toRgb(p).data, (std::vector<std::uint8_t>{255, 255, 255, 10, 20, 30}));
    EXPECT_EQ(imaging::convert(g, Mode::One).data, (std::vector<std::uint8_t>{0, 255, 0, 255}));
    Image rgba = imaging::convert(rgb, Mode::RGBA);
    EXPECT_EQ(imaging::toRgb(rgba).data, rgb.data);  // alpha dropped, not composited
}

TEST(Convert, EveryPixelFollowsTheFormulasWhateverItsPlaceInARow) {
    // Rows whose widths are not multiples of any vector width, so both the vector
    // loops and their tails are checked against the plain formulas.
    for (Mode mode : {Mode::RGB, Mode::RGBA}) {
        for (int w : {1, 7, 61, 257}) {
            Image img(w, 9, mode);
            std::mt19937 rng(static_cast<unsigned>(w));
            for (auto& v : img.data) v = static_cast<std::uint8_t>(rng());
            const Image g = imaging::toGrey(img);
            imaging::Histogram cb{}, cr{}, wantCb{}, wantCr{};
            imaging::chromaHistograms(img, cb, cr);
            std::uint8_t lo = 255, hi = 0;
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < w; ++x) {
                    const int r = img.at(x, y)[0], gg = img.at(x, y)[1], b = img.at(x, y)[2];
                    const int luma = (r * 19595 + gg * 38470 + b * 7471 + 0x8000) >> 16;
                    ASSERT_EQ(g.at(x, y)[0], luma) << w << " " << x << "," << y;
                    lo = std::min<std::uint8_t>(lo, luma), hi = std::max<std::uint8_t>(hi, luma);
                    ++wantCb[std::clamp((-11059 * r - 21709 * gg + 32768 * b + (128 << 16) + 0x8000) >> 16, 0, 255)];
                    ++wantCr[std::clamp((32768 * r - 27439 * gg - 5329 * b + (128 << 16) + 0x8000) >> 16, 0, 255)];
                }
            EXPECT_EQ(cb, wantCb) << w;
            EXPECT_EQ(cr, wantCr) << w;
            EXPECT_EQ(imaging::extrema(g), std::make_pair(int(lo), int(hi))) << w;
        }
    }
}

TEST(Statistics, HistogramExtremaBoundingBoxLut) {
    Image g(10, 8, Mode::L, 200);
    g.at(3, 2)[0] = 5;
    g.at(7, 6)[0] = 250;
    auto h = imaging::histogram(g);
    EXPECT_EQ(h[200], 78u);
    EXPECT_EQ(h[5], 1u);
    EXPECT_EQ(imaging::extrema(g), std::make_pair(5, 250));

    Image mask(10, 8, Mode::L, 0);
    EXPECT_FALSE(imaging::boundingBox(mask));
    mask.at(3, 2)[0] = 1;
    mask.at(7, 6)[0] = 255;
    EXPECT_EQ(*imaging::boundingBox(mask), (imaging::Box{3, 2, 8, 7}));

    imaging::Lut inv;
    for (int i = 0; i < 256; ++i) inv[i] = static_cast<std::uint8_t>(255 - i);
    Image la(1, 1, Mode::LA);
    la.data = {10, 77};
    EXPECT_EQ(imaging::applyLut(la, inv).data, (std::vector<std::uint8_t>{245, 77}));  // alpha untouched
}

TEST(Filters, BoxBlurAndEdges) {
    Image g(5, 5, Mode::L, 0);
    g.at(2, 2)[0] = 90;
    Image b = imaging::boxBlur3(g);
    EXPECT_EQ(b.at(2, 2)[0], 10);
    EXPECT_EQ(b.at(1, 1)[0], 10);
    EXPECT_EQ(b.at(0, 0)[0], 0);
    Image corner(3, 3, Mode::L, 0);
    corner.at(0, 0)[0] = 90;  // repeated beyond the edge: 4 of the 9 samples
    EXPECT_EQ(imaging::boxBlur3(corner).at(0, 0)[0], 40);

    Image e = imaging::edgeFilter(g);
    EXPECT_EQ(e.at(2, 2)[0], 255);  // 8 * 90, clamped
    EXPECT_EQ(e.at(1, 2)[0], 0);    // -90, clamped
    Image flat(6, 6, Mode::L, 77);
    Image ef = imaging::edgeFilter(flat);
    EXPECT_EQ(ef.at(0, 0)[0], 77);  // border left as it was
    EXPECT_EQ(ef.at(3, 3)[0], 0);
}

TEST(Quantize, FloydSteinbergToAGreyPalette) {
    const std::vector<std::uint8_t> pal4 = {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255};
    // A flat 128 lies between 85 and 170: dithering mixes the two, keeping the mean.
    Image flat(64, 64, Mode::L, 128);
    Image q = imaging::quantize(flat, pal4);
    ASSERT_EQ(q.mode, Mode::P);
    EXPECT_EQ(q.palette, pal4);
    Image back = imaging::toGrey(q);
    double mean = 0;
    for (auto v : back.data) {
        EXPECT_TRUE(v == 85 || v == 170);
        mean += v;
    }
    EXPECT_NEAR(mean / back.data.size(), 128, 1.0);

    // The first row of a small case, worked by hand: 100 -> 85 (error 15, 7/16 = 6
    // to the right); 106 -> 85 (error 21, 9 right); 109 -> 85.
    Image row(3, 1, Mode::L);
    row.data = {100, 100, 100};
    EXPECT_EQ(imaging::quantize(row, pal4).data, (std::vector<std::uint8_t>{1, 1, 1}));
    row.data = {120, 120, 120};  // 120 -> 85 (35, +15) -> 135 -> 170 (-35, -15) -> 105 -> 85
    EXPECT_EQ(imaging::quantize(row, pal4).data, (std::vector<std::uint8_t>{1, 2, 1}));

    // An RGB page of grey pixels gives the same result as its grey version.
    Image g = noise(40, 30, Mode::L, 5);
    EXPECT_EQ(imaging::quantize(imaging::toRgb(g), pal4).data, imaging::quantize(g, pal4).data);
}

TEST(Quantize, GreyPathMatchesTheColourPathOnEveryPaletteAndWidth) {
    // Grey pages take a table-driven path of their own; the colour path, which measures
    // distances in RGB, must agree with it pixel for pixel. Palettes that leave out black
    // and white carry errors of up to 255 levels; repeated and unsorted entries test
    // that ties go to the first entry.
    auto greys = [](std::initializer_list<int> levels) {
        std::vector<std::uint8_t> p;
        for (int v : levels) p.insert(p.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
        return p;
    };
    std::vector<std::uint8_t> pal16;
    for (int i = 0; i < 16; ++i) pal16.insert(pal16.end(), 3, std::uint8_t(i * 17));
    const std::vector<std::uint8_t> palettes[] = {
        pal16, greys({0, 255}), greys({128}), greys({100, 140}), greys({255, 0, 60, 60, 200}), greys({1, 254}),
    };
    Image extremes(37, 9, Mode::L);
    for (std::size_t i = 0; i < extremes.data.size(); ++i) extremes.data[i] = (i / 3) % 2 ? 255 : 0;
    const Image images[] = {noise(1, 7, Mode::L, 1), noise(2, 5, Mode::L, 2), noise(123, 41, Mode::L, 3), extremes};
    for (const auto& pal : palettes) {
        for (const Image& g : images) {
            const Image q = imaging::quantize(g, pal);
            EXPECT_EQ(q.data, imaging::quantize(imaging::toRgb(g), pal).data) << g.width << " wide, " << pal.size() / 3 << " colours";
            EXPECT_EQ(q.palette, pal);
        }
        // Bilevel pages hold 0 and 255 like grey ones; grey with alpha drops the alpha.
        Image bilevel = extremes;
        bilevel.mode = Mode::One;
        EXPECT_EQ(imaging::quantize(bilevel, pal).data, imaging::quantize(extremes, pal).data);
        const Image la = noise(30, 20, Mode::LA, 4);
        EXPECT_EQ(imaging::quantize(la, pal).data, imaging::quantize(imaging::toRgb(la), pal).data);
    }
}

}  // namespace
