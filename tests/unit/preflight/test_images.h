#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <zlib.h>

#include "imaging/codec.h"
#include "imaging/image.h"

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

// A valid PNG of `img` made `padding` bytes larger by a private ancillary chunk of zeros
// after its header, the kind of chunk every reader skips. With a path the padding is a
// hole in a sparse file, so the file costs almost no disk and no time to write.
inline std::string paddingChunkHead(std::uint32_t padding) {
    std::string head(8, '\0');
    for (int i = 0; i < 4; ++i) head[i] = char((padding >> (24 - 8 * i)) & 0xFF);
    head.replace(4, 4, "paDd");
    return head;
}
inline std::string paddingChunkCrc(std::uint32_t padding) {
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>("paDd"), 4);
    const std::string zeros(1 << 20, '\0');
    for (std::uint32_t left = padding; left > 0;) {
        const std::uint32_t n = std::min<std::uint32_t>(left, std::uint32_t(zeros.size()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), n);
        left -= n;
    }
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = char((crc >> (24 - 8 * i)) & 0xFF);
    return out;
}
inline std::string paddedPng(const imaging::Image& img, std::uint32_t padding) {
    const std::string small = png(img);
    return small.substr(0, 33) + paddingChunkHead(padding) + std::string(padding, '\0') +
           paddingChunkCrc(padding) + small.substr(33);
}
inline void writeSparsePaddedPng(const std::filesystem::path& path, const imaging::Image& img,
                                 std::uint32_t padding) {
    const std::string small = png(img);
    std::ofstream out(path, std::ios::binary);
    out << small.substr(0, 33) << paddingChunkHead(padding);
    out.seekp(std::streamoff(padding), std::ios::cur);
    out << paddingChunkCrc(padding) << small.substr(33);
}

}  // namespace pftest
