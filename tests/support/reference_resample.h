#pragma once

#include "imaging/image.h"
#include "imaging/ops.h"

namespace fftest {

// An independent reference for the resampler: the same kernels evaluated in double
// precision over the region of a grey image, rows first, with no rounding or clamping
// between the two passes; only the final values are rounded and clamped to 0..255.
imaging::Image referenceResize(const imaging::Image& grey, int width, int height, imaging::Filter filter,
                               const imaging::Region& region);
imaging::Image referenceResize(const imaging::Image& grey, int width, int height, imaging::Filter filter);

// The reference of imaging::fit(): the central crop to the box's ratio, then the resize.
imaging::Image referenceFit(const imaging::Image& grey, int width, int height, imaging::Filter filter);

// The largest difference between two images of the same size and mode.
int maxDifference(const imaging::Image& a, const imaging::Image& b);

}  // namespace fftest
