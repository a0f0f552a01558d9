#pragma once

#include <cstddef>
#include <cstdint>

// Per-pixel loops of the conversions and statistics, compiled for every instruction
// set Highway knows and chosen at run time for the processor at hand.
namespace imaging::kernels {

// BT.601 luma of n pixels of `channels` (3 or 4) interleaved samples, 16-bit fixed
// point, rounded.
void rgbToGrey(const std::uint8_t* src, int channels, std::size_t n, std::uint8_t* out);

// Full-range JPEG/JFIF Cb and Cr of n pixels of `channels` (3 or 4) samples.
void rgbToChroma(const std::uint8_t* src, int channels, std::size_t n, std::uint8_t* cb, std::uint8_t* cr);

// The smallest and largest of n bytes (255 and 0 for none).
void minMax(const std::uint8_t* src, std::size_t n, std::uint8_t* lo, std::uint8_t* hi);

}  // namespace imaging::kernels
