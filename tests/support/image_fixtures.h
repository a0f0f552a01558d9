#pragma once

#include <cstdint>
#include <string>

namespace fftest {

// A valid PNG header that claims `width` x `height` pixels, followed by the data of a
// 1 x 1 image: tiny on disk, huge once decoded.
std::string pngClaimingSize(std::uint32_t width, std::uint32_t height);

// The 54-byte header of an uncompressed 24-bit BMP of the given size, with its pixels.
std::string bmpFile(int width, int height);

}  // namespace fftest
