// Separable resampling with precomputed fixed-point weights. Each output sample is a
// weighted sum of a run of input samples along one axis; the weights of a run are
// computed once per output row/column, normalised, and stored as 14-bit integers
// whose sum is exactly 1 << 14, so flat areas stay exactly flat.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "imaging/ops.h"
#include "imaging/resample_kernels.h"

namespace imaging {

namespace {

constexpr int kBits = 14;
constexpr int kOne = 1 << kBits;

double bicubic(double x) {
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1;
    if (x < 2.0) return (((x - 5) * x + 8) * x - 4) * a;
    return 0.0;
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}

double lanczos3(double x) { return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }

struct Weights {
    int taps = 0;                     // every output uses `taps` consecutive inputs
    std::vector<int> start;           // first input of each output
    std::vector<std::int16_t> coef;   // taps per output

    // The same coefficients, each output's row padded with zeros to `stride` taps,
    // for the vector kernels along rows.
    int stride = 0;
    std::vector<std::int16_t> padded;
    void pad() {
        stride = (taps + kernels::kTapPadding - 1) / kernels::kTapPadding * kernels::kTapPadding;
        padded.assign(start.size() * stride, 0);
        for (std::size_t o = 0; o < start.size(); ++o)
            std::copy_n(&coef[o * taps], taps, &padded[o * stride]);
    }
};

// Weights for scaling the span [in0, in1) of an axis of `inSize` samples to `outSize`.
// When shrinking, the filter is stretched by the reduction factor so that every
// input sample contributes (no aliasing).
Weights computeWeights(int inSize, int outSize, double in0, double in1, Filter filter) {
    const double baseSupport = filter == Filter::Bicubic ? 2.0 : 3.0;
    const double scale = (in1 - in0) / outSize;
    const double filterScale = std::max(scale, 1.0);
    const double support = baseSupport * filterScale;
    int taps = std::min(inSize, static_cast<int>(std::ceil(support)) * 2 + 1);

    Weights w;
    w.taps = taps;
    w.start.resize(outSize);
    w.coef.assign(static_cast<std::size_t>(outSize) * taps, 0);
    std::vector<double> k(static_cast<std::size_t>(std::ceil(support)) * 2 + 2);
    for (int o = 0; o < outSize; ++o) {
        const double center = in0 + (o + 0.5) * scale;
        int xmin = std::max(0, static_cast<int>(center - support + 0.5));
        int xmax = std::min(inSize, static_cast<int>(center + support + 0.5));
        if (xmax <= xmin) xmax = std::min(inSize, xmin + 1), xmin = xmax - 1;
        const int n = xmax - xmin;
        if (static_cast<std::size_t>(n) > k.size()) k.resize(n);
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            double v = filter == Filter::Bicubic ? bicubic((i + xmin - center + 0.5) / filterScale)
                                                 : lanczos3((i + xmin - center + 0.5) / filterScale);
            k[i] = v;
            sum += v;
        }
        if (sum == 0.0) {
            for (int i = 0; i < n; ++i) k[i] = 0;
            k[n / 2] = 1, sum = 1;
        }
        // Place the run inside the fixed window of `taps` inputs.
        int start = std::min(xmin, inSize - taps);
        int off = xmin - start;
        std::int16_t* c = &w.coef[static_cast<std::size_t>(o) * taps];
        int isum = 0, big = off;
        for (int i = 0; i < n && off + i < taps; ++i) {
            int q = static_cast<int>(std::lround(k[i] / sum * kOne));
            c[off + i] = static_cast<std::int16_t>(q);
            isum += q;
            if (std::abs(q) > std::abs(c[big])) big = off + i;
        }
        c[big] = static_cast<std::int16_t>(c[big] + (kOne - isum));
        w.start[o] = start;
    }
    return w;
}

// The weights of the last few axes this thread resized. A book's pages mostly share
// their scan size and all share the screen, so the same axes come again page after
// page, and the weights (a sine per tap and output sample) are then a copy.
Weights cachedWeights(int inSize, int outSize, double in0, double in1, Filter filter) {
    struct Entry {
        int inSize = -1, outSize = -1;
        double in0 = 0, in1 = 0;
        Filter filter = Filter::Lanczos;
        Weights weights;
    };
    thread_local Entry cache[4];
    thread_local unsigned next = 0;
    for (const Entry& e : cache)
        if (e.inSize == inSize && e.outSize == outSize && e.in0 == in0 && e.in1 == in1 && e.filter == filter)
            return e.weights;
    Entry& slot = cache[next++ % 4];
    slot = Entry{inSize, outSize, in0, in1, filter, computeWeights(inSize, outSize, in0, in1, filter)};
    return slot.weights;
}

// Between the two passes each value keeps kMidBits bits below the grey level and the
// lobes' overshoot beyond 0..255 (int16 holds -512..511 at 6 bits, more than any
// kernel here can reach), so the second pass sees what the first one computed and the
// result is the exact separable filter up to its final rounding.
constexpr int kMidBits = 6;

// Rounds a sum down by `Shift` bits and clamps it to a byte.
template <int Shift>
struct ToByte {
    static std::uint8_t store(int acc) {
        const int v = (acc + (1 << (Shift - 1))) >> Shift;
        return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
};

// One colour row along x: `dst` has `outW` pixels of CH interleaved channels, `src`
// samples of type In (bytes, or intermediate values).
template <int CH, class In, class Store>
void horizontalRow(const In* src, std::uint8_t* dst, int outW, const Weights& w) {
    const int taps = w.taps;
    const std::int16_t* c = w.coef.data();
    for (int x = 0; x < outW; ++x, c += taps) {
        const In* s = src + static_cast<std::size_t>(w.start[x]) * CH;
        int acc[CH] = {};
        for (int t = 0; t < taps; ++t)
            for (int ch = 0; ch < CH; ++ch) acc[ch] += s[t * CH + ch] * c[t];
        for (int ch = 0; ch < CH; ++ch) dst[x * CH + ch] = Store::store(acc[ch]);
    }
}

template <class In>
using RowFn = void (*)(const In*, std::uint8_t*, int, const Weights&);

// The row kernel for `channels` interleaved channels (colour rows; grey rows go to
// the vector kernels).
template <class In, class Store>
RowFn<In> horizontalRowFor(int channels) {
    switch (channels) {
        case 1: return &horizontalRow<1, In, Store>;
        case 2: return &horizontalRow<2, In, Store>;
        case 3: return &horizontalRow<3, In, Store>;
        default: return &horizontalRow<4, In, Store>;
    }
}

Image horizontalOnly(const Image& in, int outW, Weights& w, int y0, int rows) {
    Image out(outW, rows, in.mode);
    if (in.channels() == 1) {
        w.pad();
        for (int y = 0; y < rows; ++y)
            kernels::horizontalGreyFromBytes(in.row(y0 + y), in.width, w.start.data(), w.padded.data(), w.taps,
                                             w.stride, outW, kBits, out.row(y));
        return out;
    }
    const auto fn = horizontalRowFor<std::uint8_t, ToByte<kBits>>(in.channels());
    for (int y = 0; y < rows; ++y) fn(in.row(y0 + y), out.row(y), outW, w);
    return out;
}

Image verticalOnly(const Image& in, int outH, const Weights& w, int x0Bytes, int outW) {
    Image out(outW, outH, in.mode);
    const std::size_t n = out.stride();
    std::vector<const std::uint8_t*> rows(w.taps);
    for (int y = 0; y < outH; ++y) {
        for (int t = 0; t < w.taps; ++t) rows[t] = in.row(w.start[y] + t) + x0Bytes;
        kernels::verticalToBytes(rows.data(), &w.coef[static_cast<std::size_t>(y) * w.taps], w.taps, n, kBits,
                                 out.row(y));
    }
    return out;
}

// Both axes. The order of the passes matters only through what happens between them:
// rounded to whole levels and clipped to 0..255 there, the two orders could differ by
// tens of levels on hard edges, and neither was the exact filter. With the
// intermediate kept as above, either order gives the exact filter up to rounding
// (the tests hold it to a plain double-precision filter within 2 levels).
// Columns go first: that pass is a plain vector sum across whole rows, and the
// costlier pass along rows then runs on output rows only. Each output row needs one
// intermediate row of the columns the rows pass reads, so no intermediate image is
// built.
Image bothAxes(const Image& in, int outW, int outH, Weights& wh, const Weights& wv) {
    Image out(outW, outH, in.mode);
    const int ch = in.channels();
    const int firstCol = wh.start.front(), lastCol = wh.start.back() + wh.taps;
    for (auto& s : wh.start) s -= firstCol;
    const std::size_t n = static_cast<std::size_t>(lastCol - firstCol) * ch;
    // Zeros past the end let the vector dot products read a whole vector at the last
    // outputs.
    std::vector<std::int16_t> mid(n + kernels::kTapPadding, 0);
    std::vector<const std::uint8_t*> rows(wv.taps);
    const bool grey = ch == 1;
    if (grey) wh.pad();
    const auto fn = horizontalRowFor<std::int16_t, ToByte<kBits + kMidBits>>(ch);
    for (int y = 0; y < outH; ++y) {
        for (int t = 0; t < wv.taps; ++t) rows[t] = in.row(wv.start[y] + t) + static_cast<std::size_t>(firstCol) * ch;
        kernels::verticalToMid(rows.data(), &wv.coef[static_cast<std::size_t>(y) * wv.taps], wv.taps, n,
                               kBits - kMidBits, mid.data());
        if (grey) {
            kernels::horizontalGreyFromMid(mid.data(), wh.start.data(), wh.padded.data(), wh.taps, wh.stride, outW,
                                           kBits + kMidBits, out.row(y));
        } else {
            fn(mid.data(), out.row(y), outW, wh);
        }
    }
    return out;
}

bool integral(double v) { return v == std::floor(v); }

}  // namespace

Image resize(const Image& input, int width, int height, Filter filter, const Region& region) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("cannot resize to an empty size");
    if (input.empty()) throw std::invalid_argument("cannot resize an empty image");
    // A palette image resizes in its colours (new shades fall between palette entries,
    // so the result is RGB); a 1-bit image resizes in the grey levels between its two.
    if (input.mode == Mode::P) return resize(toRgb(input), width, height, filter, region);
    if (input.mode == Mode::One) return resize(toGrey(input), width, height, filter, region);

    const double rw = region.x1 - region.x0, rh = region.y1 - region.y0;
    const bool needH = !(rw == width && integral(region.x0));
    const bool needV = !(rh == height && integral(region.y0));
    const int ch = input.channels();

    Weights wh, wv;
    if (needH) wh = cachedWeights(input.width, width, region.x0, region.x1, filter);
    if (needV) wv = cachedWeights(input.height, height, region.y0, region.y1, filter);

    if (!needH && !needV) {
        return crop(input, Box{static_cast<int>(region.x0), static_cast<int>(region.y0), static_cast<int>(region.x0) + width,
                               static_cast<int>(region.y0) + height});
    }
    if (needH && !needV) return horizontalOnly(input, width, wh, static_cast<int>(region.y0), height);
    if (!needH && needV) return verticalOnly(input, height, wv, static_cast<int>(region.x0) * ch, width);
    return bothAxes(input, width, height, wh, wv);
}

Image resize(const Image& img, int width, int height, Filter filter) {
    return resize(img, width, height, filter, Region{0, 0, double(img.width), double(img.height)});
}

std::pair<int, int> containSize(int iw, int ih, int w, int h) {
    const double imRatio = double(iw) / ih, destRatio = double(w) / h;
    int ow = w, oh = h;
    if (imRatio != destRatio) {
        if (imRatio > destRatio) {
            oh = static_cast<int>(std::nearbyint(double(ih) / iw * w));
        } else {
            ow = static_cast<int>(std::nearbyint(double(iw) / ih * h));
        }
    }
    return {std::max(1, ow), std::max(1, oh)};
}

Image contain(const Image& img, int w, int h, Filter filter) {
    auto [ow, oh] = containSize(img.width, img.height, w, h);
    return resize(img, ow, oh, filter);
}

Image fit(const Image& img, int w, int h, Filter filter, double cx, double cy) {
    const double liveRatio = double(img.width) / img.height, outRatio = double(w) / h;
    double cropW = img.width, cropH = img.height;
    if (liveRatio > outRatio) {
        cropW = outRatio * img.height;
    } else if (liveRatio < outRatio) {
        cropH = img.width / outRatio;
    }
    const double left = (img.width - cropW) * cx, top = (img.height - cropH) * cy;
    return resize(img, w, h, filter, Region{left, top, left + cropW, top + cropH});
}

Image pad(const Image& img, int w, int h, Filter filter, std::uint8_t fill) {
    Image resized = contain(img, w, h, filter);
    Image out(w, h, resized.mode, fill);
    if (resized.mode == Mode::LA || resized.mode == Mode::RGBA) {
        // The canvas is opaque.
        const int ch = resized.channels();
        for (std::size_t i = ch - 1; i < out.data.size(); i += ch) out.data[i] = 255;
    }
    int x = 0, y = 0;
    if (resized.width == w) {
        y = static_cast<int>(std::nearbyint((h - resized.height) * 0.5));
    } else if (resized.height == h) {
        x = static_cast<int>(std::nearbyint((w - resized.width) * 0.5));
    }
    paste(out, resized, x, y);
    return out;
}

}  // namespace imaging
