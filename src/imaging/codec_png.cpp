// PNG: libspng decodes (row by row, so a truncated file keeps the rows it holds);
// the encoder is our own chunk writer around libdeflate, which compresses better
// than zlib at level 9 in a fraction of the time.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

#include <libdeflate.h>
#include <spng.h>

#include "imaging/codec_internal.h"
#include "imaging/ops.h"

namespace imaging {

namespace {

struct SpngDeleter {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using SpngPtr = std::unique_ptr<spng_ctx, SpngDeleter>;

SpngPtr openPng(std::string_view bytes, spng_ihdr& ihdr) {
    SpngPtr ctx(spng_ctx_new(0));
    if (!ctx) throw std::bad_alloc();
    spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    spng_set_chunk_limits(ctx.get(), 1u << 26, 1u << 26);
    spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr))
        throw std::runtime_error(std::string("cannot read the PNG header: ") + spng_strerror(rc));
    return ctx;
}

Mode modeOf(const spng_ihdr& ihdr) {
    switch (ihdr.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE: return ihdr.bit_depth == 1 ? Mode::One : Mode::L;
        case SPNG_COLOR_TYPE_TRUECOLOR: return Mode::RGB;
        case SPNG_COLOR_TYPE_INDEXED: return Mode::P;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return Mode::LA;
        default: return Mode::RGBA;
    }
}

int samplesPerPixel(const spng_ihdr& ihdr) {
    switch (ihdr.color_type) {
        case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
        default: return 1;
    }
}

// Turns one row in the PNG's own layout (packed below 8 bits, host-endian 16 bits)
// into 8-bit samples.
void unpackRow(const std::uint8_t* in, std::uint8_t* out, int width, const spng_ihdr& ihdr) {
    const int depth = ihdr.bit_depth;
    const int n = width * samplesPerPixel(ihdr);
    if (depth == 8) {
        std::memcpy(out, in, static_cast<std::size_t>(n));
    } else if (depth == 16) {
        const auto* s = reinterpret_cast<const std::uint16_t*>(in);
        for (int i = 0; i < n; ++i) {
            std::uint16_t v;
            std::memcpy(&v, s + i, 2);
            out[i] = static_cast<std::uint8_t>(v >> 8);
        }
    } else {
        const bool scale = ihdr.color_type != SPNG_COLOR_TYPE_INDEXED;  // palette indices stay indices
        const int maxv = (1 << depth) - 1;
        const int perByte = 8 / depth;
        for (int i = 0; i < n; ++i) {
            int byte = in[i / perByte];
            int shift = 8 - depth * (i % perByte + 1);
            int v = (byte >> shift) & maxv;
            out[i] = static_cast<std::uint8_t>(scale ? v * 255 / maxv : v);
        }
    }
}

// A truncated file ends inside a chunk (usually the last IDAT), which the decoder
// would reject whole. Cut that chunk to the bytes present and close the file with
// IEND; checksums are not verified (SPNG_CRC_USE), so the inflater then stops where
// the data stops and the rows before that point decode.
std::string repairTruncated(std::string_view bytes, bool& repaired) {
    repaired = false;
    std::size_t pos = 8;
    auto be32 = [&](std::size_t at) {
        auto b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    };
    while (pos + 8 <= bytes.size()) {
        const std::uint64_t len = be32(pos);
        if (std::string_view(bytes.data() + pos + 4, 4) == "IEND") return {};
        if (pos + 12 + len > bytes.size()) break;
        pos += 12 + len;
    }
    std::string out(bytes.substr(0, std::min(pos, bytes.size())));
    if (pos + 8 <= bytes.size()) {
        const std::size_t avail = bytes.size() - pos - 8;
        out.resize(pos);
        const std::uint32_t l = static_cast<std::uint32_t>(avail);
        const char lb[4] = {char(l >> 24), char(l >> 16), char(l >> 8), char(l)};
        out.append(lb, 4);
        out.append(bytes.substr(pos + 4));
        out.append(4, '\0');
    } else {
        out.resize(std::min(pos, bytes.size()));
    }
    out.append("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    repaired = true;
    return out;
}

// True when some IDAT chunk with at least one byte of data is present.
bool hasImageData(std::string_view bytes) {
    std::size_t pos = 8;
    while (pos + 8 <= bytes.size()) {
        auto b = reinterpret_cast<const unsigned char*>(bytes.data()) + pos;
        const std::uint64_t len = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
        if (std::string_view(bytes.data() + pos + 4, 4) == "IDAT" && len > 0 && pos + 8 < bytes.size()) return true;
        pos += 12 + len;
    }
    return false;
}

}  // namespace

namespace detail {

ImageInfo probePng(std::string_view bytes) {
    spng_ihdr ihdr{};
    auto ctx = openPng(bytes, ihdr);
    ImageInfo info;
    info.width = static_cast<int>(ihdr.width);
    info.height = static_cast<int>(ihdr.height);
    info.format = "PNG";
    info.mode = modeOf(ihdr);
    return info;
}

Decoded decodePng(std::string_view input, const DecodeOptions& opt) {
    bool repaired = false;
    const std::string fixed = repairTruncated(input, repaired);
    const std::string_view bytes = repaired ? std::string_view(fixed) : input;
    spng_ihdr ihdr{};
    auto ctx = openPng(bytes, ihdr);
    checkPixelLimit(ihdr.width, ihdr.height);
    const int w = static_cast<int>(ihdr.width), h = static_cast<int>(ihdr.height);
    // Nothing to decode: refuse before the pixels are allocated, so a header that claims
    // a huge image costs nothing.
    if (!hasImageData(bytes)) throw std::runtime_error("cannot decode the PNG data: the file holds no image data");
    std::size_t total = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &total))
        throw std::runtime_error(std::string("cannot decode the PNG data: ") + spng_strerror(rc));
    const bool direct = ihdr.bit_depth == 8 && !ihdr.interlace_method;
    const Mode mode = modeOf(ihdr);
    const std::uint64_t pixels = std::uint64_t(ihdr.width) * ihdr.height;
    checkWorkingMemory(pixels, mode, pixels * static_cast<std::uint64_t>(channels(mode)), direct ? 0 : total, opt);

    Decoded d;
    d.format = "PNG";
    d.image = Image(w, h, mode);
    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        if (spng_get_plte(ctx.get(), &plte) == 0) {
            d.image.palette.resize(static_cast<std::size_t>(plte.n_entries) * 3);
            for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
                d.image.palette[i * 3] = plte.entries[i].red;
                d.image.palette[i * 3 + 1] = plte.entries[i].green;
                d.image.palette[i * 3 + 2] = plte.entries[i].blue;
            }
        }
    }

    const std::size_t rowBytes = total / static_cast<std::size_t>(h);
    if (int rc = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE))
        throw std::runtime_error(std::string("cannot decode the PNG data: ") + spng_strerror(rc));

    std::vector<std::uint8_t> raw(direct ? 0 : total);
    int rowsDone = 0;
    int rc = 0;
    for (;;) {
        spng_row_info ri{};
        rc = spng_get_row_info(ctx.get(), &ri);
        if (rc) break;
        std::uint8_t* dst = direct ? d.image.row(static_cast<int>(ri.row_num)) : raw.data() + ri.row_num * rowBytes;
        rc = spng_decode_row(ctx.get(), dst, rowBytes);
        if (rc && rc != SPNG_EOI) break;
        ++rowsDone;
        if (rc == SPNG_EOI) break;
    }
    // A truncated stream keeps the rows decoded so far; nothing at all is a failure.
    if (rc != SPNG_EOI && rowsDone == 0)
        throw std::runtime_error(std::string("cannot decode the PNG data: ") + spng_strerror(rc));
    if (!direct)
        for (int y = 0; y < h; ++y) unpackRow(raw.data() + y * rowBytes, d.image.row(y), w, ihdr);
    return d;
}

}  // namespace detail

// ---- encoder ----

namespace {

void putU32(std::string& out, std::uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void putChunk(std::string& out, const char* type, const std::uint8_t* data, std::size_t size) {
    putU32(out, static_cast<std::uint32_t>(size));
    std::size_t start = out.size();
    out.append(type, 4);
    if (size) out.append(reinterpret_cast<const char*>(data), size);
    putU32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

// Levels of libdeflate (1 to 12). The trial level ranks the filter strategies of 8-bit
// pages. Their written data takes level 8: on quantised grey pages level 7 comes within
// half a percent of zlib's level 9 with its best filters, level 8 is 1 to 3 % below it
// at about twice level 7's time, and level 9 gains little more at half as much time
// again. Palette and low-depth pages (error-diffused scans, mostly) need level 8 too:
// at level 7 one page in five comes out 1 to 3 % larger than zlib's level 9, at level 8
// none is more than 0.7 % larger, though it takes two to three times as long.
constexpr int kTrialLevel = 1;
constexpr int kEightBitLevel = 8;
// Quantised pages kept at 8 bits are written unfiltered, a byte a pixel of error-diffused
// noise: there level 8 comes out 1 to 5 % larger than zlib's level 9 and level 9 up to
// 3 %. The near-optimal parse (level 10) is 8 % smaller than zlib's level 9 at a quarter
// of its time (0.6 s for a 1236x1648 page against 2.5 s).
constexpr int kEightBitUnfilteredLevel = 10;
constexpr int kUnfilteredLevel = 8;
constexpr int kFastLevel = 4;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

libdeflate_compressor* compressor(int level) {
    // One per thread and level: allocating the high levels' match finder is not free.
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> cached[13];
    auto& c = cached[level];
    if (!c) c.reset(libdeflate_alloc_compressor(level));
    if (!c) throw std::bad_alloc();
    return c.get();
}

// The five PNG row filters of one row, written to f[0..4].
void filterCandidates(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, int bpp,
                      std::uint8_t* const f[5]) {
    for (std::size_t i = 0; i < n; ++i) {
        int a = i >= std::size_t(bpp) ? cur[i - bpp] : 0;
        int b = prev ? prev[i] : 0;
        int c = (prev && i >= std::size_t(bpp)) ? prev[i - bpp] : 0;
        int x = cur[i];
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        f[0][i] = static_cast<std::uint8_t>(x);
        f[1][i] = static_cast<std::uint8_t>(x - a);
        f[2][i] = static_cast<std::uint8_t>(x - b);
        f[3][i] = static_cast<std::uint8_t>(x - ((a + b) >> 1));
        f[4][i] = static_cast<std::uint8_t>(x - pred);
    }
}

// How the rows of an 8-bit image are filtered: one filter for every row, or per row
// the filter with the smallest sum of absolute (signed) residuals.
constexpr int kPerRowMinSum = 5;

// The filtered scanlines of an 8-bit image under several strategies at once, so each
// row's filters are computed only once.
std::vector<std::vector<std::uint8_t>> filterImage(const Image& img, std::size_t rowBytes,
                                                   std::initializer_list<int> strategies) {
    const int bpp = img.channels();
    const std::size_t n = rowBytes;
    std::vector<std::vector<std::uint8_t>> raws;
    for (std::size_t k = 0; k < strategies.size(); ++k) raws.emplace_back((n + 1) * static_cast<std::size_t>(img.height));
    std::vector<std::uint8_t> scratch(n * 5);
    std::uint8_t* const f[5] = {scratch.data(), scratch.data() + n, scratch.data() + 2 * n, scratch.data() + 3 * n,
                                scratch.data() + 4 * n};
    for (int y = 0; y < img.height; ++y) {
        filterCandidates(img.row(y), y ? img.row(y - 1) : nullptr, n, bpp, f);
        std::size_t k = 0;
        for (int strategy : strategies) {
            int best = strategy;
            if (strategy == kPerRowMinSum) {
                std::uint64_t bestSum = ~0ull;
                for (int c = 0; c < 5; ++c) {
                    std::uint64_t sum = 0;
                    for (std::size_t i = 0; i < n; ++i)
                        sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(f[c][i])));
                    if (sum < bestSum) bestSum = sum, best = c;
                }
            }
            std::uint8_t* out = raws[k++].data() + static_cast<std::size_t>(y) * (n + 1);
            out[0] = static_cast<std::uint8_t>(best);
            std::memcpy(out + 1, f[best], n);
        }
    }
    return raws;
}

std::size_t deflatedSize(const std::vector<std::uint8_t>& raw, int level, std::vector<std::uint8_t>& z) {
    libdeflate_compressor* comp = compressor(level);
    z.resize(libdeflate_zlib_compress_bound(comp, raw.size()));
    const std::size_t size = libdeflate_zlib_compress(comp, raw.data(), raw.size(), z.data(), z.size());
    if (!size) throw std::runtime_error("cannot compress the PNG data");
    z.resize(size);
    return size;
}

// One row of samples below 8 bits, packed from the left of each byte. Palette images
// hold their indices; bilevel images hold 0 or 255, written as 0 or 1.
void packRow(const std::uint8_t* src, std::uint8_t* out, std::size_t w, int depth, bool bilevel) {
    if (depth == 8) {
        std::memcpy(out, src, w);
        return;
    }
    std::size_t x = 0;
    if (bilevel) {
        for (; x + 8 <= w; x += 8, ++out) {
            unsigned b = 0;
            for (int k = 0; k < 8; ++k) b = (b << 1) | (src[x + k] ? 1u : 0u);
            *out = static_cast<std::uint8_t>(b);
        }
    } else if (depth == 4) {
        for (; x + 2 <= w; x += 2, ++out) *out = static_cast<std::uint8_t>(((src[x] & 15) << 4) | (src[x + 1] & 15));
    } else if (depth == 2) {
        for (; x + 4 <= w; x += 4, ++out)
            *out = static_cast<std::uint8_t>(((src[x] & 3) << 6) | ((src[x + 1] & 3) << 4) | ((src[x + 2] & 3) << 2) |
                                             (src[x + 3] & 3));
    } else {
        for (; x + 8 <= w; x += 8, ++out) {
            unsigned b = 0;
            for (int k = 0; k < 8; ++k) b = (b << 1) | (src[x + k] & 1u);
            *out = static_cast<std::uint8_t>(b);
        }
    }
    if (x == w) return;
    // The last byte of the row, partly filled; its spare low bits stay zero.
    const unsigned maxv = (1u << depth) - 1;
    unsigned b = 0;
    int shift = 8;
    for (; x < w; ++x) {
        shift -= depth;
        const unsigned v = bilevel ? (src[x] ? 1u : 0u) : (src[x] & maxv);
        b |= v << shift;
    }
    *out = static_cast<std::uint8_t>(b);
}

}  // namespace

std::string encodePng(const Image& img, const PngOptions& opt) {
    if (img.empty()) throw std::runtime_error("cannot write an empty image as PNG");
    int colorType = 0, depth = 8;
    switch (img.mode) {
        case Mode::L: colorType = 0; break;
        case Mode::One: colorType = 0; depth = 1; break;
        case Mode::LA: colorType = 4; break;
        case Mode::RGB: colorType = 2; break;
        case Mode::RGBA: colorType = 6; break;
        case Mode::P: {
            colorType = 3;
            std::size_t entries = std::max<std::size_t>(1, img.palette.size() / 3);
            if (entries > 256) throw std::runtime_error("cannot write a palette of more than 256 colours as PNG");
            depth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
            break;
        }
    }
    const int ch = img.channels();
    const std::size_t w = static_cast<std::size_t>(img.width);
    const std::size_t rowBytes = depth == 8 ? w * ch : (w * depth + 7) / 8;

    // Low bit depths and palettes compress best unfiltered. For 8-bit samples no one
    // filter choice wins on every page: pages quantised to a few grey levels shrink most
    // unfiltered, scans and gradients with a per-row choice (Up now and then). At maximum
    // compression each strategy is tried with a fast compression and the smallest kept.
    std::vector<std::uint8_t> raw;
    const bool unfiltered = depth < 8 || colorType == 3;
    int level = !opt.optimize ? kFastLevel : unfiltered ? kUnfilteredLevel : kEightBitLevel;
    if (unfiltered) {
        raw.resize((rowBytes + 1) * img.height);
        for (int y = 0; y < img.height; ++y) {
            std::uint8_t* out = raw.data() + static_cast<std::size_t>(y) * (rowBytes + 1);
            out[0] = 0;
            packRow(img.row(y), out + 1, w, depth, img.mode == Mode::One);
        }
    } else if (!opt.optimize) {
        raw = std::move(filterImage(img, rowBytes, {kPerRowMinSum})[0]);
    } else {
        std::vector<std::uint8_t> z;
        std::size_t bestSize = ~std::size_t(0);
        const std::initializer_list<int> strategies{kPerRowMinSum, 0, 2};
        auto candidates = filterImage(img, rowBytes, strategies);
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            const std::size_t size = deflatedSize(candidates[k], kTrialLevel, z);
            if (size < bestSize) {
                bestSize = size, raw = std::move(candidates[k]);
                level = strategies.begin()[k] == 0 ? kEightBitUnfilteredLevel : kEightBitLevel;
            }
        }
    }
    libdeflate_compressor* comp = compressor(level);

    // The compressed data goes straight into the file, between the IDAT length and its
    // checksum, both written once its size is known.
    const std::size_t bound = libdeflate_zlib_compress_bound(comp, raw.size());
    std::string out;
    out.reserve(8 + 25 + (colorType == 3 ? 12 + 768 : 0) + 12 + bound + 12);
    out.append("\x89PNG\r\n\x1A\n", 8);
    std::uint8_t ihdr[13];
    auto be32 = [](std::uint8_t* p, std::uint32_t v) { p[0] = v >> 24, p[1] = v >> 16, p[2] = v >> 8, p[3] = std::uint8_t(v); };
    be32(ihdr, static_cast<std::uint32_t>(img.width));
    be32(ihdr + 4, static_cast<std::uint32_t>(img.height));
    ihdr[8] = static_cast<std::uint8_t>(depth);
    ihdr[9] = static_cast<std::uint8_t>(colorType);
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    putChunk(out, "IHDR", ihdr, 13);
    if (colorType == 3) {
        std::vector<std::uint8_t> plte(img.palette);
        if (plte.empty()) plte.assign(3, 0);
        putChunk(out, "PLTE", plte.data(), plte.size() / 3 * 3);
    }
    const std::size_t lengthAt = out.size();
    out.resize(lengthAt + 8 + bound);
    std::memcpy(out.data() + lengthAt + 4, "IDAT", 4);
    const std::size_t zsize =
        libdeflate_zlib_compress(comp, raw.data(), raw.size(), out.data() + lengthAt + 8, bound);
    if (!zsize) throw std::runtime_error("cannot compress the PNG data");
    out.resize(lengthAt + 8 + zsize);
    be32(reinterpret_cast<std::uint8_t*>(out.data() + lengthAt), static_cast<std::uint32_t>(zsize));
    putU32(out, libdeflate_crc32(0, out.data() + lengthAt + 4, zsize + 4));
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace imaging
