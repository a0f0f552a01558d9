#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/image.h"

namespace imaging {

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Box&) const = default;
};

using Histogram = std::array<std::uint64_t, 256>;
using Lut = std::array<std::uint8_t, 256>;

// Conversions. BT.601 luma for grey (0.299 R + 0.587 G + 0.114 B); dropping alpha
// drops it (no compositing); P expands through its palette.
Image convert(const Image& img, Mode to);
Image toGrey(const Image& img);
Image toRgb(const Image& img);

// Full-range JPEG/JFIF YCbCr (chroma centred on 128), three channels per pixel.
Image rgbToYCbCr(const Image& rgb);
Image yCbCrToRgb(const Image& ycc);

// The Cb and Cr histograms of an RGB(A) image in one pass, without building the
// YCbCr image (same values as rgbToYCbCr).
void chromaHistograms(const Image& rgb, Histogram& cb, Histogram& cr);

Histogram histogram(const Image& grey);                // L (or One, P: raw sample values)
std::pair<int, int> extrema(const Image& grey);        // min, max of L
std::optional<Box> boundingBox(const Image& mask);     // non-zero pixels of an L/One image
Image applyLut(const Image& img, const Lut& lut);      // same table on every channel (not alpha)
Image applyLut(Image&& img, const Lut& lut);           // the same, reusing the image's pixels

// Drops floor(n x percent / 100) of the n counted pixels from the dark end (`low`) and
// from the bright end (`high`): emptied bins going inwards, the last one reduced.
void trimHistogram(Histogram& hist, double lowPercent, double highPercent);
// The linear stretch that maps lo to 0 and hi to 255, truncated toward zero and clamped;
// the identity when hi <= lo.
Lut stretchLut(int lo, int hi);

// Geometry.
Image crop(const Image& img, const Box& box);          // box clipped to the image
void paste(Image& dst, const Image& src, int x, int y);  // src converted to dst's mode, clipped
Image rotate90(const Image& img, bool clockwise);       // quarter turn, no resampling
Image rotate180(const Image& img);

enum class Filter { Bicubic, Lanczos };
// Separable resampling; bicubic a = -0.5, Lanczos-3, support widened by the reduction factor.
Image resize(const Image& img, int width, int height, Filter filter);
// The same, scaling only the region (x0, y0)-(x1, y1) of the source, which may fall
// between pixels.
struct Region {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
Image resize(const Image& img, int width, int height, Filter filter, const Region& region);

// The size contain() gives: the largest (w', h') inside (w, h) with the image's aspect
// ratio, the free side rounded to the nearest pixel (half to even).
std::pair<int, int> containSize(int imgWidth, int imgHeight, int w, int h);

// contain: the largest size that fits inside (w, h) with kept aspect ratio.
Image contain(const Image& img, int w, int h, Filter filter);
// fit: crop centrally to the box's aspect ratio (centring cx, cy), then scale to exactly (w, h).
Image fit(const Image& img, int w, int h, Filter filter, double cx = 0.5, double cy = 0.5);
// pad: contain, then centre on a canvas of exactly (w, h) filled with `fill` (grey value or RGB).
Image pad(const Image& img, int w, int h, Filter filter, std::uint8_t fill);

// Filters.
Image boxBlur3(const Image& grey);  // 3x3 mean, edge pixels repeated
// 3x3 kernel: 8 in the centre, -1 around; rounded, clamped; outermost rows/cols unfiltered.
Image edgeFilter(const Image& grey);

// Floyd-Steinberg error diffusion to `palette` (RGB triples); returns a P image whose
// palette holds exactly those entries.
Image quantize(const Image& rgbOrGrey, const std::vector<std::uint8_t>& palette);

}  // namespace imaging
