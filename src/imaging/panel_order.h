#pragma once

#include <cstddef>
#include <vector>

#include "imaging/ops.h"

namespace imaging {

// The reading order of panels on a page of pageWidth x pageHeight: rows from top to
// bottom, each row from left to right, or from right to left for manga. Returns the
// indices of `boxes` in that order. How panels that span several rows are placed, and how
// a double page is read, is decided in panel_order.cpp.
std::vector<std::size_t> readingOrder(const std::vector<Box>& boxes, int pageWidth, int pageHeight,
                                      bool rightToLeft);

}  // namespace imaging
