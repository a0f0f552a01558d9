#pragma once

#include <cstddef>
#include <cstdint>

// The inner loops of the resampler, compiled for every instruction set Highway knows
// and chosen at run time for the processor at hand. Sums are exact (32 bits); `shift`
// is the number of fraction bits rounded away at the end.
namespace imaging::kernels {

// Coefficient rows handed to the row kernels are padded with zeros to a multiple of
// this many taps (the widest vector of 16-bit lanes), so a vector may read past the
// real taps.
constexpr int kTapPadding = 32;

// One output row along y: out[i] = the weighted sum of rows[t][i] * coef[t] over `taps`
// rows, rounded; to bytes (clamped to 0..255) or to 16-bit intermediate values (not
// clamped to 0..255).
void verticalToBytes(const std::uint8_t* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift,
                     std::uint8_t* out);
void verticalToMid(const std::uint8_t* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift,
                   std::int16_t* out);

// One grey row along x: output x is the weighted sum of src[start[x] + t] * coef[x *
// stride + t] for t below `taps` (`stride` a multiple of kTapPadding, zero past the
// taps), rounded and clamped to 0..255. From bytes, `srcWidth` bounds the reads; from
// intermediate values the row must be followed by kTapPadding readable values.
void horizontalGreyFromBytes(const std::uint8_t* src, int srcWidth, const int* start, const std::int16_t* coef, int taps,
                             int stride, int outW, int shift, std::uint8_t* out);
void horizontalGreyFromMid(const std::int16_t* src, const int* start, const std::int16_t* coef, int taps, int stride,
                           int outW, int shift, std::uint8_t* out);

}  // namespace imaging::kernels
