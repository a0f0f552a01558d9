// WebP through libwebp: lossy and lossless encoding; decoding through the
// incremental decoder so that a truncated file keeps the rows it holds.
#include <memory>
#include <stdexcept>

#include <webp/decode.h>
#include <webp/encode.h>

#include "imaging/codec_internal.h"
#include "imaging/ops.h"

namespace imaging {

namespace detail {

// Reads only the bitstream header, so no pixels are decoded; any status other than OK throws, and
// the mode is RGBA exactly when the header reports alpha.
ImageInfo probeWebp(std::string_view bytes) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &f) != VP8_STATUS_OK)
        throw std::runtime_error("cannot read the WebP header");
    return ImageInfo{f.width, f.height, "WEBP", f.has_alpha ? Mode::RGBA : Mode::RGB};
}

Decoded decodeWebp(std::string_view bytes, const DecodeOptions& opt) {
    auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(data, bytes.size(), &f) != VP8_STATUS_OK) throw std::runtime_error("cannot read the WebP header");
    checkPixelLimit(static_cast<std::uint64_t>(f.width), static_cast<std::uint64_t>(f.height));
    {
        const std::uint64_t pixels = std::uint64_t(f.width) * std::uint64_t(f.height);
        // The lossless decoder keeps its own ARGB copy of the picture.
        checkWorkingMemory(pixels, Mode::RGB, pixels * (f.has_alpha ? 4 : 3), f.format == 2 ? pixels * 4 : pixels * 3 / 2, opt);
    }
    Decoded d;
    d.format = "WEBP";
    d.image = Image(f.width, f.height, f.has_alpha ? Mode::RGBA : Mode::RGB);
    WEBP_CSP_MODE csp = f.has_alpha ? MODE_RGBA : MODE_RGB;
    // The incremental decoder writes rows straight into d.image at its stride; the unique_ptr
    // deletes the decoder on every exit path, throws included.
    std::unique_ptr<WebPIDecoder, void (*)(WebPIDecoder*)> idec(
        WebPINewRGB(csp, d.image.data.data(), d.image.data.size(), static_cast<int>(d.image.stride())), WebPIDelete);
    if (!idec) throw std::bad_alloc();
    // The whole input goes in one update: SUSPENDED means the data ran out before the last row,
    // and the rows already written stay in the image.
    VP8StatusCode st = WebPIUpdate(idec.get(), data, bytes.size());
    if (st != VP8_STATUS_OK && st != VP8_STATUS_SUSPENDED) throw std::runtime_error("cannot decode the WebP data");
    int lastY = 0;
    // lastY receives the number of rows output so far; a suspended decode with none is a failure
    // rather than a truncated picture.
    WebPIDecGetRGB(idec.get(), &lastY, nullptr, nullptr, nullptr);
    if (st == VP8_STATUS_SUSPENDED && lastY <= 0) throw std::runtime_error("the WebP data ends before the first row");
    return d;
}

}  // namespace detail

std::string encodeWebp(const Image& input, const WebpOptions& opt) {
    if (input.empty()) throw std::runtime_error("cannot write an empty image as WebP");
    // LA and RGBA keep their alpha as RGBA; every other mode goes through toRgb.
    const bool alpha = input.mode == Mode::RGBA || input.mode == Mode::LA;
    Image img = alpha ? convert(input, Mode::RGBA) : toRgb(input);
    WebPConfig config;
    if (!WebPConfigInit(&config)) throw std::runtime_error("cannot set up the WebP encoder");
    config.lossless = opt.lossless ? 1 : 0;
    config.quality = opt.quality;
    WebPPicture pic;
    if (!WebPPictureInit(&pic)) throw std::runtime_error("cannot set up the WebP encoder");
    // Chooses ARGB storage for lossless and YUV otherwise; the import calls below fill whichever
    // one this selects, so it must be set before them.
    pic.use_argb = opt.lossless ? 1 : 0;
    pic.width = img.width;
    pic.height = img.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    // Frees the picture and the writer's buffer on every exit, throws included; the return copies
    // writer.mem into a string before this runs.
    struct Cleanup {
        WebPPicture* pic;
        WebPMemoryWriter* writer;
        ~Cleanup() {
            WebPPictureFree(pic);
            WebPMemoryWriterClear(writer);
        }
    } cleanup{&pic, &writer};
    const int stride = static_cast<int>(img.stride());
    int ok = alpha ? WebPPictureImportRGBA(&pic, img.data.data(), stride) : WebPPictureImportRGB(&pic, img.data.data(), stride);
    if (!ok) throw std::bad_alloc();
    if (!WebPEncode(&config, &pic)) throw std::runtime_error("cannot encode WebP (error " + std::to_string(pic.error_code) + ")");
    return std::string(reinterpret_cast<const char*>(writer.mem), writer.size);
}

}  // namespace imaging
