// JPEG through libjpeg-turbo. libjpeg reports fatal errors through a callback that
// must not return; it longjmps back here, so the functions below keep every C++
// object with a destructor outside the setjmp frame.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/codec_internal.h"
#include "imaging/ops.h"

namespace imaging {

namespace {

struct ErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool endedEarly;          // the data ran out
    unsigned endedAtRow;      // the first row not yet output when it did
    bool endedBeforeLastRow;  // ... while rows were still to come (not just the end marker)
};

void errorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt or premature end of data) are not failures: truncated files
// decode as far as their data goes. The end of the data is noted, so that the page can
// be named to its reader.
void silentMessage(j_common_ptr cinfo, int level) {
    if (level >= 0 || cinfo->err->msg_code != JWRN_JPEG_EOF) return;
    auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    if (err->endedEarly) return;
    err->endedEarly = true;
    if (cinfo->is_decompressor) err->endedAtRow = reinterpret_cast<j_decompress_ptr>(cinfo)->output_scanline;
}

void setUpErrors(ErrorMgr& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = silentMessage;
    err.message[0] = 0;
    err.endedEarly = false;
    err.endedAtRow = 0;
    err.endedBeforeLastRow = false;
}

struct DecompressGuard {
    jpeg_decompress_struct* cinfo;
    ~DecompressGuard() { jpeg_destroy_decompress(cinfo); }
};

// The part that may longjmp: only trivially destructible locals. Returns false with
// err.message set on a fatal libjpeg error.
bool readHeader(jpeg_decompress_struct& cinfo, ErrorMgr& err, std::string_view bytes) {
    if (setjmp(err.jump)) return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 14, 0xFFFF);  // Adobe marker tells inverted CMYK
    jpeg_read_header(&cinfo, TRUE);
    return true;
}

bool startDecompress(jpeg_decompress_struct& cinfo, ErrorMgr& err, int scaleDenom) {
    if (setjmp(err.jump)) return false;
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: cinfo.out_color_space = JCS_GRAYSCALE; break;
        case JCS_CMYK:
        case JCS_YCCK: cinfo.out_color_space = JCS_CMYK; break;
        default: cinfo.out_color_space = JCS_RGB; break;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(scaleDenom);
    jpeg_start_decompress(&cinfo);
    return true;
}

// Reads every scanline into `out` (rows of `rowBytes`). A fatal error part way keeps
// what was read; the caller decides. Returns the number of rows read.
bool readRows(jpeg_decompress_struct& cinfo, ErrorMgr& err, unsigned char* out, std::size_t rowBytes,
              unsigned* rowsRead) {
    if (setjmp(err.jump)) return false;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[4];
        unsigned n = 0;
        for (; n < 4 && cinfo.output_scanline + n < cinfo.output_height; ++n)
            rows[n] = out + static_cast<std::size_t>(cinfo.output_scanline + n) * rowBytes;
        unsigned got = jpeg_read_scanlines(&cinfo, rows, n);
        if (got == 0) break;
        *rowsRead = cinfo.output_scanline;
    }
    // A file that lacks only its end marker shows every row.
    err.endedBeforeLastRow = err.endedEarly;
    jpeg_finish_decompress(&cinfo);
    return true;
}

int cmykToRgbChannel(int c, int k) { return ((255 - c) * (255 - k) + 127) / 255; }

}  // namespace

namespace detail {

ImageInfo probeJpeg(std::string_view bytes) {
    jpeg_decompress_struct cinfo{};
    ErrorMgr err;
    cinfo.err = &err.pub;
    setUpErrors(err);
    DecompressGuard guard{&cinfo};
    if (!readHeader(cinfo, err, bytes)) throw std::runtime_error(std::string("cannot read the JPEG header: ") + err.message);
    ImageInfo info;
    info.width = static_cast<int>(cinfo.image_width);
    info.height = static_cast<int>(cinfo.image_height);
    info.format = "JPEG";
    info.mode = cinfo.jpeg_color_space == JCS_GRAYSCALE ? Mode::L : Mode::RGB;
    return info;
}

Decoded decodeJpeg(std::string_view bytes, const DecodeOptions& opt) {
    jpeg_decompress_struct cinfo{};
    ErrorMgr err;
    cinfo.err = &err.pub;
    setUpErrors(err);
    DecompressGuard guard{&cinfo};
    if (!readHeader(cinfo, err, bytes)) throw std::runtime_error(std::string("cannot read the JPEG data: ") + err.message);
    checkPixelLimit(cinfo.image_width, cinfo.image_height);

    int denom = opt.jpegScaleDenom;
    if (denom != 2 && denom != 4 && denom != 8) denom = 1;
    {
        // What the reduced scale really decodes: a scan of a huge page at 1/8 needs a
        // sixty-fourth of its pixels.
        const auto [ow, oh] = jpegScaledSize(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height), denom);
        const std::uint64_t pixels = static_cast<std::uint64_t>(ow) * static_cast<std::uint64_t>(oh);
        const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
        const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        // A progressive JPEG keeps every coefficient until the end: two bytes a sample.
        const std::uint64_t coefficients = cinfo.progressive_mode
                                               ? static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height *
                                                     2 * static_cast<std::uint64_t>(std::max(cinfo.num_components, 1))
                                               : 0;
        checkWorkingMemory(pixels, grey ? Mode::L : Mode::RGB, pixels * (grey ? 1 : 3),
                           (cmyk ? pixels * 4 : 0) + coefficients, opt);
    }
    bool adobeInverted = false;
    for (auto* m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 14 && m->data_length >= 5 && std::memcmp(m->data, "Adobe", 5) == 0) adobeInverted = true;

    if (!startDecompress(cinfo, err, denom)) throw std::runtime_error(std::string("cannot decode the JPEG data: ") + err.message);

    Decoded d;
    d.format = "JPEG";
    d.fullWidth = static_cast<int>(cinfo.image_width);
    d.fullHeight = static_cast<int>(cinfo.image_height);
    const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
    const int comps = cinfo.output_components;
    unsigned rowsRead = 0;
    if (comps == 4) {
        std::vector<std::uint8_t> cmyk(static_cast<std::size_t>(w) * h * 4);
        bool ok = readRows(cinfo, err, cmyk.data(), static_cast<std::size_t>(w) * 4, &rowsRead);
        if (!ok && rowsRead == 0) throw std::runtime_error(std::string("cannot decode the JPEG data: ") + err.message);
        d.image = Image(w, h, Mode::RGB);
        const std::uint8_t* s = cmyk.data();
        std::uint8_t* o = d.image.data.data();
        for (std::size_t i = 0, n = static_cast<std::size_t>(w) * h; i < n; ++i, s += 4, o += 3) {
            int c = s[0], m = s[1], y = s[2], k = s[3];
            if (adobeInverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            o[0] = static_cast<std::uint8_t>(cmykToRgbChannel(c, k));
            o[1] = static_cast<std::uint8_t>(cmykToRgbChannel(m, k));
            o[2] = static_cast<std::uint8_t>(cmykToRgbChannel(y, k));
        }
    } else {
        d.image = Image(w, h, comps == 1 ? Mode::L : Mode::RGB);
        bool ok = readRows(cinfo, err, d.image.data.data(), d.image.stride(), &rowsRead);
        // A fatal error after some rows keeps them, like a truncated file.
        if (!ok && rowsRead == 0) throw std::runtime_error(std::string("cannot decode the JPEG data: ") + err.message);
    }
    // The decoder reads ahead by up to a row of blocks: data that ends in its last one
    // (a file that lacks only its end marker) has shown every row.
    const unsigned blockRows = static_cast<unsigned>(std::max(cinfo.max_v_samp_factor, 1)) *
                               static_cast<unsigned>(std::max(DCTSIZE / denom, 1)) * 2;
    d.truncated = (err.endedBeforeLastRow && err.endedAtRow + blockRows < static_cast<unsigned>(h)) ||
                  rowsRead < static_cast<unsigned>(h);
    return d;
}

}  // namespace detail

namespace {

struct CompressGuard {
    jpeg_compress_struct* cinfo;
    unsigned char** buffer;
    ~CompressGuard() {
        jpeg_destroy_compress(cinfo);
        std::free(*buffer);
    }
};

bool compress(jpeg_compress_struct& cinfo, ErrorMgr& err, const Image& img, const JpegOptions& opt,
              unsigned char** buffer, unsigned long* size) {
    if (setjmp(err.jump)) return false;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = static_cast<JDIMENSION>(img.width);
    cinfo.image_height = static_cast<JDIMENSION>(img.height);
    cinfo.input_components = img.mode == Mode::L ? 1 : 3;
    cinfo.in_color_space = img.mode == Mode::L ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);  // 4:2:0 chroma for colour
    jpeg_set_quality(&cinfo, opt.quality, TRUE);
    cinfo.optimize_coding = opt.optimize ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.row(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

std::string encodeJpeg(const Image& input, const JpegOptions& opt) {
    if (input.empty()) throw std::runtime_error("cannot write an empty image as JPEG");
    Image converted;
    const Image* img = &input;
    if (input.mode != Mode::L && input.mode != Mode::RGB) {
        converted = convert(input, input.mode == Mode::One ? Mode::L : Mode::RGB);
        img = &converted;
    }
    jpeg_compress_struct cinfo{};
    ErrorMgr err;
    cinfo.err = &err.pub;
    setUpErrors(err);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    CompressGuard guard{&cinfo, &buffer};
    if (!compress(cinfo, err, *img, opt, &buffer, &size))
        throw std::runtime_error(std::string("cannot encode JPEG: ") + err.message);
    return std::string(reinterpret_cast<const char*>(buffer), size);
}

}  // namespace imaging
