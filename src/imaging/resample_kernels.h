#pragma once

#include <cstddef>
#include <cstdint>

// The inner loops of the resampler, compiled for every instruction set Highway knows
// and chosen at run time for the processor at hand.
namespace imaging::kernels {

// Coefficient rows handed to horizontalGrey are padded with zeros to this many taps
// (a multiple of the widest vector of 16-bit lanes), so a vector may read past the
// real taps.
constexpr int kTapPadding = 32;

// One output row along y: out[i] = the weighted sum of rows[t][i] * coef[t] over
// `taps` rows, rounded down by `shift` bits and clamped to 0..255. Exact (32-bit sums).
void verticalFromBytes(const std::uint8_t* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift,
                       std::uint8_t* out);
void verticalFromMid(const std::int16_t* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift,
                     std::uint8_t* out);

// One grey row along x: output x is the weighted sum of src[start[x] + t] * coef[x *
// stride + t] for t below `taps` (`stride` a multiple of kTapPadding, zero past the taps),
// rounded down by `shift` bits. `srcWidth` bounds the reads. To 16-bit values (not
// clamped) or to bytes (clamped).
void horizontalGreyToMid(const std::uint8_t* src, int srcWidth, const int* start, const std::int16_t* coef, int taps,
                         int stride, int outW, int shift, std::int16_t* out);
void horizontalGreyToBytes(const std::uint8_t* src, int srcWidth, const int* start, const std::int16_t* coef, int taps,
                           int stride, int outW, int shift, std::uint8_t* out);

}  // namespace imaging::kernels
