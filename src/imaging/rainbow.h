#pragma once

#include "imaging/image.h"

namespace rainbow_artifacts {

// Damps the diagonal high frequencies that colour e-ink screens show as rainbow moiré.
// Returns RGB when `is_color` and the page is RGB(A), else 8-bit grey.
pix::Image erase_rainbow_artifacts(const pix::Image& img, bool is_color);

}  // namespace rainbow_artifacts
