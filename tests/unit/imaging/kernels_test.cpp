// The vector kernels are compiled for several instruction sets and one is chosen at
// run time. Every target this processor can run must give exactly the same pixels:
// the arithmetic is integer and exact, so any difference is a fault in one target.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/ops.h"

namespace {

using imaging::Image;
using imaging::Mode;

Image randomImage(int w, int h, Mode mode, unsigned seed) {
    Image img(w, h, mode);
    std::mt19937 rng(seed);
    // Flat runs and hard edges as well as noise.
    for (auto& v : img.data) v = rng() % 4 == 0 ? static_cast<std::uint8_t>(rng()) : (rng() % 2 ? 0 : 255);
    return img;
}

// Restores the normal choice of target however the test ends.
struct TargetMock {
    ~TargetMock() { hwy::SetSupportedTargetsForTest(0); }
};

TEST(Kernels, EveryTargetGivesTheSamePixels) {
    const Image grey = randomImage(251, 173, Mode::L, 1);
    const Image rgb = randomImage(97, 131, Mode::RGB, 2);
    const Image rgba = randomImage(45, 33, Mode::RGBA, 3);
    struct Case {
        const char* name;
        std::function<Image()> run;
    };
    const Case cases[] = {
        {"grey Lanczos shrink", [&] { return imaging::resize(grey, 83, 61, imaging::Filter::Lanczos); }},
        {"grey bicubic enlarge", [&] { return imaging::resize(grey, 400, 300, imaging::Filter::Bicubic); }},
        {"grey rows only", [&] { return imaging::resize(grey, 100, 173, imaging::Filter::Lanczos); }},
        {"grey columns only", [&] { return imaging::resize(grey, 251, 50, imaging::Filter::Lanczos); }},
        {"grey fit between pixels", [&] { return imaging::fit(grey, 64, 64, imaging::Filter::Lanczos); }},
        {"colour Lanczos shrink", [&] { return imaging::resize(rgb, 40, 51, imaging::Filter::Lanczos); }},
        {"colour to grey", [&] { return imaging::toGrey(rgb); }},
        {"colour with alpha to grey", [&] { return imaging::toGrey(rgba); }},
        {"chroma histograms", [&] {
             imaging::Histogram cb, cr;
             imaging::chromaHistograms(rgb, cb, cr);
             Image out(256, 2, Mode::L);
             for (int v = 0; v < 256; ++v) {
                 out.at(v, 0)[0] = static_cast<std::uint8_t>(cb[v]);
                 out.at(v, 1)[0] = static_cast<std::uint8_t>(cr[v]);
             }
             return out;
         }},
        {"extrema", [&] {
             const auto [lo, hi] = imaging::extrema(imaging::crop(grey, {3, 3, 200, 170}));
             Image out(2, 1, Mode::L);
             out.data = {static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(hi)};
             return out;
         }},
    };
    const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE(targets.empty());
    TargetMock restore;
    std::vector<Image> first;
    for (std::int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            Image out = cases[i].run();
            if (target == targets.front()) {
                first.push_back(std::move(out));
            } else {
                EXPECT_EQ(out.data, first[i].data) << cases[i].name << " on " << hwy::TargetName(target) << " vs "
                                                   << hwy::TargetName(targets.front());
            }
        }
    }
}

}  // namespace
