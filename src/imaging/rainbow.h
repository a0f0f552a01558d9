#pragma once

#include <array>
#include <complex>
#include <utility>
#include <vector>

#include "imaging/image.h"

namespace imaging {

// A real H x W plane of 32-bit floats, rows one after the other.
struct Plane {
    int height = 0;
    int width = 0;
    std::vector<float> values;
};

// The two-dimensional transform of a real plane: `rows` = H by `columns` = floor(W / 2) + 1
// complex values (non-negative frequencies only along the rows).
struct HalfSpectrum {
    int rows = 0;
    int columns = 0;
    std::vector<std::complex<float>> values;
};

// The attenuation the eraser always uses.
inline constexpr double freq_threshold = 0.3;      // cycles per pixel
inline constexpr double target_angle = 135;        // degrees; also 315, 225 and 45
inline constexpr double angle_tolerance = 10;      // half-width of each sector, degrees
inline constexpr double attenuation_factor = 0.1;  // selected coefficients keep a tenth

// Damps the diagonal high frequencies that colour e-ink screens show as rainbow moiré.
// Returns RGB when `is_color` and the page is RGB(A), else 8-bit grey.
Image erase_rainbow_artifacts(const Image& img, bool is_color);

HalfSpectrum fourier_transform_image(const Plane& plane);
// Scales, in place, the coefficients at least `threshold` cycles per pixel from the origin
// whose direction lies within `tolerance` degrees of one of the four diagonals.
void attenuate_diagonal_frequencies(HalfSpectrum& spectrum, double threshold = freq_threshold,
                                    double angle = target_angle, double tolerance = angle_tolerance,
                                    double factor = attenuation_factor);
// The plane of `original_shape` (H, W) back, clamped to 0..255; for a grey page
// (`is_color` false) also truncated to whole numbers, ready to become 8-bit pixels.
Plane inverse_fourier_transform_image(HalfSpectrum spectrum, bool is_color, std::pair<int, int> original_shape);

// ITU-R BT.601 analogue YUV (U up to 0.436, V up to 0.615) of one pixel, and back.
using Triple = std::array<double, 3>;
Triple rgb_to_yuv(const Triple& rgb);
Triple yuv_to_rgb(const Triple& yuv);

}  // namespace imaging
