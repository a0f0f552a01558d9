// JPEG 2000 (JP2 file or raw codestream) through OpenJPEG, decode only. The
// decoder runs non-strict so that a truncated codestream yields what it holds.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <stdexcept>

#include <openjpeg.h>

#include "imaging/codec_internal.h"

namespace imaging {

namespace {

struct MemStream {
    std::string_view bytes;
    OPJ_OFF_T pos = 0;
};

OPJ_SIZE_T readFn(void* buf, OPJ_SIZE_T n, void* user) {
    auto* m = static_cast<MemStream*>(user);
    OPJ_OFF_T left = static_cast<OPJ_OFF_T>(m->bytes.size()) - m->pos;
    if (left <= 0) return static_cast<OPJ_SIZE_T>(-1);
    OPJ_SIZE_T k = std::min<OPJ_SIZE_T>(n, static_cast<OPJ_SIZE_T>(left));
    std::memcpy(buf, m->bytes.data() + m->pos, k);
    m->pos += static_cast<OPJ_OFF_T>(k);
    return k;
}
OPJ_OFF_T skipFn(OPJ_OFF_T n, void* user) {
    auto* m = static_cast<MemStream*>(user);
    OPJ_OFF_T target = std::clamp<OPJ_OFF_T>(m->pos + n, 0, static_cast<OPJ_OFF_T>(m->bytes.size()));
    OPJ_OFF_T moved = target - m->pos;
    m->pos = target;
    return moved;
}
OPJ_BOOL seekFn(OPJ_OFF_T n, void* user) {
    auto* m = static_cast<MemStream*>(user);
    if (n < 0 || n > static_cast<OPJ_OFF_T>(m->bytes.size())) return OPJ_FALSE;
    m->pos = n;
    return OPJ_TRUE;
}
void quiet(const char*, void*) {}

struct Session {
    MemStream mem;
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;
    ~Session() {
        if (image) opj_image_destroy(image);
        if (codec) opj_destroy_codec(codec);
        if (stream) opj_stream_destroy(stream);
    }
};

std::uint32_t be16(std::string_view b, std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}
std::uint64_t be32(std::string_view b, std::size_t at) {
    return (std::uint64_t(be16(b, at)) << 16) | be16(b, at + 2);
}

// Where the codestream lies: the whole data for a raw codestream, the contents of the
// first "jp2c" box of a JP2 file. Nothing when the boxes end before one is found.
std::optional<std::pair<std::size_t, std::size_t>> codestreamSpan(std::string_view b) {
    if (b.size() >= 4 && be16(b, 0) == 0xFF4F) return std::pair<std::size_t, std::size_t>{0, b.size()};
    std::size_t pos = 0;
    while (pos + 8 <= b.size()) {
        std::uint64_t length = be32(b, pos);
        std::size_t header = 8;
        if (length == 1) {
            if (pos + 16 > b.size()) return std::nullopt;
            length = (be32(b, pos + 8) << 32) | be32(b, pos + 12);
            header = 16;
        } else if (length == 0) {
            length = b.size() - pos;
        }
        if (length < header) return std::nullopt;
        const std::size_t end = length > b.size() - pos ? b.size() : pos + static_cast<std::size_t>(length);
        if (b.substr(pos + 4, 4) == "jp2c") return std::pair<std::size_t, std::size_t>{pos + header, end};
        pos = end;
    }
    return std::nullopt;
}

// OpenJPEG takes a codestream's word for sizes that its bytes cannot back: it allocates
// a tile part's claimed length (up to 4 GiB) however little data follows, and its tile
// structures for every tile the size header claims. So before it sees the data, tile
// parts that run past the end are cut to the bytes that are there (which is what a cut
// short file holds, so it still decodes as far as it goes), and a header that claims
// more tiles than a codestream can number is refused. Returns the repaired copy, or
// nothing when the data can go to OpenJPEG as it is.
std::optional<std::string> guardCodestream(std::string_view b) {
    const auto span = codestreamSpan(b);
    if (!span) return std::nullopt;
    const auto [start, end] = *span;
    if (end - start < 4 || be16(b, start) != 0xFF4F) return std::nullopt;
    // The size header always follows the start of the codestream.
    const std::size_t siz = start + 2;
    if (be16(b, siz) == 0xFF51 && siz + 4 + 36 <= end) {
        const std::uint64_t xsiz = be32(b, siz + 6), ysiz = be32(b, siz + 10);
        const std::uint64_t xtsiz = be32(b, siz + 22), ytsiz = be32(b, siz + 26);
        const std::uint64_t xtosiz = be32(b, siz + 30), ytosiz = be32(b, siz + 34);
        if (xtsiz > 0 && ytsiz > 0 && xsiz > xtosiz && ysiz > ytosiz) {
            const std::uint64_t tiles = ((xsiz - xtosiz + xtsiz - 1) / xtsiz) * ((ysiz - ytosiz + ytsiz - 1) / ytsiz);
            if (tiles > 65535)
                throw std::runtime_error("the JPEG 2000 image claims " + std::to_string(tiles) +
                                         " tiles, more than the 65535 a codestream can number");
        }
    }
    // Every start-of-tile marker segment is looked for byte by byte rather than by walking
    // the marker segments: OpenJPEG skips over damaged or unknown segments to the next
    // marker it knows, so a walk that trusts lengths can miss the tile parts it then reads.
    // Coded tile data cannot hold the pattern (an 0xFF byte there is never followed by a
    // byte above 0x8F), so only real or stray marker segments are touched.
    std::optional<std::string> fixed;
    for (std::size_t pos = start + 2; pos + 10 <= end; ++pos) {
        if (std::uint8_t(b[pos]) != 0xFF || std::uint8_t(b[pos + 1]) != 0x90 || be16(b, pos + 2) != 10) continue;
        const std::uint64_t psot = be32(b, pos + 6);
        const std::uint64_t left = end - pos;
        if (psot <= left) continue;
        if (!fixed) fixed.emplace(b);
        const char bytes[4] = {char(left >> 24), char(left >> 16), char(left >> 8), char(left)};
        fixed->replace(pos + 6, 4, bytes, 4);
    }
    return fixed;
}

void open(Session& s, std::string_view bytes) {
    s.mem.bytes = bytes;
    s.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    if (!s.stream) throw std::bad_alloc();
    opj_stream_set_user_data(s.stream, &s.mem, nullptr);
    opj_stream_set_user_data_length(s.stream, bytes.size());
    opj_stream_set_read_function(s.stream, readFn);
    opj_stream_set_skip_function(s.stream, skipFn);
    opj_stream_set_seek_function(s.stream, seekFn);
    const bool raw = bytes.size() >= 4 && std::memcmp(bytes.data(), "\xFF\x4F\xFF\x51", 4) == 0;
    s.codec = opj_create_decompress(raw ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    if (!s.codec) throw std::bad_alloc();
    opj_set_info_handler(s.codec, quiet, nullptr);
    opj_set_warning_handler(s.codec, quiet, nullptr);
    opj_set_error_handler(s.codec, quiet, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(s.codec, &params)) throw std::runtime_error("cannot set up the JPEG 2000 decoder");
    opj_decoder_set_strict_mode(s.codec, OPJ_FALSE);
    if (!opj_read_header(s.stream, s.codec, &s.image) || !s.image) throw std::runtime_error("cannot read the JPEG 2000 header");
}

}  // namespace

namespace detail {

ImageInfo probeJp2(std::string_view input) {
    const std::optional<std::string> repaired = guardCodestream(input);
    const std::string_view bytes = repaired ? std::string_view(*repaired) : input;
    Session s;
    open(s, bytes);
    ImageInfo info;
    info.width = static_cast<int>(s.image->x1 - s.image->x0);
    info.height = static_cast<int>(s.image->y1 - s.image->y0);
    info.format = "JPEG2000";
    info.mode = s.image->numcomps >= 4 ? Mode::RGBA : s.image->numcomps >= 3 ? Mode::RGB : s.image->numcomps == 2 ? Mode::LA : Mode::L;
    return info;
}

Decoded decodeJp2(std::string_view input, const DecodeOptions& opt) {
    const std::optional<std::string> repaired = guardCodestream(input);
    const std::string_view bytes = repaired ? std::string_view(*repaired) : input;
    Session s;
    open(s, bytes);
    const std::uint64_t w = s.image->x1 - s.image->x0, h = s.image->y1 - s.image->y0;
    checkPixelLimit(w, h);
    {
        // OpenJPEG holds every component as 32-bit samples, and as much again while it
        // decodes a tile.
        const std::uint64_t comps = std::max<std::uint64_t>(1, s.image->numcomps);
        const std::uint64_t nc = std::min<std::uint64_t>(comps, 4);
        const Mode mode = nc == 1 ? Mode::L : Mode::RGB;
        checkWorkingMemory(w * h, mode, w * h * nc, w * h * comps * 8, opt);
    }
    if (!opj_decode(s.codec, s.stream, s.image)) throw std::runtime_error("cannot decode the JPEG 2000 data");
    opj_end_decompress(s.codec, s.stream);
    const int nc = static_cast<int>(std::min<OPJ_UINT32>(s.image->numcomps, 4));
    if (nc == 0) throw std::runtime_error("the JPEG 2000 image has no components");
    Mode mode = nc == 4 ? Mode::RGBA : nc == 3 ? Mode::RGB : nc == 2 ? Mode::LA : Mode::L;
    Decoded d;
    d.format = "JPEG2000";
    d.image = Image(static_cast<int>(w), static_cast<int>(h), mode);
    for (int c = 0; c < nc; ++c) {
        const opj_image_comp_t& comp = s.image->comps[c];
        if (!comp.data || comp.w == 0 || comp.h == 0) continue;
        const int prec = static_cast<int>(comp.prec);
        const int offset = comp.sgnd ? (1 << (prec - 1)) : 0;
        const int dx = std::max<int>(1, comp.dx), dy = std::max<int>(1, comp.dy);
        for (int y = 0; y < d.image.height; ++y) {
            const int cy = std::min<int>(static_cast<int>(comp.h) - 1, y / dy);
            std::uint8_t* row = d.image.row(y);
            for (int x = 0; x < d.image.width; ++x) {
                const int cx = std::min<int>(static_cast<int>(comp.w) - 1, x / dx);
                int v = comp.data[static_cast<std::size_t>(cy) * comp.w + cx] + offset;
                if (prec > 8) v >>= (prec - 8);
                else if (prec < 8) v = v * 255 / ((1 << prec) - 1);
                row[x * nc + c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
    }
    return d;
}

}  // namespace detail

}  // namespace imaging
