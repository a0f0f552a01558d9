// Crop, paste and quarter turns: pure copies, no resampling.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "imaging/ops.h"

namespace imaging {

Image crop(const Image& img, const Box& box) {
    // Each edge is clamped into the image; a box lying outside or inverted leaves a zero width or
    // height through the std::max below.
    Box b{std::clamp(box.left, 0, img.width), std::clamp(box.top, 0, img.height), std::clamp(box.right, 0, img.width),
          std::clamp(box.bottom, 0, img.height)};
    Image out(std::max(0, b.width()), std::max(0, b.height()), img.mode);
    // The palette travels with the pixels so a cropped P image keeps its colours.
    out.palette = img.palette;
    const std::size_t bytes = out.stride();
    // Each row is one copy of the clipped width times the channel count, starting at the clipped
    // left edge.
    for (int y = 0; y < out.height; ++y) std::memcpy(out.row(y), img.at(b.left, b.top + y), bytes);
    return out;
}

void paste(Image& dst, const Image& srcIn, int x, int y) {
    const Image* src = &srcIn;
    Image converted;
    if (srcIn.mode != dst.mode) {
        // convert() cannot produce P, so a palette destination accepts only a palette source.
        if (dst.mode == Mode::P) throw std::invalid_argument("cannot paste into a palette image from another mode");
        converted = convert(srcIn, dst.mode);
        src = &converted;
    }
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    // Clipping example: a 30-wide source at x = -10 into a 100-wide destination copies source
    // columns 10 to 29 into destination columns 0 to 19.
    const int x1 = std::min(dst.width, x + src->width), y1 = std::min(dst.height, y + src->height);
    if (x1 <= x0 || y1 <= y0) return;
    const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * dst.channels();
    for (int yy = y0; yy < y1; ++yy) std::memcpy(dst.at(x0, yy), src->at(x0 - x, yy - y), bytes);
}

namespace {

// Works in tiles so that both the reads and the writes stay in cache; the channel count
// is a constant so that each pixel is a plain copy.
template <int CH>
void rotateTiles(const Image& img, Image& out, bool clockwise) {
    const int W = img.width, H = img.height;
    // The output is H pixels wide, so one output row is H times CH bytes.
    const std::ptrdiff_t outStride = std::ptrdiff_t(H) * CH;
    constexpr int T = 64;
    for (int ty = 0; ty < H; ty += T) {
        for (int tx = 0; tx < W; tx += T) {
            const int yEnd = std::min(H, ty + T), xEnd = std::min(W, tx + T);
            for (int y = ty; y < yEnd; ++y) {
                const std::uint8_t* s = img.row(y) + std::size_t(tx) * CH;
                // clockwise: (x, y) -> (H-1-y, x); counter-clockwise: (x, y) -> (y, W-1-x)
                std::uint8_t* d = clockwise ? out.data.data() + tx * outStride + std::ptrdiff_t(H - 1 - y) * CH
                                            : out.data.data() + (W - 1 - tx) * outStride + std::ptrdiff_t(y) * CH;
                const std::ptrdiff_t step = clockwise ? outStride : -outStride;
                for (int x = tx; x < xEnd; ++x, s += CH, d += step)
                    for (int c = 0; c < CH; ++c) d[c] = s[c];
            }
        }
    }
}

}  // namespace

Image rotate90(const Image& img, bool clockwise) {
    // Width and height swap; the palette is copied as in crop.
    Image out(img.height, img.width, img.mode);
    out.palette = img.palette;
    switch (img.channels()) {
        case 1: rotateTiles<1>(img, out, clockwise); break;
        case 2: rotateTiles<2>(img, out, clockwise); break;
        case 3: rotateTiles<3>(img, out, clockwise); break;
        // The default covers four channels, the most any mode has.
        default: rotateTiles<4>(img, out, clockwise); break;
    }
    return out;
}

Image rotate180(const Image& img) {
    Image out(img.width, img.height, img.mode);
    out.palette = img.palette;
    const int ch = img.channels();
    for (int y = 0; y < img.height; ++y) {
        const std::uint8_t* s = img.row(y);
        std::uint8_t* d = out.row(img.height - 1 - y);
        for (int x = 0; x < img.width; ++x)
            for (int c = 0; c < ch; ++c) d[(img.width - 1 - x) * ch + c] = s[x * ch + c];
    }
    return out;
}

}  // namespace imaging
