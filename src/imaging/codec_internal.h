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

// Throws NotEnoughMemoryError when a decode and the work that follows it would need more
// memory than the machine can give now: `pixels` decoded into `decodedBytes`, plus the
// decoder's own `scratchBytes`, plus the caller's copies (opt.workingCopies images in
// the working format: one byte a pixel for grey modes, three otherwise). Called after
// checkPixelLimit, with what the header claims, before anything is allocated.
void checkWorkingMemory(std::uint64_t pixels, Mode mode, std::uint64_t decodedBytes, std::uint64_t scratchBytes,
                        const DecodeOptions& opt);

Decoded decodeJpeg(std::string_view bytes, const DecodeOptions& opt);
Decoded decodePng(std::string_view bytes, const DecodeOptions& opt);
Decoded decodeGif(std::string_view bytes, const DecodeOptions& opt);
Decoded decodeWebp(std::string_view bytes, const DecodeOptions& opt);
Decoded decodeJp2(std::string_view bytes, const DecodeOptions& opt);
Decoded decodeAvif(std::string_view bytes, const DecodeOptions& opt);
Decoded decodeBmp(std::string_view bytes, const DecodeOptions& opt);

ImageInfo probeJpeg(std::string_view bytes);
ImageInfo probePng(std::string_view bytes);
ImageInfo probeGif(std::string_view bytes);
ImageInfo probeWebp(std::string_view bytes);
ImageInfo probeJp2(std::string_view bytes);
ImageInfo probeAvif(std::string_view bytes);
ImageInfo probeBmp(std::string_view bytes);

}  // namespace imaging::detail
