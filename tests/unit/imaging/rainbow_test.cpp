/*
 * Tests erase_rainbow_artifacts, which damps fine diagonal patterns on a page while keeping other
 * detail, and the pieces it is built from. A single-pixel checkerboard must keep about a tenth of
 * its contrast, while stripes and slower diagonals come back almost unchanged. Grey output may
 * lose one level to truncation, colour pages keep their U and V, and RGBA input returns as RGB.
 * Lower-level tests check the diagonal sector chosen in a half spectrum, the forward and inverse
 * transforms, the YUV conversion, and that calls on several threads give identical output.
 */
#include "imaging/rainbow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

using namespace imaging;

namespace {

// value is any callable of (x, y). Its result is cast to a byte, so every pattern here stays
// within 0..255.
imaging::Image greyPattern(int w, int h, auto value) {
    imaging::Image img(w, h, imaging::Mode::L);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.at(x, y)[0] = static_cast<std::uint8_t>(value(x, y));
    return img;
}

// This covers every byte of data, which for a grey image is every pixel.
std::pair<int, int> range(const imaging::Image& img) {
    auto [lo, hi] = std::minmax_element(img.data.begin(), img.data.end());
    return {*lo, *hi};
}

}  // namespace

TEST(Rainbow, SinglePixelCheckerboardKeepsATenthOfItsContrast) {
    // One size is not square, so the test does not depend on equal sides.
    for (auto [w, h] : {std::pair{64, 64}, std::pair{80, 48}}) {
        // Alternating 64 and 192 is the finest diagonal pattern a page can hold.
        const imaging::Image in = greyPattern(w, h, [](int x, int y) { return (x + y) % 2 ? 192 : 64; });
        const imaging::Image out = erase_rainbow_artifacts(in, false);
        ASSERT_EQ(out.mode, imaging::Mode::L);
        const auto [lo, hi] = range(out);
        // 128 +- 6.4, truncated: 121 and 134.
        EXPECT_NEAR(hi - lo, 12.8, 1.5) << w << "x" << h;
        EXPECT_NEAR((hi + lo) / 2.0, 128, 1.5);
        // The dark squares stay the darker ones.
        EXPECT_LT(out.at(0, 0)[0], out.at(1, 0)[0]);
    }
}

TEST(Rainbow, PatternsOffTheDiagonalsOrBelowTheBandAreUntouched) {
    struct Case {
        const char* what;
        int (*value)(int, int);
        int tolerance;  // levels lost or gained besides the truncation
    };
    // Period-2 stripes lie on an axis, not a diagonal, so they keep full contrast.
    const Case cases[] = {
        {"vertical stripes of period 2", [](int x, int) { return x % 2 ? 200 : 40; }, 0},
        {"horizontal stripes of period 2", [](int, int y) { return y % 2 ? 200 : 40; }, 0},
        // 0.2 cycles per pixel along both axes: a diagonal, but inside the 0.3 radius. Its
        // rounding to whole levels has a little energy in the band, hence one level.
        {"diagonal wave of period 5",
         [](int x, int y) { return int(std::lround(128 + 90 * std::cos(2 * 3.14159265358979 * (x + y) / 5))); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const imaging::Image in = greyPattern(60, 60, c.value);
        const imaging::Image out = erase_rainbow_artifacts(in, false);
        ASSERT_EQ(out.width, 60);
        ASSERT_EQ(out.height, 60);
        for (std::size_t i = 0; i < in.data.size(); ++i) {
            const int d = int(in.data[i]) - int(out.data[i]);
            // The output may be at most one level below the input (truncation), widened by the
            // case's tolerance.
            ASSERT_TRUE(d >= -c.tolerance && d <= 1 + c.tolerance)
                << "pixel " << i << ": " << int(in.data[i]) << " -> " << int(out.data[i]);
        }
    }
}

TEST(Rainbow, UniformPageReturnsTheSameValueOrOneLess) {
    // Values include both ends, and sizes include odd, 2 x 2 and single-row or single-column
    // pages. For 0 the lower bound is clamped, so the output must be exactly 0.
    for (int v : {0, 1, 77, 128, 254, 255})
        for (auto [w, h] : {std::pair{64, 48}, std::pair{63, 65}, std::pair{2, 2}, std::pair{1, 9}, std::pair{9, 1}}) {
            const imaging::Image in(w, h, imaging::Mode::L, static_cast<std::uint8_t>(v));
            SCOPED_TRACE(std::to_string(v) + " " + std::to_string(w) + "x" + std::to_string(h));
            const imaging::Image out = erase_rainbow_artifacts(in, false);
            const auto [lo, hi] = range(out);
            EXPECT_GE(lo, std::max(v - 1, 0));
            EXPECT_LE(hi, v);
        }
}

TEST(Rainbow, AttenuationSelectsTheDiagonalSectorsOfTheBand) {
    // An 8 x 8 plane: fy = 0, 1/8, 2/8, 3/8, -4/8, -3/8, -2/8, -1/8 per row and
    // fx = 0 .. 4/8 per column. Selected: radius at least 0.3 and an angle within 10
    // degrees of 45 or 315.
    const std::set<std::pair<int, int>> selected{{2, 2}, {3, 3}, {3, 4}, {4, 3}, {4, 4}, {5, 3}, {5, 4}, {6, 2}};
    // A factor of 1 must leave even the selected cells unchanged, and 0 must zero them.
    for (double factor : {0.1, 0.0, 1.0}) {
        // Every coefficient is the same, so any cell that changes shows the selection. There are 5
        // columns because 8 / 2 + 1 = 5, for 40 values in all.
        HalfSpectrum s{8, 5, std::vector<std::complex<float>>(40, {2.0f, -4.0f})};
        attenuate_diagonal_frequencies(s, 0.3, 135, 10, factor);
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 5; ++k) {
                const std::complex<float> expected =
                    selected.count({i, k}) ? std::complex<float>{2.0f, -4.0f} * float(factor) : std::complex<float>{2.0f, -4.0f};
                // Values are stored row by row, five per row.
                EXPECT_NEAR(std::abs(s.values[i * 5 + k] - expected), 0.0, 1e-6) << i << "," << k << " factor " << factor;
            }
    }
}

TEST(Rainbow, TransformRoundTripRestoresThePlane) {
    Plane p{5, 7, {}};
    // Every value ends in .5, so the grey truncation at the end is visible.
    for (int i = 0; i < 35; ++i) p.values.push_back(float((i * 37) % 256) + 0.5f);
    const HalfSpectrum s = fourier_transform_image(p);
    EXPECT_EQ(s.rows, 5);
    // As in a real-input transform, the last size 7 halves to 7 / 2 + 1 = 4 columns.
    EXPECT_EQ(s.columns, 4);
    // The first coefficient is the sum of all samples.
    EXPECT_NEAR(s.values[0].real(), [&] { double t = 0; for (float v : p.values) t += v; return t; }(), 1e-2);
    const Plane colour = inverse_fourier_transform_image(s, true, {5, 7});
    const Plane grey = inverse_fourier_transform_image(s, false, {5, 7});
    for (int i = 0; i < 35; ++i) {
        EXPECT_NEAR(colour.values[i], p.values[i], 1e-3);
        EXPECT_EQ(grey.values[i], std::trunc(grey.values[i]));  // whole numbers for grey pages
    }
    // A shape of {5, 9} would need 9 / 2 + 1 = 5 columns, not 4, so it is rejected.
    EXPECT_THROW(inverse_fourier_transform_image(s, true, {5, 9}), std::invalid_argument);
}

TEST(Rainbow, ColourPagesKeepTheirChroma) {
    // A brightness checkerboard on a coloured ground, away from the clamping limits.
    imaging::Image in(64, 64, imaging::Mode::RGB);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int d = (x + y) % 2 ? 40 : -40;
            auto* p = in.at(x, y);
            p[0] = static_cast<std::uint8_t>(150 + d);
            p[1] = static_cast<std::uint8_t>(110 + d);
            // Blue steps by 4 every 8 columns, so columns 8..15 share one blue, while the ±40
            // checkerboard runs through every channel alike.
            p[2] = static_cast<std::uint8_t>(90 + d + (x / 8) * 4);
        }
    const imaging::Image out = erase_rainbow_artifacts(in, true);
    ASSERT_EQ(out.mode, imaging::Mode::RGB);
    ASSERT_EQ(out.width, 64);
    double maxUV = 0, lumaLo = 255, lumaHi = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const auto* a = in.at(x, y);
            const auto* b = out.at(x, y);
            const Triple ya = rgb_to_yuv({double(a[0]), double(a[1]), double(a[2])});
            const Triple yb = rgb_to_yuv({double(b[0]), double(b[1]), double(b[2])});
            // This is the largest change in U or V over the page, compared before and after.
            maxUV = std::max({maxUV, std::abs(ya[1] - yb[1]), std::abs(ya[2] - yb[2])});
            if (x >= 8 && x < 16) {  // a stretch of constant blue
                lumaLo = std::min(lumaLo, yb[0]);
                lumaHi = std::max(lumaHi, yb[0]);
            }
        }
    EXPECT_LT(maxUV, 1.0);               // only the truncation of R, G, B moves U and V
    EXPECT_LT(lumaHi - lumaLo, 80 * 0.1 + 6);  // the checkerboard's 80 levels damped to about 8

    // RGBA drops its alpha; without the colour flag the page comes back grey.
    imaging::Image rgba(16, 16, imaging::Mode::RGBA, 100);
    EXPECT_EQ(erase_rainbow_artifacts(rgba, true).mode, imaging::Mode::RGB);
    // The same colour page without the colour flag must come back as grey L.
    EXPECT_EQ(erase_rainbow_artifacts(in, false).mode, imaging::Mode::L);
    // Setting the flag does not turn a grey page into colour.
    EXPECT_EQ(erase_rainbow_artifacts(imaging::Image(16, 16, imaging::Mode::L, 9), true).mode,
              imaging::Mode::L);
}

TEST(Rainbow, YuvRoundTrip) {
    for (Triple rgb : {Triple{0, 0, 0}, Triple{255, 255, 255}, Triple{255, 0, 0}, Triple{12, 200, 99}}) {
        const Triple yuv = rgb_to_yuv(rgb);
        const Triple back = yuv_to_rgb(yuv);
        // Each channel must come back within 0.05 after conversion to YUV and back.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], rgb[c], 0.05);
    }
    // Pure white must have full luma and no chroma.
    const Triple white = rgb_to_yuv({255, 255, 255});
    EXPECT_NEAR(white[0], 255, 1e-9);
    EXPECT_NEAR(white[1], 0, 0.01);
    EXPECT_NEAR(white[2], 0, 0.01);
}

TEST(Rainbow, PagesOnSeveralThreadsAtOnce) {
    const imaging::Image in = greyPattern(96, 128, [](int x, int y) { return ((x * 7 + y * 3) % 11) * 20; });
    // A single-threaded run gives the reference output.
    const imaging::Image expected = erase_rainbow_artifacts(in, false);
    std::vector<imaging::Image> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&in, &r] {
            for (int i = 0; i < 10; ++i) r = erase_rainbow_artifacts(in, false);
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r.data, expected.data);
}
