// AVIF through libavif, decode only (first image).
#include <memory>
#include <stdexcept>

#include <avif/avif.h>

#include "imaging/codec_internal.h"

namespace imaging {

namespace {

// Owns the decoder made by avifDecoderCreate and destroys it when the scope ends, so the decoder
// is freed on every throw in parse and decodeAvif as well as on return.
struct DecoderPtr {
    avifDecoder* d;
    ~DecoderPtr() { avifDecoderDestroy(d); }
};

void parse(DecoderPtr& dec, std::string_view bytes) {
    // A null decoder from avifDecoderCreate is reported as an allocation failure.
    if (!dec.d) throw std::bad_alloc();
    // With strict checks disabled, libavif accepts files that break its strict conformance rules
    // instead of refusing them.
    dec.d->strictFlags = AVIF_STRICT_DISABLED;
    avifResult r = avifDecoderSetIOMemory(dec.d, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Parsing reads only the container headers and gives the image size and alpha flag; no pixels
    // are decoded yet, which keeps probeAvif cheap.
    if (r == AVIF_RESULT_OK) r = avifDecoderParse(dec.d);
    if (r != AVIF_RESULT_OK) throw std::runtime_error(std::string("cannot read the AVIF header: ") + avifResultToString(r));
}

}  // namespace

namespace detail {

ImageInfo probeAvif(std::string_view bytes) {
    DecoderPtr dec{avifDecoderCreate()};
    parse(dec, bytes);
    const avifImage* im = dec.d->image;
    return ImageInfo{static_cast<int>(im->width), static_cast<int>(im->height), "AVIF", dec.d->alphaPresent ? Mode::RGBA : Mode::RGB};
}

Decoded decodeAvif(std::string_view bytes, const DecodeOptions& opt) {
    DecoderPtr dec{avifDecoderCreate()};
    parse(dec, bytes);
    checkPixelLimit(dec.d->image->width, dec.d->image->height);
    {
        // The YUV planes libavif decodes into: up to four planes of up to two bytes.
        const std::uint64_t pixels = std::uint64_t(dec.d->image->width) * dec.d->image->height;
        // The decoded buffer is 3 or 4 bytes a pixel for the RGB or RGBA result; for example, 1000
        // x 1000 with alpha gives 4,000,000 decoded bytes and 8,000,000 scratch bytes.
        checkWorkingMemory(pixels, Mode::RGB, pixels * (dec.d->alphaPresent ? 4 : 3), pixels * 8, opt);
    }
    avifResult r = avifDecoderNextImage(dec.d);
    if (r != AVIF_RESULT_OK) throw std::runtime_error(std::string("cannot decode the AVIF data: ") + avifResultToString(r));
    const avifImage* im = dec.d->image;
    // Alpha is taken from the decoded image rather than from the header flag, so the Image mode
    // matches the layout that avifImageYUVToRGB writes.
    const bool alpha = im->alphaPlane != nullptr;
    Decoded d;
    d.format = "AVIF";
    d.image = Image(static_cast<int>(im->width), static_cast<int>(im->height), alpha ? Mode::RGBA : Mode::RGB);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, im);
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    // Eight bits a channel are asked for, so deeper sources are scaled down during the conversion.
    rgb.depth = 8;
    rgb.pixels = d.image.data.data();
    // The conversion writes straight into the Image buffer, and rowBytes follows its stride so
    // that any row padding is respected.
    rgb.rowBytes = static_cast<uint32_t>(d.image.stride());
    r = avifImageYUVToRGB(im, &rgb);
    if (r != AVIF_RESULT_OK) throw std::runtime_error(std::string("cannot decode the AVIF data: ") + avifResultToString(r));
    return d;
}

}  // namespace detail

}  // namespace imaging
