// JPEG 2000 (JP2 file or raw codestream) through OpenJPEG, decode only. The
// decoder runs non-strict so that a truncated codestream yields what it holds.
#include <algorithm>
#include <cstring>
#include <memory>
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

ImageInfo probeJp2(std::string_view bytes) {
    Session s;
    open(s, bytes);
    ImageInfo info;
    info.width = static_cast<int>(s.image->x1 - s.image->x0);
    info.height = static_cast<int>(s.image->y1 - s.image->y0);
    info.format = "JPEG2000";
    info.mode = s.image->numcomps >= 4 ? Mode::RGBA : s.image->numcomps >= 3 ? Mode::RGB : s.image->numcomps == 2 ? Mode::LA : Mode::L;
    return info;
}

Decoded decodeJp2(std::string_view bytes) {
    Session s;
    open(s, bytes);
    const std::uint64_t w = s.image->x1 - s.image->x0, h = s.image->y1 - s.image->y0;
    checkPixelLimit(w, h);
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
