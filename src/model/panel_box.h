#pragma once

#include <array>

namespace model {

// A rectangle in pixels: left, top, right, bottom, right and bottom exclusive.
using PixelBox = std::array<int, 4>;

// A panel found on a page: where it is on the output page and where it lies in the source
// image, before any split, turn, crop or resize.
struct PanelRecord {
    PixelBox box{};
    PixelBox source_box{};
    bool operator==(const PanelRecord&) const = default;
};

}  // namespace model
