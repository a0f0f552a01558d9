#pragma once

#include <optional>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "imaging/ops.h"

namespace page_number_crop_alg {

// A crop box in page pixels that may fall between pixels (right, bottom exclusive).
struct CropBox {
    double left = 0, top = 0, right = 0, bottom = 0;
};

double threshold_from_power(double power);

// The content box of a page, or absent when it has no ink.
std::optional<pix::Box> get_bbox_crop_margin(const pix::Image& img, double power, const std::string& background_color);
// The content box without a lone page number at the bottom, or absent.
std::optional<pix::Box> get_bbox_crop_margin_page_number(const pix::Image& img, double power,
                                                         const std::string& background_color);
// The page without its empty interior bands; direction "horizontal", "vertical" or "both".
pix::Image crop_empty_inter_panel(const pix::Image& img, const std::string& direction, double keep = 0.04,
                                  const std::string& background_color = "white");

// The steps that turn a found box into a crop of the page: the 10 % side limit
// (limitToTenPercent), then maybeCrop's preservemargin and minimum-area rule.
CropBox limitToTenPercent(const pix::Box& box, int width, int height);
// Returns the cropped page, or the page unchanged when the kept area is below `minimum`.
pix::Image maybeCrop(const pix::Image& img, CropBox box, int preservemargin, double minimum);

}  // namespace page_number_crop_alg
