/*
 * Builds the bytes of test image files: a PNG whose header claims a chosen size, an uncompressed
 * 24-bit BMP, and PNGs enlarged by a zero-filled ancillary chunk, either in memory or written as a
 * sparse file. The padding chunk's head and CRC come from two helpers shared by paddedPng and
 * writeSparsePaddedPng, so both produce the same bytes and differ only in how the zeros between
 * head and CRC reach the output.
 */
#include "support/image_fixtures.h"

#include <algorithm>
#include <fstream>

#include <zlib.h>

#include "imaging/codec.h"

namespace fftest {

std::string pngClaimingSize(std::uint32_t width, std::uint32_t height) {
    // Starting from a real 1 x 1 grey PNG keeps every chunk after IHDR valid, so only the header
    // fields need patching.
    std::string png = imaging::encodePng(imaging::Image(1, 1, imaging::Mode::L));
    auto be32 = [&](std::size_t at, std::uint32_t v) {
        png[at] = char(v >> 24), png[at + 1] = char(v >> 16), png[at + 2] = char(v >> 8), png[at + 3] = char(v);
    };
    be32(16, width);
    be32(20, height);
    // The IHDR CRC covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is
    // stored right after them at 29; without recomputing it a reader rejects the patched header.
    be32(29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    return png;
}

std::string bmpFile(int width, int height) {
    // BMP rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const std::uint32_t pixels = static_cast<std::uint32_t>(rowBytes * height);
    std::string b(54, '\0');
    auto le32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    le32(2, 54 + pixels);
    le32(10, 54);
    le32(14, 40);
    le32(18, static_cast<std::uint32_t>(width));
    le32(22, static_cast<std::uint32_t>(height));
    // Offset 26 is the plane count, which must be 1, and 28 the bits per pixel.
    b[26] = 1;
    b[28] = 24;
    le32(34, pixels);
    // Every byte of every pixel is 0x80, a mid grey.
    b.append(pixels, '\x80');
    return b;
}

namespace {

std::string paddingChunkHead(std::uint32_t padding) {
    std::string head(8, '\0');
    // The chunk length goes first in big-endian order, as PNG requires, and counts only the data,
    // not the type or CRC.
    for (int i = 0; i < 4; ++i) head[i] = static_cast<char>((padding >> (24 - 8 * i)) & 0xFF);
    head.replace(4, 4, "paDd");
    return head;
}

std::string paddingChunkCrc(std::uint32_t padding) {
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>("paDd"), 4);
    // The CRC runs over 1 MiB blocks of zeros, so a padding of hundreds of megabytes never needs a
    // buffer of that size; padding 0 leaves the CRC of the type alone.
    const std::string zeros(1 << 20, '\0');
    for (std::uint32_t left = padding; left > 0;) {
        const std::uint32_t n = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(zeros.size()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), n);
        left -= n;
    }
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
    return out;
}

}  // namespace

// The padding goes right after the 33 bytes of signature and IHDR chunk.
std::string paddedPng(const std::string& png, std::uint32_t padding) {
    return png.substr(0, 33) + paddingChunkHead(padding) + std::string(padding, '\0') + paddingChunkCrc(padding) +
           png.substr(33);
}

void writeSparsePaddedPng(const std::filesystem::path& path, const std::string& png, std::uint32_t padding) {
    std::ofstream out(path, std::ios::binary);
    out << png.substr(0, 33) << paddingChunkHead(padding);
    // Seeking past the end leaves a gap that reads back as zeros, matching the CRC computed over
    // zeros; the filesystem may store it as a hole.
    out.seekp(static_cast<std::streamoff>(padding), std::ios::cur);
    out << paddingChunkCrc(padding) << png.substr(33);
}

}  // namespace fftest
