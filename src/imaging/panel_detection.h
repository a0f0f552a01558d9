#pragma once

#include <vector>

#include "imaging/image.h"
#include "imaging/ops.h"

// Finding the panels of a comic page: the rectangles of art separated by gutters (the
// page's background showing between panels), framed or not, on light or dark pages.
namespace imaging {

// What the finder learnt about a page besides its panels; the tests read it.
struct PanelAnalysis {
    std::vector<Box> panels;  // in page pixels, in no particular order
    int background = 255;     // the grey level of the page's ground (gutters, margins)
    int threshold = 0;        // how far from it a (smoothed) pixel must be to count as art
    int factor = 1;           // the page was analysed at 1 / factor of its size
};

// The panels of `page` (any mode), unordered. A page too small to hold panels, or one
// whose art is not divided by gutters, gives one panel or none.
PanelAnalysis findPanels(const Image& page);

// The panels of `page` in reading order (see readingOrder in panel_order.h).
std::vector<Box> detectPanels(const Image& page, bool rightToLeft);

}  // namespace imaging
