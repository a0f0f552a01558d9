// Pixel format conversions, histograms, extrema, bounding boxes and lookup tables.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "imaging/ops.h"
#include "imaging/ops_kernels.h"

namespace imaging {

namespace {

// BT.601 luma in 16-bit fixed point, rounded.
inline std::uint8_t luma(int r, int g, int b) {
    // The three weights sum to 65536, so white (255, 255, 255) maps to exactly 255; adding 0x8000
    // before the shift rounds to nearest instead of down.
    return static_cast<std::uint8_t>((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
}

inline std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Palette entry i as RGB; indices past the palette read as black.
std::vector<std::uint8_t> paletteTable(const Image& p) {
    std::vector<std::uint8_t> t(256 * 3, 0);
    // A short palette leaves the remaining entries black; entries past the 256th are ignored.
    std::copy_n(p.palette.begin(), std::min<std::size_t>(p.palette.size(), t.size()), t.begin());
    return t;
}

Image rgbLikeToGrey(const Image& img) {
    // Only RGB and RGBA reach this; the kernel reads the first three samples of each pixel and
    // skips a fourth.
    Image out(img.width, img.height, Mode::L);
    const int ch = img.channels();
    const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
    const std::uint8_t* s = img.data.data();
    std::uint8_t* o = out.data.data();
    kernels::rgbToGrey(s, ch, n, o);
    return out;
}

}  // namespace

Image toGrey(const Image& img) {
    switch (img.mode) {
        case Mode::L: return img;
        // One already stores 0 or 255 per byte, so relabelling the mode is the whole conversion.
        case Mode::One: {
            Image out = img;
            out.mode = Mode::L;
            return out;
        }
        case Mode::LA: {
            Image out(img.width, img.height, Mode::L);
            const std::size_t n = out.data.size();
            // Keeps the grey sample of each pair and drops alpha without compositing.
            for (std::size_t i = 0; i < n; ++i) out.data[i] = img.data[2 * i];
            return out;
        }
        case Mode::RGB:
        case Mode::RGBA: return rgbLikeToGrey(img);
        case Mode::P: {
            auto t = paletteTable(img);
            std::uint8_t lut[256];
            // The palette is reduced to grey once, so each pixel costs a single table lookup.
            for (int i = 0; i < 256; ++i) lut[i] = luma(t[3 * i], t[3 * i + 1], t[3 * i + 2]);
            Image out(img.width, img.height, Mode::L);
            for (std::size_t i = 0; i < out.data.size(); ++i) out.data[i] = lut[img.data[i]];
            return out;
        }
    }
    // Reached only for a Mode value outside the enumerators.
    throw std::logic_error("unknown image mode");
}

Image toRgb(const Image& img) {
    if (img.mode == Mode::RGB) return img;
    Image out(img.width, img.height, Mode::RGB);
    const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
    const std::uint8_t* s = img.data.data();
    std::uint8_t* o = out.data.data();
    switch (img.mode) {
        case Mode::L:
        case Mode::One:
            // Grey and One samples are copied into all three channels.
            for (std::size_t i = 0; i < n; ++i) o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = s[i];
            break;
        case Mode::LA:
            for (std::size_t i = 0; i < n; ++i) o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = s[2 * i];
            break;
        case Mode::RGBA:
            for (std::size_t i = 0; i < n; ++i) o[3 * i] = s[4 * i], o[3 * i + 1] = s[4 * i + 1], o[3 * i + 2] = s[4 * i + 2];
            break;
        case Mode::P: {
            auto t = paletteTable(img);
            // Each index selects three bytes of the 768-byte table, so indices beyond the palette
            // come out black.
            for (std::size_t i = 0; i < n; ++i) std::copy_n(&t[3 * s[i]], 3, o + 3 * i);
            break;
        }
        case Mode::RGB: break;
    }
    return out;
}

Image convert(const Image& img, Mode to) {
    if (img.mode == to) return img;
    switch (to) {
        case Mode::L: return toGrey(img);
        case Mode::RGB: return toRgb(img);
        case Mode::One: {
            // A plain threshold at 128 (no dithering).
            Image out = toGrey(img);
            // Grey 127 becomes 0 and grey 128 becomes 255.
            for (auto& v : out.data) v = v >= 128 ? 255 : 0;
            out.mode = Mode::One;
            return out;
        }
        case Mode::LA: {
            Image g = toGrey(img);
            Image out(img.width, img.height, Mode::LA);
            for (std::size_t i = 0; i < g.data.size(); ++i) {
                out.data[2 * i] = g.data[i];
                // Only an RGBA source carries its alpha over; every other source becomes fully
                // opaque.
                out.data[2 * i + 1] = img.mode == Mode::RGBA ? img.data[4 * i + 3] : 255;
            }
            return out;
        }
        case Mode::RGBA: {
            Image rgb = toRgb(img);
            Image out(img.width, img.height, Mode::RGBA);
            for (std::size_t i = 0, n = rgb.data.size() / 3; i < n; ++i) {
                std::copy_n(&rgb.data[3 * i], 3, &out.data[4 * i]);
                // Only an LA source carries its alpha over; every other source becomes fully
                // opaque.
                out.data[4 * i + 3] = img.mode == Mode::LA ? img.data[2 * i + 1] : 255;
            }
            return out;
        }
        case Mode::P: break;
    }
    // Reached for a P target, since no palette is available here.
    throw std::invalid_argument("conversion to a palette image needs a palette; use quantize()");
}

// Full-range JFIF YCbCr in 16-bit fixed point.
namespace {
// The JFIF weights times 65536; each chroma row sums to zero, so any grey gives Cb = Cr = 128 once
// kOffset adds the 128 centre.
constexpr int kYR = 19595, kYG = 38470, kYB = 7471;
constexpr int kCbR = -11059, kCbG = -21709, kCbB = 32768;
constexpr int kCrR = 32768, kCrG = -27439, kCrB = -5329;
constexpr int kHalf = 0x8000, kOffset = 128 << 16;
}  // namespace

Image rgbToYCbCr(const Image& input) {
    const Image* src = &input;
    Image rgb;
    // Other modes go through toRgb first, so the loop can assume three samples per pixel.
    if (input.mode != Mode::RGB) {
        rgb = toRgb(input);
        src = &rgb;
    }
    Image out(src->width, src->height, Mode::RGB);
    const std::size_t n = static_cast<std::size_t>(src->width) * src->height;
    const std::uint8_t* s = src->data.data();
    std::uint8_t* o = out.data.data();
    for (std::size_t i = 0; i < n; ++i) {
        int r = s[3 * i], g = s[3 * i + 1], b = s[3 * i + 2];
        o[3 * i] = clamp8((kYR * r + kYG * g + kYB * b + kHalf) >> 16);
        // Pure blue computes to 256 here before clamp8 brings it to 255.
        o[3 * i + 1] = clamp8((kCbR * r + kCbG * g + kCbB * b + kOffset + kHalf) >> 16);
        o[3 * i + 2] = clamp8((kCrR * r + kCrG * g + kCrB * b + kOffset + kHalf) >> 16);
    }
    return out;
}

Image yCbCrToRgb(const Image& ycc) {
    Image out(ycc.width, ycc.height, Mode::RGB);
    const std::size_t n = static_cast<std::size_t>(ycc.width) * ycc.height;
    const std::uint8_t* s = ycc.data.data();
    std::uint8_t* o = out.data.data();
    for (std::size_t i = 0; i < n; ++i) {
        // Luma is shifted into 16-bit fixed point once; the factors below are the JFIF inverse
        // coefficients times 65536, applied to chroma centred on zero.
        int y = s[3 * i] << 16, cb = s[3 * i + 1] - 128, cr = s[3 * i + 2] - 128;
        o[3 * i] = clamp8((y + 91881 * cr + kHalf) >> 16);
        o[3 * i + 1] = clamp8((y - 22554 * cb - 46802 * cr + kHalf) >> 16);
        o[3 * i + 2] = clamp8((y + 116130 * cb + kHalf) >> 16);
    }
    return out;
}

void chromaHistograms(const Image& img, Histogram& cb, Histogram& cr) {
    cb.fill(0);
    cr.fill(0);
    const int ch = img.channels();
    if (ch < 3) {
        // Grey pixels have neutral chroma.
        cb[128] = cr[128] = static_cast<std::uint64_t>(img.width) * img.height;
        return;
    }
    // Row by row: the chroma of a row into two small buffers (vectorised), then counted.
    std::vector<std::uint8_t> rowCb(img.width), rowCr(img.width);
    std::array<std::array<std::uint32_t, 256>, 2> partCb{}, partCr{};
    // Two partial tables per channel break the store-to-load chain on runs of equal
    // values; they are flushed before they could hold 2^31 counts.
    std::uint64_t pending = 0;
    for (int y = 0; y < img.height; ++y) {
        kernels::rgbToChroma(img.row(y), ch, static_cast<std::size_t>(img.width), rowCb.data(), rowCr.data());
        pending += static_cast<std::uint64_t>(img.width);
        int x = 0;
        // Even and odd pixels go to different tables, so consecutive equal values do not update
        // the same counter.
        for (; x + 2 <= img.width; x += 2) {
            ++partCb[0][rowCb[x]], ++partCb[1][rowCb[x + 1]];
            ++partCr[0][rowCr[x]], ++partCr[1][rowCr[x + 1]];
        }
        for (; x < img.width; ++x) ++partCb[0][rowCb[x]], ++partCr[0][rowCr[x]];
        // Flushes when the next row could push a 32-bit bin past 2^31 counts, and always after the
        // last row, so the outputs end up with every pixel.
        if (pending + static_cast<std::uint64_t>(img.width) > (std::uint64_t(1) << 31) || y + 1 == img.height) {
            pending = 0;
            for (int v = 0; v < 256; ++v) {
                cb[v] += partCb[0][v] + partCb[1][v];
                cr[v] += partCr[0][v] + partCr[1][v];
            }
            partCb = {};
            partCr = {};
        }
    }
}

void trimHistogram(Histogram& hist, double lowPercent, double highPercent) {
    std::uint64_t n = 0;
    for (auto c : hist) n += c;
    auto trim = [n](auto begin, auto end, double percent) {
        // With 1000 pixels and 0.5 percent, cut is 5: bins holding 2, 2 and 4 become 0, 0 and 3.
        auto cut = static_cast<std::uint64_t>(std::floor(static_cast<double>(n) * percent / 100.0));
        for (auto it = begin; it != end && cut; ++it) {
            if (*it < cut) {
                cut -= *it;
                *it = 0;
            } else {
                *it -= cut;
                break;
            }
        }
    };
    trim(hist.begin(), hist.end(), lowPercent);
    // The total n is taken before either end is trimmed, so both cuts are fractions of the full
    // count; the reverse iterators walk down from bin 255.
    trim(hist.rbegin(), hist.rend(), highPercent);
}

Lut stretchLut(int lo, int hi) {
    Lut lut;
    for (int v = 0; v < 256; ++v) lut[v] = static_cast<std::uint8_t>(v);
    if (hi <= lo) return lut;
    const double scale = 255.0 / (hi - lo);
    for (int v = 0; v < 256; ++v)
        lut[v] = static_cast<std::uint8_t>(std::clamp(std::trunc(v * scale - lo * scale), 0.0, 255.0));
    return lut;
}

Histogram histogram(const Image& img) {
    // Multi-channel images are counted on their grey conversion; One and P have one channel and
    // count their raw bytes.
    if (img.channels() != 1) return histogram(toGrey(img));
    // Four partial tables break the store-to-load chain on runs of equal values.
    std::array<std::array<std::uint32_t, 256>, 4> part{};
    const std::uint8_t* s = img.data.data();
    const std::size_t n = img.data.size();
    std::size_t i = 0;
    Histogram h{};
    while (i < n) {
        // Flush every 2^30 pixels so that the 32-bit parts never overflow.
        std::size_t end = std::min(n, i + (std::size_t(1) << 30));
        for (; i + 4 <= end; i += 4) ++part[0][s[i]], ++part[1][s[i + 1]], ++part[2][s[i + 2]], ++part[3][s[i + 3]];
        // The leftover pixels of a chunk all go into the first table.
        for (; i < end; ++i) ++part[0][s[i]];
        for (int v = 0; v < 256; ++v) h[v] += std::uint64_t(part[0][v]) + part[1][v] + part[2][v] + part[3][v];
        part = {};
    }
    return h;
}

std::pair<int, int> extrema(const Image& img) {
    if (img.channels() != 1) return extrema(toGrey(img));
    // An image with no pixels gives (0, 0).
    if (img.data.empty()) return {0, 0};
    std::uint8_t lo = 255, hi = 0;
    kernels::minMax(img.data.data(), img.data.size(), &lo, &hi);
    return {lo, hi};
}

std::optional<Box> boundingBox(const Image& mask) {
    const int ch = mask.channels();
    // left starts at the width so that std::min can only lower it; top stays -1 while no row has a
    // set pixel.
    int top = -1, bottom = -1, left = mask.width, right = -1;
    for (int y = 0; y < mask.height; ++y) {
        const std::uint8_t* r = mask.row(y);
        int first = -1, last = -1;
        for (int x = 0; x < mask.width; ++x) {
            bool on = false;
            // A pixel is on when any of its channels is non-zero, so multi-channel masks work as
            // well.
            for (int c = 0; c < ch; ++c) on |= r[x * ch + c] != 0;
            if (on) {
                if (first < 0) first = x;
                last = x;
            }
        }
        if (first >= 0) {
            if (top < 0) top = y;
            bottom = y;
            left = std::min(left, first);
            right = std::max(right, last);
        }
    }
    // An all-zero or empty mask has no box.
    if (top < 0) return std::nullopt;
    // Right and bottom are made exclusive: a single set pixel at (3, 7) gives Box{3, 7, 4, 8}.
    return Box{left, top, right + 1, bottom + 1};
}

namespace {

bool identity(const Lut& lut) {
    for (int v = 0; v < 256; ++v)
        if (lut[v] != v) return false;
    return true;
}

void lutInPlace(Image& img, const Lut& lut) {
    // An identity table returns at once without touching any pixel.
    if (identity(lut)) return;
    if (img.mode == Mode::P) {
        // A palette image keeps its indices; the table applies to the palette's colours.
        for (auto& v : img.palette) v = lut[v];
        return;
    }
    const int ch = img.channels();
    const bool alpha = img.mode == Mode::LA || img.mode == Mode::RGBA;
    std::uint8_t* d = img.data.data();
    const std::size_t n = img.data.size();
    if (!alpha) {
        for (std::size_t i = 0; i < n; ++i) d[i] = lut[d[i]];
    } else {
        for (std::size_t i = 0; i < n; ++i)
            if (static_cast<int>(i % ch) != ch - 1) d[i] = lut[d[i]];
    }
}

}  // namespace

Image applyLut(const Image& img, const Lut& lut) {
    Image out = img;
    lutInPlace(out, lut);
    return out;
}

Image applyLut(Image&& img, const Lut& lut) {
    lutInPlace(img, lut);
    // The pixels are moved into the result, leaving the argument moved-from.
    return std::move(img);
}

}  // namespace imaging
