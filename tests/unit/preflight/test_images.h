#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "imaging/codec.h"
#include "imaging/image.h"
#include "support/image_fixtures.h"

// Small generated page images for the scan tests.
namespace pftest {

inline imaging::Image solid(int w, int h, imaging::Mode mode, std::uint8_t fill) {
    return imaging::Image(w, h, mode, fill);
}

// A page with content: dark stripes and a gradient on white.
inline imaging::Image page(int w, int h, imaging::Mode mode = imaging::Mode::L) {
    imaging::Image img(w, h, mode, 255);
    const int ch = img.channels();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t v = (y / 8) % 3 == 0 ? std::uint8_t(20 + (x * 200) / std::max(1, w)) : 255;
            std::uint8_t* p = img.at(x, y);
            for (int c = 0; c < ch; ++c) p[c] = v;
            if (mode == imaging::Mode::RGBA || mode == imaging::Mode::LA) p[ch - 1] = 255;
        }
    return img;
}

inline std::string jpeg(const imaging::Image& img) {
    return imaging::encodeJpeg(img, {90, true});
}
inline std::string png(const imaging::Image& img) {
    return imaging::encodePng(img, {false});
}

// An uncompressed 24-bit BMP, written by hand: the pixel layer only reads it.
inline std::string bmp(int w, int h) {
    const int rowBytes = (w * 3 + 3) / 4 * 4;
    const std::uint32_t size = 54 + std::uint32_t(rowBytes) * h;
    std::string b(size, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(w));
    put32(22, std::uint32_t(h));
    b[26] = 1, b[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) b[54 + std::size_t(y) * rowBytes + x] = char((x * 7 + y * 3) & 0xFF);
    return b;
}

// A valid PNG of `img` made `padding` bytes larger by a chunk that readers skip.
inline std::string paddedPng(const imaging::Image& img, std::uint32_t padding) {
    return fftest::paddedPng(png(img), padding);
}
inline void writeSparsePaddedPng(const std::filesystem::path& path, const imaging::Image& img,
                                 std::uint32_t padding) {
    fftest::writeSparsePaddedPng(path, png(img), padding);
}

}  // namespace pftest
