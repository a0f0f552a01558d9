// Highway compiles this file once per target instruction set (foreach_target) and
// dispatches to the best one the processor supports.
#undef HWY_TARGET_INCLUDE
// foreach_target.h re-includes the file named here once for each target, so this must be this
// file's own include path.
#define HWY_TARGET_INCLUDE "imaging/resample_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "imaging/resample_kernels.h"

// Everything between this and HWY_AFTER_NAMESPACE is compiled with the current target's
// attributes, so the per-target kernels must stay inside the pair.
HWY_BEFORE_NAMESPACE();
namespace imaging::kernels {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Adding half before shifting rounds to nearest, with halves going up: 24576 (1.5 at 14 bits) with
// shift 14 gives (24576 + 8192) >> 14 = 2. shift must be at least 1.
inline std::int32_t roundShift(std::int32_t v, int shift) { return (v + (1 << (shift - 1))) >> shift; }

// The store callback gets either a vector of 32-bit sums or one int32 from the scalar tail.
// Callers tell the two apart by the argument's type.
template <class Sum>
void vertical(const std::uint8_t* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift, Sum store) {
    const hn::ScalableTag<std::int32_t> d32;
    const hn::Rebind<std::uint8_t, decltype(d32)> d8;
    const std::size_t N = hn::Lanes(d32);
    // Starting the vector sums at half and then shifting gives the same rounding as roundShift in
    // the tail, so both paths agree bit for bit.
    const auto half = hn::Set(d32, 1 << (shift - 1));
    std::size_t i = 0;
    // Two vectors per step keep two independent sums in flight.
    for (; i + 2 * N <= n; i += 2 * N) {
        auto a0 = half, a1 = half;
        for (int t = 0; t < taps; ++t) {
            const auto k = hn::Set(d32, coef[t]);
            const std::uint8_t* s = rows[t] + i;
            // d8 has as many lanes as d32, so each load reads N bytes of one row and widens them
            // to 32-bit lanes.
            a0 = hn::Add(a0, hn::Mul(hn::PromoteTo(d32, hn::LoadU(d8, s)), k));
            a1 = hn::Add(a1, hn::Mul(hn::PromoteTo(d32, hn::LoadU(d8, s + N)), k));
        }
        store(i, hn::ShiftRightSame(a0, shift));
        store(i + N, hn::ShiftRightSame(a1, shift));
    }
    // This covers the last n mod 2N values, and all of them when n < 2N.
    for (; i < n; ++i) {
        std::int32_t acc = 0;
        for (int t = 0; t < taps; ++t) acc += rows[t][i] * coef[t];
        store(i, roundShift(acc, shift));
    }
}

void VerticalToBytes(const std::uint8_t* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift,
                     std::uint8_t* out) {
    const hn::ScalableTag<std::int32_t> d32;
    const hn::Rebind<std::uint8_t, decltype(d32)> d8;
    vertical(rows, coef, taps, n, shift, [&](std::size_t i, auto v) {
        if constexpr (std::is_same_v<decltype(v), std::int32_t>) {
            // Scalar sums are clamped to a byte here, and DemoteTo saturates vectors to the same
            // 0..255.
            out[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        } else {
            hn::StoreU(hn::DemoteTo(d8, v), d8, out + i);
        }
    });
}

void VerticalToMid(const std::uint8_t* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift,
                   std::int16_t* out) {
    const hn::ScalableTag<std::int32_t> d32;
    const hn::Rebind<std::int16_t, decltype(d32)> d16;
    vertical(rows, coef, taps, n, shift, [&](std::size_t i, auto v) {
        if constexpr (std::is_same_v<decltype(v), std::int32_t>) {
            // The 16-bit intermediate is clamped to the int16 range only, keeping values below 0
            // and above 255 for the second pass. DemoteTo saturates vectors alike.
            out[i] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
        } else {
            hn::StoreU(hn::DemoteTo(d16, v), d16, out + i);
        }
    });
}

// Each output is a dot product of a run of samples with its coefficients: samples
// (bytes widened) as 16-bit lanes multiplied pairwise into 32-bit sums, then the lanes
// added up.
template <class In>
std::int32_t dot(const In* s, const std::int16_t* c, int span) {
    const hn::ScalableTag<std::int16_t> d16;
    const hn::Repartition<std::int32_t, decltype(d16)> d32;
    const int L = static_cast<int>(hn::Lanes(d16));
    auto sum0 = hn::Zero(d32), sum1 = hn::Zero(d32);
    for (int k = 0; k < span; k += L) {
        hn::Vec<decltype(d16)> v;
        if constexpr (std::is_same_v<In, std::uint8_t>) {
            const hn::Rebind<std::uint8_t, decltype(d16)> d8;
            // Bytes widen to unsigned 16 bits and are reinterpreted as signed. Values 0..255 are
            // the same in both, and L bytes fill L lanes.
            v = hn::BitCast(d16, hn::PromoteTo(hn::Rebind<std::uint16_t, decltype(d8)>(), hn::LoadU(d8, s + k)));
        } else {
            v = hn::LoadU(d16, s + k);
        }
        // The lane order of the widened products is unspecified, but only the total of sum0 and
        // sum1 is used.
        sum0 = hn::ReorderWidenMulAccumulate(d32, v, hn::LoadU(d16, c + k), sum0, sum1);
    }
    return hn::GetLane(hn::SumOfLanes(d32, hn::Add(sum0, sum1)));
}

template <class In>
void horizontalGrey(const In* src, int srcWidth, const int* start, const std::int16_t* coef, int taps, int stride,
                    int outW, int shift, std::uint8_t* out) {
    const int L = static_cast<int>(hn::Lanes(hn::ScalableTag<std::int16_t>()));
    // span is taps rounded up to whole vectors: 13 taps with L = 16 gives 16.
    const int span = (taps + L - 1) / L * L;
    for (int x = 0; x < outW; ++x) {
        const In* s = src + start[x];
        const std::int16_t* c = coef + static_cast<std::size_t>(x) * stride;
        std::int32_t acc = 0;
        // The dot product reads span samples and span coefficients. span <= stride keeps the
        // coefficient reads in the zero padding. The width test keeps the sample reads in the row:
        // with start 90 and span 16 on a 100-sample row, 106 > 100, so the scalar loop is used.
        if (span <= stride && start[x] + span <= srcWidth) {
            acc = dot(s, c, span);
        } else {  // a vector would read past the row or the padding
            for (int t = 0; t < taps; ++t) acc += s[t] * c[t];
        }
        out[x] = static_cast<std::uint8_t>(std::clamp(roundShift(acc, shift), 0, 255));
    }
}

void HorizontalGreyFromBytes(const std::uint8_t* src, int srcWidth, const int* start, const std::int16_t* coef, int taps,
                             int stride, int outW, int shift, std::uint8_t* out) {
    horizontalGrey(src, srcWidth, start, coef, taps, stride, outW, shift, out);
}

// With this bound the width test passes for any start[x] + span up to INT_MAX - kTapPadding. Only
// span <= stride can then send an output to the scalar loop.
void HorizontalGreyFromMid(const std::int16_t* src, const int* start, const std::int16_t* coef, int taps, int stride,
                           int outW, int shift, std::uint8_t* out) {
    // The row is followed by kTapPadding readable values: no output reads past them.
    horizontalGrey(src, std::numeric_limits<int>::max() - kTapPadding, start, coef, taps, stride, outW, shift, out);
}

}  // namespace HWY_NAMESPACE
}  // namespace imaging::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imaging::kernels {

// HWY_EXPORT builds a table of each target's compiled version, and HWY_DYNAMIC_DISPATCH below
// picks the entry for the running processor.
HWY_EXPORT(VerticalToBytes);
HWY_EXPORT(VerticalToMid);
HWY_EXPORT(HorizontalGreyFromBytes);
HWY_EXPORT(HorizontalGreyFromMid);

// Plain functions declared in the header, so callers need no Highway headers or macros.
void verticalToBytes(const std::uint8_t* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift,
                     std::uint8_t* out) {
    HWY_DYNAMIC_DISPATCH(VerticalToBytes)(rows, coef, taps, n, shift, out);
}

void verticalToMid(const std::uint8_t* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift,
                   std::int16_t* out) {
    HWY_DYNAMIC_DISPATCH(VerticalToMid)(rows, coef, taps, n, shift, out);
}

void horizontalGreyFromBytes(const std::uint8_t* src, int srcWidth, const int* start, const std::int16_t* coef, int taps,
                             int stride, int outW, int shift, std::uint8_t* out) {
    HWY_DYNAMIC_DISPATCH(HorizontalGreyFromBytes)(src, srcWidth, start, coef, taps, stride, outW, shift, out);
}

void horizontalGreyFromMid(const std::int16_t* src, const int* start, const std::int16_t* coef, int taps, int stride,
                           int outW, int shift, std::uint8_t* out) {
    HWY_DYNAMIC_DISPATCH(HorizontalGreyFromMid)(src, start, coef, taps, stride, outW, shift, out);
}

}  // namespace imaging::kernels
#endif
