// BMP, read only: pages sometimes arrive as BMP files under another extension, and the
// safety scan must still decode them to judge them. Uncompressed 1, 4, 8, 16, 24 and
// 32-bit files and bit-field masks are read; run-length compressed files are refused.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "imaging/codec_internal.h"

namespace imaging {

namespace {

std::uint32_t le32(std::string_view b, std::size_t at) {
    // The bounds check turns a header cut short into an error instead of a read past the end of
    // the data.
    if (at + 4 > b.size()) throw std::runtime_error("the BMP header is cut short");
    const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
    if (at + 2 > b.size()) throw std::runtime_error("the BMP header is cut short");
    const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// These are the only compression codes that decodeBmp accepts: plain pixels, three bit-field
// masks, and bit fields with an alpha mask.
constexpr std::uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;

struct Header {
    std::uint32_t dataOffset = 0;
    std::uint32_t infoSize = 0;
    // Width and height are held as 64-bit values so that negating a top-down height, even the most
    // negative 32-bit one, cannot overflow.
    std::int64_t width = 0;
    std::int64_t height = 0;  // positive: rows stored bottom-up
    int bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t paletteColours = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
};

Header readHeader(std::string_view b) {
    Header h;
    h.dataOffset = le32(b, 10);
    h.infoSize = le32(b, 14);
    if (h.infoSize == 12) {  // the old OS/2 header with 16-bit sizes
        h.width = le16(b, 18);
        h.height = le16(b, 20);
        h.bits = le16(b, 24);
        return h;
    }
    // Any header size other than 12 that is below 40 bytes is refused.
    if (h.infoSize < 40) throw std::runtime_error("the BMP header has an unknown size");
    // The cast to int32 first keeps the sign, so a top-down file's negative height stays negative.
    h.width = static_cast<std::int32_t>(le32(b, 18));
    h.height = static_cast<std::int32_t>(le32(b, 22));
    h.bits = le16(b, 28);
    h.compression = le32(b, 30);
    h.paletteColours = le32(b, 46);
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        // The masks follow the 40-byte header, or sit inside the larger headers.
        for (int i = 0; i < 3; ++i) h.masks[i] = le32(b, 54 + 4 * i);
        // The alpha mask is read only for the alpha bit-field code or for headers of 56 bytes or
        // more, which hold it.
        if (h.compression == kAlphaBitFields || h.infoSize >= 56) h.masks[3] = le32(b, 66);
    } else if (h.bits == 16) {
        // Without bit fields, 16-bit pixels are read as 5 bits each of red, green and blue.
        h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
    } else if (h.bits == 32) {
        // Without bit fields the fourth byte is unused (often 0): no alpha is read from it.
        h.masks[0] = 0x00FF0000, h.masks[1] = 0x0000FF00, h.masks[2] = 0x000000FF;
    }
    return h;
}

// The 8-bit value of the field `mask` of `v`.
std::uint8_t field(std::uint32_t v, std::uint32_t mask) {
    if (!mask) return 0;
    // This shifts down to the lowest set bit of the mask; the loop ends because the mask is not
    // zero.
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const std::uint64_t maxv = mask >> shift;
    // Scales the field to 0..255: for green mask 0x03E0 the shift is 5 and maxv is 31, so a field
    // of 31 gives 255 and 16 gives 131.
    return static_cast<std::uint8_t>(std::uint64_t((v & mask) >> shift) * 255 / maxv);
}

}  // namespace

namespace detail {

ImageInfo probeBmp(std::string_view bytes) {
    const Header h = readHeader(bytes);
    ImageInfo info;
    info.format = "BMP";
    // Clamping keeps the int conversion in range; a negative width becomes 0, which decodeBmp
    // refuses.
    info.width = static_cast<int>(std::clamp<std::int64_t>(h.width, 0, 1 << 30));
    info.height = static_cast<int>(std::clamp<std::int64_t>(h.height < 0 ? -h.height : h.height, 0, 1 << 30));
    // Depths of 8 bits or less give palette images; RGBA is chosen only when an alpha mask is
    // present.
    info.mode = h.bits <= 8 ? Mode::P : h.masks[3] ? Mode::RGBA : Mode::RGB;
    return info;
}

Decoded decodeBmp(std::string_view b, const DecodeOptions& opt) {
    const Header h = readHeader(b);
    const ImageInfo info = probeBmp(b);
    if (h.compression != kRgb && h.compression != kBitFields && h.compression != kAlphaBitFields)
        throw std::runtime_error("compressed BMP images are not supported");
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
        throw std::runtime_error("the BMP has an unsupported bit depth of " + std::to_string(h.bits));
    if (info.width <= 0 || info.height <= 0) throw std::runtime_error("the BMP has no pixels");
    checkPixelLimit(static_cast<std::uint64_t>(info.width), static_cast<std::uint64_t>(info.height));
    // Nothing to decode: refuse before the pixels are allocated.
    if (h.dataOffset >= b.size()) throw std::runtime_error("the BMP holds no pixel data");
    {
        const std::uint64_t pixels = std::uint64_t(info.width) * std::uint64_t(info.height);
        checkWorkingMemory(pixels, info.mode, pixels * static_cast<std::uint64_t>(channels(info.mode)), 0, opt);
    }

    Decoded d;
    d.format = "BMP";
    d.image = Image(info.width, info.height, info.mode);
    if (info.mode == Mode::P) {
        // OS/2 colour-table entries hold three bytes; the others hold four, the fourth being
        // unused.
        const std::size_t entrySize = h.infoSize == 12 ? 3 : 4;
        // A colour count of zero means the full 2^bits table, and larger counts are capped at the
        // 256 that a byte index can reach.
        std::size_t colours = h.paletteColours ? h.paletteColours : (std::size_t(1) << h.bits);
        colours = std::min<std::size_t>(colours, 256);
        // Bit-field masks after a 40-byte header come before the colour table.
        const std::size_t at = 14 + h.infoSize + (h.infoSize == 40 && h.compression != kRgb ? 12 : 0);
        // A table cut short by the end of the data keeps the entries read so far.
        for (std::size_t i = 0; i < colours && at + entrySize * (i + 1) <= b.size(); ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at + entrySize * i;
            // Entries are stored blue, green, red and are turned round to RGB.
            d.image.palette.insert(d.image.palette.end(), {p[2], p[1], p[0]});
        }
        // An empty table becomes one black entry, so every index that is stored has a colour.
        if (d.image.palette.empty()) d.image.palette.assign(3, 0);
    }
    // Rows are padded to whole 4-byte words: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 =
    // 8 words, so 32 bytes.
    const std::size_t rowBytes = ((static_cast<std::size_t>(info.width) * h.bits + 31) / 32) * 4;
    const bool bottomUp = h.height > 0;
    const std::size_t entries = d.image.palette.size() / 3;
    // A file cut short keeps the rows it holds.
    for (int r = 0; r < info.height; ++r) {
        const std::size_t at = h.dataOffset + static_cast<std::size_t>(r) * rowBytes;
        // Rows that run past the data are not read; they stay as the Image constructor left them.
        if (at + rowBytes > b.size()) break;
        const auto* src = reinterpret_cast<const unsigned char*>(b.data()) + at;
        // In a bottom-up file the first stored row is the last image row.
        std::uint8_t* dst = d.image.row(bottomUp ? info.height - 1 - r : r);
        for (int x = 0; x < info.width; ++x) {
            switch (h.bits) {
                case 1:
                case 4:
                case 8: {
                    const int perByte = 8 / h.bits;
                    // Indexes are packed from the high bits down: at 4 bits, x = 3 gives perByte 2
                    // and shift 0, so it is the low nibble of byte 1.
                    const int shift = 8 - h.bits * (x % perByte + 1);
                    const int v = (src[x / perByte] >> shift) & ((1 << h.bits) - 1);
                    // An index past the end of the palette is stored as 0.
                    dst[x] = static_cast<std::uint8_t>(static_cast<std::size_t>(v) < entries ? v : 0);
                    break;
                }
                case 24:
                    // The 24-bit pixels are stored as blue, green, red.
                    dst[3 * x] = src[3 * x + 2], dst[3 * x + 1] = src[3 * x + 1], dst[3 * x + 2] = src[3 * x];
                    break;
                default: {
                    const std::uint32_t v = h.bits == 16 ? std::uint32_t(src[2 * x] | src[2 * x + 1] << 8)
                                                         : std::uint32_t(src[4 * x]) | std::uint32_t(src[4 * x + 1]) << 8 |
                                                               std::uint32_t(src[4 * x + 2]) << 16 |
                                                               std::uint32_t(src[4 * x + 3]) << 24;
                    std::uint8_t* px = dst + static_cast<std::size_t>(x) * d.image.channels();
                    // The masks are in red, green, blue, alpha order, and the channel count (3 or
                    // 4) comes from the image mode chosen by probeBmp.
                    for (int c = 0; c < d.image.channels(); ++c) px[c] = field(v, h.masks[c]);
                }
            }
        }
    }
    return d;
}

}  // namespace detail

}  // namespace imaging
