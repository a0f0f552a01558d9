#include "imaging/blank_test.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/ops.h"

namespace imaging {

namespace {

constexpr int kBlankBox = 256;

// Alpha composited over opaque white, then 8-bit grey.
Image flattenToGrey(const Image& img) {
    auto over = [](int c, int a) { return std::uint8_t((c * a + 255 * (255 - a) + 127) / 255); };
    if (img.mode == Mode::RGBA) {
        Image rgb(img.width, img.height, Mode::RGB);
        const std::size_t n = std::size_t(img.width) * img.height;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* s = &img.data[i * 4];
            for (int c = 0; c < 3; ++c) rgb.data[i * 3 + c] = over(s[c], s[3]);
        }
        return toGrey(rgb);
    }
    if (img.mode == Mode::LA) {
        Image grey(img.width, img.height, Mode::L);
        const std::size_t n = std::size_t(img.width) * img.height;
        for (std::size_t i = 0; i < n; ++i) grey.data[i] = over(img.data[i * 2], img.data[i * 2 + 1]);
        return grey;
    }
    return img.mode == Mode::L ? img : toGrey(img);
}

std::string reasonOfCopy(const Image& copy) {
    const Image grey = flattenToGrey(copy);
    const auto [lo, hi] = extrema(grey);
    if (hi - lo <= 2) return "nearly uniform";
    const Histogram hist = histogram(grey);
    std::uint64_t white = 0, black = 0;
    for (int v = 250; v <= 255; ++v) white += hist[v];
    for (int v = 0; v <= 5; ++v) black += hist[v];
    const double n = std::max<double>(1.0, double(grey.width) * grey.height);
    if (white >= 0.998 * n) return "almost entirely white";
    if (black >= 0.998 * n) return "almost entirely black";
    return {};
}

template <int Factor>
void sumBlocks(const std::uint16_t* columns, std::uint8_t* dst, int blocks) {
    constexpr int shift = std::countr_zero(unsigned(Factor * Factor));
    for (int bx = 0; bx < blocks; ++bx, columns += Factor) {
        std::uint32_t sum = Factor * Factor / 2;
        for (int k = 0; k < Factor; ++k) sum += columns[k];
        dst[bx] = std::uint8_t(sum >> shift);
    }
}

// The mean of every factor x factor block (partial blocks at the right and bottom edges
// over the pixels they have), rounded: what a JPEG decoder's reduced scale gives from
// the blocks' DC terms, here from decoded pixels.
Image blockMeans(const Image& img, int factor) {
    // Factors are JPEG reduced scales: 2, 4 or 8.
    const int ch = img.channels();
    const int w = (img.width + factor - 1) / factor, h = (img.height + factor - 1) / factor;
    const std::size_t stride = img.stride();
    Image out(w, h, img.mode);
    // Column sums first: a plain add over each row, which the vectoriser handles; 16 bits
    // hold a column of up to 8 rows (the largest reduced scale).
    std::vector<std::uint16_t> columns(stride);
    for (int by = 0; by < h; ++by) {
        std::fill(columns.begin(), columns.end(), std::uint16_t(0));
        const int y0 = by * factor, y1 = std::min(img.height, y0 + factor);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* row = img.row(y);
            for (std::size_t i = 0; i < stride; ++i) columns[i] = std::uint16_t(columns[i] + row[i]);
        }
        std::uint8_t* dst = out.row(by);
        int bx = 0;
        if (ch == 1 && y1 - y0 == factor && (factor == 2 || factor == 4 || factor == 8)) {
            // Whole grey blocks, nearly all of a page: a fixed sum and shift each.
            const int whole = img.width / factor;
            if (factor == 8) sumBlocks<8>(columns.data(), dst, whole);
            else if (factor == 4) sumBlocks<4>(columns.data(), dst, whole);
            else sumBlocks<2>(columns.data(), dst, whole);
            bx = whole;
        }
        for (; bx < w; ++bx) {
            const int x0 = bx * factor, x1 = std::min(img.width, x0 + factor);
            const std::uint32_t n = std::uint32_t(x1 - x0) * std::uint32_t(y1 - y0);
            // Whole blocks hold a power of two of pixels: a shift instead of a division.
            const int shift = (n & (n - 1)) == 0 ? std::countr_zero(n) : -1;
            for (int c = 0; c < ch; ++c) {
                std::uint32_t sum = 0;
                for (int x = x0; x < x1; ++x) sum += columns[std::size_t(x) * ch + c];
                dst[std::size_t(bx) * ch + c] = std::uint8_t(shift >= 0 ? (sum + n / 2) >> shift : (sum + n / 2) / n);
            }
        }
    }
    return out;
}

}  // namespace

std::pair<int, int> blankTestCopySize(int w, int h) {
    if (w <= kBlankBox && h <= kBlankBox) return {w, h};
    const double scale = std::min(double(kBlankBox) / w, double(kBlankBox) / h);
    const int nw = std::clamp(int(std::lround(w * scale)), 1, kBlankBox);
    const int nh = std::clamp(int(std::lround(h * scale)), 1, kBlankBox);
    return {nw, nh};
}

int blankTestJpegScale(int w, int h) {
    if (w <= kBlankBox && h <= kBlankBox) return 1;
    const auto [nw, nh] = blankTestCopySize(w, h);
    const int room = std::min(w / (2 * nw), h / (2 * nh));
    for (int d : {8, 4, 2})
        if (d <= room) return d;
    return 1;
}

std::string blankReason(const Image& img, int fullWidth, int fullHeight) {
    const auto [nw, nh] = blankTestCopySize(fullWidth, fullHeight);
    if (nw == img.width && nh == img.height) return reasonOfCopy(img);
    // The resampler works on plain grey and colour samples.
    if (img.mode == Mode::P) return reasonOfCopy(resize(toRgb(img), nw, nh, Filter::Bicubic));
    if (img.mode == Mode::One) return reasonOfCopy(resize(toGrey(img), nw, nh, Filter::Bicubic));
    return reasonOfCopy(resize(img, nw, nh, Filter::Bicubic));
}

std::string blankReasonOfFullDecode(const Image& full, const std::string& format) {
    const int scale = format == "JPEG" ? blankTestJpegScale(full.width, full.height) : 1;
    if (scale == 1 || full.mode == Mode::P || full.mode == Mode::One) return blankReason(full, full.width, full.height);
    return blankReason(blockMeans(full, scale), full.width, full.height);
}

}  // namespace imaging
