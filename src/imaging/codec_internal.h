#pragma once

// Shared pieces of the codec family; not part of the public API.

#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/codec.h"

namespace imaging::detail {

// Throws DecompressionBombError when width x height is past twice the warning limit.
// Called by every decoder as soon as it knows the size, before allocating pixels.
void checkPixelLimit(std::uint64_t width, std::uint64_t height);

Decoded decodeJpeg(std::string_view bytes, const DecodeOptions& opt);
Decoded decodePng(std::string_view bytes);
Decoded decodeGif(std::string_view bytes);
Decoded decodeWebp(std::string_view bytes);
Decoded decodeJp2(std::string_view bytes);
Decoded decodeAvif(std::string_view bytes);
Decoded decodeBmp(std::string_view bytes);

ImageInfo probeJpeg(std::string_view bytes);
ImageInfo probePng(std::string_view bytes);
ImageInfo probeGif(std::string_view bytes);
ImageInfo probeWebp(std::string_view bytes);
ImageInfo probeJp2(std::string_view bytes);
ImageInfo probeAvif(std::string_view bytes);
ImageInfo probeBmp(std::string_view bytes);

}  // namespace imaging::detail
