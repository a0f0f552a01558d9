#pragma once

#include <cstdint>

#include "imaging/image.h"

namespace fftest {

// A deterministic page that looks like a scanned comic page: paper grain, a white
// margin, panel frames, screentone areas, hatching, speech balloons with lines of
// text and a page number. `colour` tints panels (an RGB page); otherwise the page is
// 8-bit grey.
imaging::Image scanPage(int width, int height, std::uint32_t seed, bool colour);

}  // namespace fftest
