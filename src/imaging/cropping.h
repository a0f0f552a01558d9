#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image.h"
#include "imaging/ops.h"

namespace imaging {

// A crop box in page pixels that may fall between pixels (right, bottom exclusive).
struct CropBox {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// An ink run box of the page-number search: first and last column, first and last row,
// all inclusive, in window coordinates.
struct RunBox {
    int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    bool operator==(const RunBox&) const = default;
};

// A group of close values: first and last, both inclusive.
using Group = std::pair<int, int>;

// The automatic-contrast table: trims `cutoffPercent` % of the pixels from each end of a
// grey histogram, then maps the lowest remaining value to 0 and the highest to 255
// (identity when they are equal).
Lut contrastStretchLut(Histogram hist, double cutoffPercent);

// The darkness at or below which a (contrast-stretched, blurred) pixel counts as ink.
double threshold_from_power(double power);

// Groups an ascending list into runs whose neighbours are at most `max_dist_tolerated` apart.
std::vector<Group> group_close_values(const std::vector<int>& values, double max_dist_tolerated);

// Whether two run boxes touch or lie within (dx, dy) of each other.
bool box_intersect(const RunBox& b1, const RunBox& b2, std::pair<double, double> max_dist);
// Repeatedly replaces a box and every box near it by their union until no two are near.
std::vector<RunBox> merge_boxes(std::vector<RunBox> boxes, std::pair<double, double> max_dist_tolerated);

// The analysis images of a page: the grey page after inversion (dark backgrounds),
// 1 % auto-contrast and the 3x3 box blur, and its thresholded ink mask (255 ink, 0 ground).
struct InkMask {
    Image grey;
    Image mask;
    double threshold = 0;
};
InkMask ink_mask(const Image& img, double power, const std::string& background_color);

// Clears sparse ink (dust) from the outer 2 % bands of an ink mask, in place.
void ignore_pixels_near_edge(Image& mask);

// The content box of a page, or absent when it has no ink.
std::optional<Box> get_bbox_crop_margin(const Image& img, double power, const std::string& background_color);
// The content box without a lone page number at the bottom, or absent.
std::optional<Box> get_bbox_crop_margin_page_number(const Image& img, double power,
                                                    const std::string& background_color);

// Indices of the rows (horizontal) or columns to remove: the inside of every interior
// run of empty lines, keeping `keep` / 2 of the run at each end.
std::vector<int> empty_sections(const Image& mask, double keep, bool horizontal);
// The rows and columns inter-panel cropping removes from a page, each list ascending.
struct InterPanelBands {
    std::vector<int> rows, columns;
};
InterPanelBands inter_panel_bands(const Image& img, const std::string& direction, double keep = 0.04,
                                  const std::string& background_color = "white");
// The page without those rows and columns.
Image removeBands(const Image& img, const InterPanelBands& bands);
// The page without its empty interior bands; direction "horizontal", "vertical" or "both".
Image crop_empty_inter_panel(const Image& img, const std::string& direction, double keep = 0.04,
                             const std::string& background_color = "white");

// The steps that turn a found box into a crop of the page: the 10 % side limit
// (limitToTenPercent), then maybeCrop's preservemargin and minimum-area rule.
CropBox limitToTenPercent(const Box& box, int width, int height);
// Returns the cropped page, or the page unchanged when the kept area is below `minimum`;
// `kept` (when given) receives the box kept when the page was cropped.
Image maybeCrop(const Image& img, CropBox box, int preservemargin, double minimum,
                std::optional<Box>* kept = nullptr);

}  // namespace imaging
