/*
 * Computes a reference resampling of grey images in double precision as a separable two-pass
 * filter. weights() builds normalised tap lists for each output column and each output row.
 * referenceResize applies the column taps to every source row into a double buffer, then the row
 * taps to that buffer, and rounds only at the end. referenceFit picks a centred crop region with
 * the output's ratio and hands it to the same resize, and maxDifference compares two results byte
 * by byte.
 */
#include "support/reference_resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fftest {

namespace {

// Bicubic is the a = -0.5 cubic with support 2; any other filter gets a three-lobe windowed sinc.
// For example, bicubic at x = 0.5 gives (1.5*0.5 - 2.5)*0.25 + 1 = 0.5625.
double kernel(imaging::Filter f, double x) {
    x = std::fabs(x);
    if (f == imaging::Filter::Bicubic) {
        const double a = -0.5;
        if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
        if (x < 2) return (((x - 5) * x + 8) * x - 4) * a;
        return 0;
    }
    auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t); };
    return x < 3 ? sinc(x) * sinc(x / 3) : 0;
}

using Taps = std::vector<std::pair<int, double>>;

// Output o of `out` samples covers [in0, in1) of an axis of `in` samples; when
// shrinking, the kernel is widened by the reduction factor.
std::vector<Taps> weights(int in, int out, double in0, double in1, imaging::Filter f) {
    // fs stays at 1 when enlarging, so the kernel keeps its base width. Shrinking 600 samples to
    // 200 gives scale 3, which widens the bicubic support to 6 input samples on each side.
    const double scale = (in1 - in0) / out, fs = std::max(1.0, scale);
    const double support = (f == imaging::Filter::Bicubic ? 2.0 : 3.0) * fs;
    std::vector<Taps> w(out);
    for (int o = 0; o < out; ++o) {
        const double center = in0 + (o + 0.5) * scale;
        double sum = 0;
        // The tap range is clipped to the input, so taps past the edges are dropped rather than
        // mirrored; dividing by sum below renormalises what remains.
        for (int i = std::max(0, int(std::floor(center - support))); i < std::min(in, int(std::ceil(center + support)) + 1); ++i) {
            const double k = kernel(f, (i + 0.5 - center) / fs);
            if (k != 0) w[o].push_back({i, k}), sum += k;
        }
        // Normalising makes the weights sum to 1, so a flat region stays flat whatever the kernel
        // or the clipping.
        for (auto& p : w[o]) p.second /= sum;
    }
    return w;
}

}  // namespace

imaging::Image referenceResize(const imaging::Image& g, int W, int H, imaging::Filter f, const imaging::Region& r) {
    if (g.mode != imaging::Mode::L) throw std::invalid_argument("the reference resamples grey images only");
    const auto wx = weights(g.width, W, r.x0, r.x1, f), wy = weights(g.height, H, r.y0, r.y1, f);
    // The intermediate has the source's rows and the output's columns, and its values are left
    // unrounded.
    std::vector<double> mid(static_cast<std::size_t>(g.height) * W);
    for (int y = 0; y < g.height; ++y) {
        const std::uint8_t* row = g.row(y);
        for (int x = 0; x < W; ++x) {
            double s = 0;
            for (auto [i, k] : wx[x]) s += k * row[i];
            mid[static_cast<std::size_t>(y) * W + x] = s;
        }
    }
    imaging::Image out(W, H, imaging::Mode::L);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double s = 0;
            for (auto [i, k] : wy[y]) s += k * mid[static_cast<std::size_t>(i) * W + x];
            // lround rounds halves away from zero, and the result is then clamped to a byte.
            out.at(x, y)[0] = static_cast<std::uint8_t>(std::clamp(std::lround(s), 0L, 255L));
        }
    return out;
}

imaging::Image referenceResize(const imaging::Image& g, int W, int H, imaging::Filter f) {
    return referenceResize(g, W, H, f, imaging::Region{0, 0, double(g.width), double(g.height)});
}

imaging::Image referenceFit(const imaging::Image& g, int W, int H, imaging::Filter f) {
    // For example, a 600x900 source into a 300x300 box gives liveRatio 0.667 < outRatio 1, so
    // cropH = 600 and top = 150; the region is x 0..600, y 150..750.
    const double liveRatio = double(g.width) / g.height, outRatio = double(W) / H;
    double cropW = g.width, cropH = g.height;
    if (liveRatio > outRatio) cropW = outRatio * g.height;
    else if (liveRatio < outRatio) cropH = g.width / outRatio;
    const double left = (g.width - cropW) * 0.5, top = (g.height - cropH) * 0.5;
    return referenceResize(g, W, H, f, imaging::Region{left, top, left + cropW, top + cropH});
}

int maxDifference(const imaging::Image& a, const imaging::Image& b) {
    // 256 exceeds any possible byte difference, so images of different shape fail any tolerance.
    if (a.width != b.width || a.height != b.height || a.mode != b.mode) return 256;
    int m = 0;
    for (std::size_t i = 0; i < a.data.size(); ++i) m = std::max(m, std::abs(int(a.data[i]) - int(b.data[i])));
    return m;
}

}  // namespace fftest
