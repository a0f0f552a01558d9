#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace fftest {

// A valid PNG header that claims `width` x `height` pixels, followed by the data of a
// 1 x 1 image: tiny on disk, huge once decoded.
std::string pngClaimingSize(std::uint32_t width, std::uint32_t height);

// The 54-byte header of an uncompressed 24-bit BMP of the given size, with its pixels.
std::string bmpFile(int width, int height);

// The PNG file `png` made `padding` bytes larger by a private ancillary chunk of zeros
// after its header, a chunk every reader skips: a valid file of any size.
std::string paddedPng(const std::string& png, std::uint32_t padding);
// The same written to `path` with the padding left as a hole of a sparse file, so that
// even a file of hundreds of megabytes costs almost no disk and no time to write.
void writeSparsePaddedPng(const std::filesystem::path& path, const std::string& png, std::uint32_t padding);

}  // namespace fftest
