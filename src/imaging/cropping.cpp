#include "imaging/cropping.h"

namespace page_number_crop_alg {

// Placeholders until the cropping algorithms land: nothing is ever cropped.
double threshold_from_power(double power) { return 240 - power * 64; }
std::optional<pix::Box> get_bbox_crop_margin(const pix::Image&, double, const std::string&) { return std::nullopt; }
std::optional<pix::Box> get_bbox_crop_margin_page_number(const pix::Image&, double, const std::string&) {
    return std::nullopt;
}
pix::Image crop_empty_inter_panel(const pix::Image& img, const std::string&, double, const std::string&) { return img; }
CropBox limitToTenPercent(const pix::Box& b, int, int) { return {double(b.left), double(b.top), double(b.right), double(b.bottom)}; }
pix::Image maybeCrop(const pix::Image& img, CropBox, int, double) { return img; }

}  // namespace page_number_crop_alg
