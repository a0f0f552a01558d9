// Highway compiles this file once per target instruction set (foreach_target) and
// dispatches to the best one the processor supports.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/resample_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "imaging/resample_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace imaging::kernels {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

inline std::int32_t roundShift(std::int32_t v, int shift) { return (v + (1 << (shift - 1))) >> shift; }

template <class In>
void vertical(const In* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift, std::uint8_t* out) {
    const hn::ScalableTag<std::int32_t> d32;
    const hn::Rebind<In, decltype(d32)> dIn;
    const hn::Rebind<std::uint8_t, decltype(d32)> d8;
    const std::size_t N = hn::Lanes(d32);
    const auto half = hn::Set(d32, 1 << (shift - 1));
    std::size_t i = 0;
    // Two vectors per step keep two independent sums in flight.
    for (; i + 2 * N <= n; i += 2 * N) {
        auto a0 = half, a1 = half;
        for (int t = 0; t < taps; ++t) {
            const auto k = hn::Set(d32, coef[t]);
            const In* s = rows[t] + i;
            a0 = hn::Add(a0, hn::Mul(hn::PromoteTo(d32, hn::LoadU(dIn, s)), k));
            a1 = hn::Add(a1, hn::Mul(hn::PromoteTo(d32, hn::LoadU(dIn, s + N)), k));
        }
        hn::StoreU(hn::DemoteTo(d8, hn::ShiftRightSame(a0, shift)), d8, out + i);
        hn::StoreU(hn::DemoteTo(d8, hn::ShiftRightSame(a1, shift)), d8, out + i + N);
    }
    for (; i < n; ++i) {
        std::int32_t acc = 0;
        for (int t = 0; t < taps; ++t) acc += rows[t][i] * coef[t];
        out[i] = static_cast<std::uint8_t>(std::clamp(roundShift(acc, shift), 0, 255));
    }
}

void VerticalFromBytes(const std::uint8_t* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift,
                       std::uint8_t* out) {
    vertical(rows, coef, taps, n, shift, out);
}

void VerticalFromMid(const std::int16_t* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift,
                     std::uint8_t* out) {
    vertical(rows, coef, taps, n, shift, out);
}

// Each output is a dot product of a run of bytes with its coefficients: bytes widened
// to 16 bits, multiplied pairwise into 32-bit sums, then the lanes added up.
template <class Store>
void horizontalGrey(const std::uint8_t* src, int srcWidth, const int* start, const std::int16_t* coef, int taps,
                    int stride, int outW, int shift, Store store) {
    const hn::ScalableTag<std::int16_t> d16;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8;
    const hn::Repartition<std::int32_t, decltype(d16)> d32;
    const int L = static_cast<int>(hn::Lanes(d16));
    const int steps = (taps + L - 1) / L;
    const int span = steps * L;
    if (span > stride) {  // wider vectors than the padding allows: plain sums
        for (int x = 0; x < outW; ++x) {
            std::int32_t acc = 0;
            for (int t = 0; t < taps; ++t) acc += src[start[x] + t] * coef[static_cast<std::size_t>(x) * stride + t];
            store(x, roundShift(acc, shift));
        }
        return;
    }
    for (int x = 0; x < outW; ++x) {
        const std::uint8_t* s = src + start[x];
        const std::int16_t* c = coef + static_cast<std::size_t>(x) * stride;
        std::int32_t acc;
        if (start[x] + span <= srcWidth) {
            auto sum0 = hn::Zero(d32), sum1 = hn::Zero(d32);
            for (int k = 0; k < span; k += L) {
                const auto v = hn::BitCast(d16, hn::PromoteTo(hn::Rebind<std::uint16_t, decltype(d8)>(), hn::LoadU(d8, s + k)));
                sum0 = hn::ReorderWidenMulAccumulate(d32, v, hn::LoadU(d16, c + k), sum0, sum1);
            }
            acc = hn::GetLane(hn::SumOfLanes(d32, hn::Add(sum0, sum1)));
        } else {  // near the end of the row a vector would read past it
            acc = 0;
            for (int t = 0; t < taps; ++t) acc += s[t] * c[t];
        }
        store(x, roundShift(acc, shift));
    }
}

void HorizontalGreyToMid(const std::uint8_t* src, int srcWidth, const int* start, const std::int16_t* coef, int taps,
                         int stride, int outW, int shift, std::int16_t* out) {
    horizontalGrey(src, srcWidth, start, coef, taps, stride, outW, shift, [out](int x, std::int32_t v) {
        out[x] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
    });
}

void HorizontalGreyToBytes(const std::uint8_t* src, int srcWidth, const int* start, const std::int16_t* coef, int taps,
                           int stride, int outW, int shift, std::uint8_t* out) {
    horizontalGrey(src, srcWidth, start, coef, taps, stride, outW, shift,
                   [out](int x, std::int32_t v) { out[x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255)); });
}

}  // namespace HWY_NAMESPACE
}  // namespace imaging::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imaging::kernels {

HWY_EXPORT(VerticalFromBytes);
HWY_EXPORT(VerticalFromMid);
HWY_EXPORT(HorizontalGreyToMid);
HWY_EXPORT(HorizontalGreyToBytes);

void verticalFromBytes(const std::uint8_t* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift,
                       std::uint8_t* out) {
    HWY_DYNAMIC_DISPATCH(VerticalFromBytes)(rows, coef, taps, n, shift, out);
}

void verticalFromMid(const std::int16_t* const* rows, const std::int16_t* coef, int taps, std::size_t n, int shift,
                     std::uint8_t* out) {
    HWY_DYNAMIC_DISPATCH(VerticalFromMid)(rows, coef, taps, n, shift, out);
}

void horizontalGreyToMid(const std::uint8_t* src, int srcWidth, const int* start, const std::int16_t* coef, int taps,
                         int stride, int outW, int shift, std::int16_t* out) {
    HWY_DYNAMIC_DISPATCH(HorizontalGreyToMid)(src, srcWidth, start, coef, taps, stride, outW, shift, out);
}

void horizontalGreyToBytes(const std::uint8_t* src, int srcWidth, const int* start, const std::int16_t* coef, int taps,
                           int stride, int outW, int shift, std::uint8_t* out) {
    HWY_DYNAMIC_DISPATCH(HorizontalGreyToBytes)(src, srcWidth, start, coef, taps, stride, outW, shift, out);
}

}  // namespace imaging::kernels
#endif
