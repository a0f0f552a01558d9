// Highway compiles this file once per target instruction set (foreach_target) and
// dispatches to the best one the processor supports. The loops are written so that
// the compiler vectorises them for each target; the minimum and maximum use Highway's
// own vectors.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/ops_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "imaging/ops_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace imaging::kernels {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

inline std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

template <int CH>
void greyOf(const std::uint8_t* HWY_RESTRICT s, std::size_t n, std::uint8_t* HWY_RESTRICT o) {
    for (std::size_t i = 0; i < n; ++i)
        o[i] = static_cast<std::uint8_t>((s[CH * i] * 19595 + s[CH * i + 1] * 38470 + s[CH * i + 2] * 7471 + 0x8000) >> 16);
}

void RgbToGrey(const std::uint8_t* src, int channels, std::size_t n, std::uint8_t* out) {
    if (channels == 4) {
        greyOf<4>(src, n, out);
    } else {
        greyOf<3>(src, n, out);
    }
}

template <int CH>
void chromaOf(const std::uint8_t* HWY_RESTRICT s, std::size_t n, std::uint8_t* HWY_RESTRICT cb,
              std::uint8_t* HWY_RESTRICT cr) {
    constexpr int kHalf = 0x8000, kOffset = 128 << 16;
    for (std::size_t i = 0; i < n; ++i) {
        const int r = s[CH * i], g = s[CH * i + 1], b = s[CH * i + 2];
        cb[i] = clampByte((-11059 * r - 21709 * g + 32768 * b + kOffset + kHalf) >> 16);
        cr[i] = clampByte((32768 * r - 27439 * g - 5329 * b + kOffset + kHalf) >> 16);
    }
}

void RgbToChroma(const std::uint8_t* src, int channels, std::size_t n, std::uint8_t* cb, std::uint8_t* cr) {
    if (channels == 4) {
        chromaOf<4>(src, n, cb, cr);
    } else {
        chromaOf<3>(src, n, cb, cr);
    }
}

void MinMax(const std::uint8_t* src, std::size_t n, std::uint8_t* lo, std::uint8_t* hi) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t N = hn::Lanes(d);
    auto vlo = hn::Set(d, 255), vhi = hn::Zero(d);
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto v = hn::LoadU(d, src + i);
        vlo = hn::Min(vlo, v);
        vhi = hn::Max(vhi, v);
    }
    // Lane reductions of bytes are not offered on every target: the lanes go through
    // memory (the widest vectors hold 256 bytes).
    std::uint8_t lanesLo[256], lanesHi[256];
    hn::StoreU(vlo, d, lanesLo);
    hn::StoreU(vhi, d, lanesHi);
    std::uint8_t l = 255, h = 0;
    for (std::size_t k = 0; k < N; ++k) {
        l = lanesLo[k] < l ? lanesLo[k] : l;
        h = lanesHi[k] > h ? lanesHi[k] : h;
    }
    for (; i < n; ++i) {
        l = src[i] < l ? src[i] : l;
        h = src[i] > h ? src[i] : h;
    }
    *lo = l;
    *hi = h;
}

}  // namespace HWY_NAMESPACE
}  // namespace imaging::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imaging::kernels {

HWY_EXPORT(RgbToGrey);
HWY_EXPORT(RgbToChroma);
HWY_EXPORT(MinMax);

void rgbToGrey(const std::uint8_t* src, int channels, std::size_t n, std::uint8_t* out) {
    HWY_DYNAMIC_DISPATCH(RgbToGrey)(src, channels, n, out);
}

void rgbToChroma(const std::uint8_t* src, int channels, std::size_t n, std::uint8_t* cb, std::uint8_t* cr) {
    HWY_DYNAMIC_DISPATCH(RgbToChroma)(src, channels, n, cb, cr);
}

void minMax(const std::uint8_t* src, std::size_t n, std::uint8_t* lo, std::uint8_t* hi) {
    HWY_DYNAMIC_DISPATCH(MinMax)(src, n, lo, hi);
}

}  // namespace imaging::kernels
#endif
