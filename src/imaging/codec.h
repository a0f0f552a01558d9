#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "imaging/image.h"

namespace imaging {

// Pixel limits of the decoders, process-wide. Above `warnPixels` a decode is allowed;
// above twice that count an image is refused with DecompressionBombError before its
// pixels are allocated.
void setMaxImagePixels(std::uint64_t warnPixels);  // default 715827882
std::uint64_t maxImagePixels();

// What an encoded image says about itself without decoding its pixels.
struct ImageInfo {
    int width = 0;
    int height = 0;
    std::string format;  // "JPEG", "PNG", "GIF", "WEBP", "JPEG2000", "AVIF", "BMP", ... ; empty if unknown
    Mode mode = Mode::RGB;  // the mode a decode would return
};

// Reads the header only. Throws std::runtime_error for data that is not a known image.
ImageInfo probe(std::string_view bytes);
ImageInfo probeFile(const std::filesystem::path& path);

struct Decoded {
    Image image;
    std::string format;
    // The size the image has at full scale; differs from the image's own size only
    // when a reduced JPEG scale was asked for and used.
    int fullWidth = 0;
    int fullHeight = 0;
    // The data ended before the last row (a cut-off JPEG): the rows past it are the
    // decoder's grey filler, not the picture.
    bool truncated = false;
};

struct DecodeOptions {
    // JPEG only: decode at 1/scaleDenom of the full size with a reduced DCT (1, 2, 4
    // or 8). The result is ceil(width / scaleDenom) x ceil(height / scaleDenom).
    // Other formats ignore it and decode at full size.
    int jpegScaleDenom = 1;
    // The copies of the decoded image its caller will hold while it works on it, counted
    // as images in the working format (one byte a pixel for a grey image, three for any
    // other). The decode is refused with NotEnoughMemoryError before it allocates when
    // the decoded pixels, the decoder's own buffers and these copies together are more
    // than platform::availableMemoryBytes().
    double workingCopies = 0;
    // The verb that refusal names ("... of memory to convert").
    std::string purpose = "convert";
};

// Decodes JPEG, PNG (every bit depth, palette, grey, alpha), GIF (first frame), WebP,
// JPEG 2000, AVIF and uncompressed BMP. Truncated data decodes as far as it goes. Throws
// std::runtime_error for undecodable data, DecompressionBombError past the limit and
// NotEnoughMemoryError when the work would not fit in memory.
// A one-channel JPEG decodes straight to L; colour JPEG, WebP, AVIF give RGB/RGBA.
Decoded decode(std::string_view bytes, const DecodeOptions& opt = {});
// A file larger than kMapFilesFrom bytes is mapped rather than read into memory.
Decoded decodeFile(const std::filesystem::path& path, const DecodeOptions& opt = {});
constexpr std::uintmax_t kMapFilesFrom = 64ull << 20;

// The size a JPEG of width x height decodes to at 1/scaleDenom.
std::pair<int, int> jpegScaledSize(int width, int height, int scaleDenom);

struct JpegOptions {
    int quality = 85;
    bool optimize = true;  // optimised Huffman tables
};
// L gives a one-channel JPEG; RGB a colour JPEG with 4:2:0 chroma subsampling.
std::string encodeJpeg(const Image& img, const JpegOptions& opt = {});

struct PngOptions {
    bool optimize = true;  // maximum compression
};
// P is written at the smallest bit depth that holds its palette (1, 2, 4 or 8);
// L as 8-bit grey; LA, RGB, RGBA as themselves; One as 1-bit grey.
std::string encodePng(const Image& img, const PngOptions& opt = {});

// GIF with unused palette entries dropped, not interlaced.
std::string encodeGif(const Image& img);

struct WebpOptions {
    bool lossless = false;
    float quality = 85;  // for lossless: compression effort
};
std::string encodeWebp(const Image& img, const WebpOptions& opt = {});

}  // namespace imaging
