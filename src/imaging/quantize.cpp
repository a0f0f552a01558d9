// Floyd-Steinberg error diffusion to a fixed palette: 7/16 of a pixel's error to the
// right, 3/16 below left, 5/16 below, 1/16 below right; rows top to bottom, left to
// right. Each pixel takes the palette entry nearest to its error-corrected value.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "imaging/ops.h"

namespace imaging {

namespace {

inline int clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Errors are kept in sixteenths; a value's correction is its accumulated error / 16
// rounded toward zero.
inline int corrected(int v, int err16) { return clamp8(v + err16 / 16); }

bool isGreyPalette(const std::vector<std::uint8_t>& pal) {
    for (std::size_t i = 0; i + 2 < pal.size(); i += 3)
        if (pal[i] != pal[i + 1] || pal[i] != pal[i + 2]) return false;
    return true;
}

int nearestRgb(const std::vector<std::uint8_t>& pal, int r, int g, int b) {
    int best = 0;
    long bestD = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i + 2 < pal.size(); i += 3) {
        long dr = r - pal[i], dg = g - pal[i + 1], db = b - pal[i + 2];
        long d = dr * dr + dg * dg + db * db;
        if (d < bestD) bestD = d, best = static_cast<int>(i / 3);
    }
    return best;
}

// The errors a row of a grey page hands to the row below, and the row being dithered:
// one step takes pixel x, whose error from above must be final by then.
struct GreyRowState {
    const std::uint8_t* src;
    std::uint8_t* dst;
    const int* above;   // errors for this row's pixels, in sixteenths
    int* below;         // errors for the next row's pixels; index -1 is padding
    int right = 0;      // seven sixteenths of the error of pixel x - 1
    int belowLeft = 0;  // pixel x - 1 of the row below, before this pixel's share
    int belowHere = 0;  // pixel x of the row below, before this pixel's share
};

// Everything the diffusion needs from a corrected value (before clamping): the entry's
// index, its error and seven times its error.
struct GreyEntry {
    std::int16_t err, err7;
    std::uint8_t index, spare;
};

inline void ditherGreyPixel(GreyRowState& r, const GreyEntry* lut, int x) {
    const GreyEntry& en = lut[r.src[x] + (r.above[x] + r.right) / 16];
    r.dst[x] = en.index;
    const int e = en.err;
    r.right = en.err7;
    r.below[x - 1] = r.belowLeft + 3 * e;
    r.belowLeft = r.belowHere + 5 * e;
    r.belowHere = e;
}

// One channel: a grey image (or an RGB image whose channels agree) against a grey
// palette. The error chain from one pixel to the next is the whole cost here, so it is
// kept short (one table lookup; the errors for the row below travel in registers and are
// stored once per pixel), and two rows are dithered together: the lower row trails the
// upper by two pixels, so its errors from above are final when it needs them, and the
// two chains overlap in the processor.
Image quantizeGrey(const Image& g, const std::vector<std::uint8_t>& pal) {
    const int n = static_cast<int>(pal.size() / 3);
    // An error is at most 255 either way, so the error carried into a pixel (sixteen
    // sixteenths of errors at most) moves its value by at most 255: the corrected value
    // lies in [-255, 510] before clamping.
    constexpr int kOffset = 256;
    constexpr int kSpan = 256 + 256 + 512;
    std::vector<GreyEntry> table(kSpan);
    for (int u = 0; u < kSpan; ++u) {
        const int v = clamp8(u - kOffset);
        int best = 0, bestD = 1 << 30;
        for (int i = 0; i < n; ++i) {
            int d = std::abs(v - pal[3 * i]);
            if (d < bestD) bestD = d, best = i;
        }
        const int e = v - pal[3 * best];
        table[u] = {static_cast<std::int16_t>(e), static_cast<std::int16_t>(7 * e), static_cast<std::uint8_t>(best), 0};
    }
    const GreyEntry* lut = table.data() + kOffset;
    Image out(g.width, g.height, Mode::P);
    out.palette = pal;
    const int w = g.width;
    // Errors for the pixels of three consecutive rows, at index x + 1; the ends are padding.
    std::vector<int> e0(w + 2, 0), e1(w + 2, 0), e2(w + 2, 0);
    int y = 0;
    for (; y + 1 < g.height; y += 2) {
        GreyRowState upper{g.row(y), out.row(y), e0.data() + 1, e1.data() + 1};
        GreyRowState lower{g.row(y + 1), out.row(y + 1), e1.data() + 1, e2.data() + 1};
        ditherGreyPixel(upper, lut, 0);
        for (int x = 1; x < w; ++x) {
            ditherGreyPixel(upper, lut, x);
            ditherGreyPixel(lower, lut, x - 1);
        }
        upper.below[w - 1] = upper.belowLeft;
        ditherGreyPixel(lower, lut, w - 1);
        lower.below[w - 1] = lower.belowLeft;
        std::swap(e0, e2);
    }
    if (y < g.height) {
        GreyRowState last{g.row(y), out.row(y), e0.data() + 1, e1.data() + 1};
        for (int x = 0; x < w; ++x) ditherGreyPixel(last, lut, x);
    }
    return out;
}

Image quantizeRgb(const Image& rgb, const std::vector<std::uint8_t>& pal) {
    Image out(rgb.width, rgb.height, Mode::P);
    out.palette = pal;
    const int w = rgb.width;
    std::vector<int> cur(3 * (w + 2), 0), next(3 * (w + 2), 0);
    for (int y = 0; y < rgb.height; ++y) {
        const std::uint8_t* s = rgb.row(y);
        std::uint8_t* d = out.row(y);
        std::fill(next.begin(), next.end(), 0);
        int right[3] = {0, 0, 0};
        for (int x = 0; x < w; ++x) {
            int v[3];
            for (int c = 0; c < 3; ++c) v[c] = corrected(s[3 * x + c], cur[3 * (x + 1) + c] + right[c]);
            int idx = nearestRgb(pal, v[0], v[1], v[2]);
            d[x] = static_cast<std::uint8_t>(idx);
            for (int c = 0; c < 3; ++c) {
                int e = v[c] - pal[3 * idx + c];
                right[c] = 7 * e;
                next[3 * x + c] += 3 * e;
                next[3 * (x + 1) + c] += 5 * e;
                next[3 * (x + 2) + c] += e;
            }
        }
        std::swap(cur, next);
    }
    return out;
}

}  // namespace

Image quantize(const Image& img, const std::vector<std::uint8_t>& palette) {
    if (palette.size() < 3 || palette.size() > 256 * 3)
        throw std::invalid_argument("a palette needs between 1 and 256 colours");
    const bool greyPal = isGreyPalette(palette);
    if (img.mode == Mode::L || img.mode == Mode::One || img.mode == Mode::LA) {
        // Bilevel samples are stored as 0 and 255 like grey ones.
        if (greyPal) return img.mode == Mode::LA ? quantizeGrey(toGrey(img), palette) : quantizeGrey(img, palette);
        return quantizeRgb(toRgb(img), palette);
    }
    Image rgb = img.mode == Mode::RGB ? img : toRgb(img);
    return quantizeRgb(rgb, palette);
}

}  // namespace imaging
