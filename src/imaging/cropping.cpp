/*
 * Finds the inked part of a page image and crops to it. ink_mask turns a page into a
 * contrast-stretched, blurred grey image and a thresholded ink mask that the other steps share.
 * get_bbox_crop_margin clears sparse ink near the edges and takes the mask's bounding box; the
 * page-number variant also searches a window at the bottom of the content for one small lone shape
 * and leaves it out. inter_panel_bands lists interior runs of empty rows or columns, and
 * removeBands copies the page without them. limitToTenPercent and then maybeCrop turn a found box
 * into a crop, refusing one that keeps too little area.
 */
#include "imaging/cropping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace imaging {

namespace {

// Page-number search constants, as fractions of the page width and height.
constexpr double kMaxShapeW = 0.045, kMaxShapeH = 0.02;
constexpr double kMinShapeW = 0.003, kMinShapeH = 0.006;
// The window is 1.25 times the largest page-number height, so on a 2000-row page it is 50 rows
// tall.
constexpr double kWindowH = 0.02 * 1.25;
// kMaxDistW is both the gap that joins ink columns within one row and the horizontal merge
// distance of run boxes.
constexpr double kMaxDistW = 0.01, kMaxDistH = 0.002;

// Dust is sparse: a band along an edge with less ink than this fraction is cleared.
constexpr double kEdgeBand = 0.02;
constexpr double kSparseInk = 0.02;

// Empty runs that start or end within this fraction of the page edge are margins.
constexpr double kMarginFraction = 0.01;

}  // namespace

Lut contrastStretchLut(Histogram hist, double cutoffPercent) {
    if (cutoffPercent > 0) trimHistogram(hist, cutoffPercent, cutoffPercent);
    // After trimming, lo and hi are the first and last non-empty bins, which stretchLut maps to
    // the ends of the range.
    int lo = 0, hi = 255;
    while (lo < 256 && hist[lo] == 0) ++lo;
    while (hi >= 0 && hist[hi] == 0) --hi;
    return stretchLut(lo, hi);
}

namespace {

// Whether each row (horizontal) or column holds ink, in one pass over the rows.
std::vector<bool> linesWithInk(const Image& mask, bool horizontal) {
    // Rows are read in order even when columns are wanted; a column's flag is set as soon as any
    // row has ink in it.
    std::vector<bool> ink(static_cast<std::size_t>(horizontal ? mask.height : mask.width), false);
    for (int y = 0; y < mask.height; ++y) {
        const std::uint8_t* r = mask.row(y);
        if (horizontal) {
            ink[static_cast<std::size_t>(y)] = std::any_of(r, r + mask.width, [](std::uint8_t v) { return v != 0; });
        } else {
            for (int x = 0; x < mask.width; ++x)
                if (r[x] != 0) ink[static_cast<std::size_t>(x)] = true;
        }
    }
    return ink;
}

// Clears the band [x0, x1) x [y0, y1) when its ink is present but sparse.
void clearSparseBand(Image& mask, int x0, int y0, int x1, int y1) {
    // Negative extents count as zero, and the product is taken in 64 bits so a large band cannot
    // overflow int.
    const auto area = static_cast<std::uint64_t>(std::max(0, x1 - x0)) * static_cast<std::uint64_t>(std::max(0, y1 - y0));
    if (area == 0) return;
    std::uint64_t ink = 0;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* r = mask.row(y);
        for (int x = x0; x < x1; ++x) ink += r[x] != 0;
    }
    const double fraction = static_cast<double>(ink) / static_cast<double>(area);
    // An empty band is left alone, and a dense band is content. A 2000-wide, 40-row band (80000
    // pixels) with 1000 ink pixels holds 1.25 % and is cleared.
    if (fraction > 0 && fraction < kSparseInk)
        for (int y = y0; y < y1; ++y) std::memset(mask.row(y) + x0, 0, static_cast<std::size_t>(x1 - x0));
}

std::optional<Box> inkBox(const Image& mask, const Box& area) {
    if (area.width() <= 0 || area.height() <= 0) return std::nullopt;
    auto box = boundingBox(crop(mask, area));
    if (!box) return std::nullopt;
    // The box was found in the cropped area, so it is moved back to page coordinates by the area's
    // left and top.
    return Box{box->left + area.left, box->top + area.top, box->right + area.left, box->bottom + area.top};
}

RunBox unite(const RunBox& a, const RunBox& b) {
    return {std::min(a.x1, b.x1), std::max(a.x2, b.x2), std::min(a.y1, b.y1), std::max(a.y2, b.y2)};
}

// Copies the pixels of `img` whose row and column are both kept.
Image keepRowsAndColumns(const Image& img, const std::vector<int>& dropRows,
                         const std::vector<int>& dropCols) {
    std::vector<bool> dropR(static_cast<std::size_t>(img.height), false), dropC(static_cast<std::size_t>(img.width), false);
    // Every dropped index must be inside the image; a repeated index only sets the same flag
    // again.
    for (int y : dropRows) dropR[static_cast<std::size_t>(y)] = true;
    for (int x : dropCols) dropC[static_cast<std::size_t>(x)] = true;
    std::vector<int> cols;
    for (int x = 0; x < img.width; ++x)
        if (!dropC[static_cast<std::size_t>(x)]) cols.push_back(x);
    // Kept rows are counted from the flags, so repeated indices in dropRows are not subtracted
    // twice.
    const int keptRows = img.height - static_cast<int>(std::count(dropR.begin(), dropR.end(), true));
    Image out(static_cast<int>(cols.size()), keptRows, img.mode);
    out.palette = img.palette;
    const auto ch = static_cast<std::size_t>(img.channels());
    int oy = 0;
    for (int y = 0; y < img.height; ++y) {
        if (dropR[static_cast<std::size_t>(y)]) continue;
        const std::uint8_t* src = img.row(y);
        std::uint8_t* dst = out.row(oy++);
        // With no dropped column the output has img's width and mode, so the whole row is copied
        // at once.
        if (dropCols.empty()) {
            std::memcpy(dst, src, img.stride());
            continue;
        }
        for (int x : cols) {
            std::memcpy(dst, src + static_cast<std::size_t>(x) * ch, ch);
            dst += ch;
        }
    }
    return out;
}

}  // namespace

// Power 1 gives 176 and power 0 gives 240; a higher power lowers the threshold, so only darker
// pixels count as ink.
double threshold_from_power(double power) { return 240 - power * 64; }

std::vector<Group> group_close_values(const std::vector<int>& values, double max_dist_tolerated) {
    std::vector<Group> groups;
    if (values.empty()) return groups;
    // Values must be ascending. Each value joins the open group when within tolerance of its last
    // value, otherwise it starts a new one: {3, 4, 5, 9} with tolerance 1 gives (3, 5) and (9, 9).
    Group current{values.front(), values.front()};
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (values[i] - current.second <= max_dist_tolerated) {
            current.second = values[i];
        } else {
            groups.push_back(current);
            current = {values[i], values[i]};
        }
    }
    groups.push_back(current);
    return groups;
}

bool box_intersect(const RunBox& b1, const RunBox& b2, std::pair<double, double> max_dist) {
    const auto [dx, dy] = max_dist;
    // The boxes are far only when separated by more than dx or dy on some axis: x ranges 0..10 and
    // 13..20 with dx = 3 are near, since 13 - 3 is not beyond 10.
    return !(b2.x1 - dx > b1.x2 || b2.x2 + dx < b1.x1 || b2.y1 - dy > b1.y2 || b2.y2 + dy < b1.y1);
}

std::vector<RunBox> merge_boxes(std::vector<RunBox> boxes, std::pair<double, double> max_dist_tolerated) {
    // Invariant: no box before position j is near any box after it. Restarting the scan
    // at 0 after a merge can then only stop again at the first earlier box that is near
    // the new union, so the scan resumes there directly instead of climbing back.
    std::size_t j = 0;
    // The size check keeps size() - 1 from wrapping on an empty list.
    while (boxes.size() > 1 && j < boxes.size() - 1) {
        std::vector<RunBox> near, far;
        for (std::size_t k = j + 1; k < boxes.size(); ++k)
            (box_intersect(boxes[j], boxes[k], max_dist_tolerated) ? near : far).push_back(boxes[k]);
        if (near.empty()) {
            ++j;
            continue;
        }
        RunBox merged = boxes[j];
        for (const auto& b : near) merged = unite(merged, b);
        // Boxes before j keep their places, the far boxes follow in order, and the union goes last
        // so that it is compared again after the restart.
        boxes.resize(j);
        boxes.insert(boxes.end(), far.begin(), far.end());
        boxes.push_back(merged);
        std::size_t restart = j;
        for (std::size_t i = 0; i < j; ++i) {
            if (box_intersect(boxes[i], merged, max_dist_tolerated)) {
                restart = i;
                break;
            }
        }
        j = restart;
    }
    return boxes;
}

InkMask ink_mask(const Image& img, double power, const std::string& background_color) {
    InkMask out;
    out.threshold = threshold_from_power(power);
    // An L image is used as it is; any other mode is converted to grey first.
    Image grey = img.mode == Mode::L ? img : toGrey(img);
    Histogram hist = histogram(grey);
    // Any background other than "white" counts as dark: the histogram is reversed so the stretch
    // is computed on the inverted values.
    const bool invert = background_color != "white";
    if (invert) std::reverse(hist.begin(), hist.end());
    // Inversion and the contrast stretch folded into one table.
    const Lut stretch = contrastStretchLut(hist, 1.0);
    Lut lut;
    // Grey value v is inverted first, then stretched, in a single lookup.
    for (int v = 0; v < 256; ++v) lut[v] = stretch[invert ? 255 - v : v];
    out.grey = boxBlur3(applyLut(grey, lut));
    out.mask = Image(out.grey.width, out.grey.height, Mode::L);
    const double t = out.threshold;
    // Dark pixels at or below the threshold become ink (255).
    for (std::size_t i = 0; i < out.grey.data.size(); ++i) out.mask.data[i] = out.grey.data[i] <= t ? 255 : 0;
    return out;
}

void ignore_pixels_near_edge(Image& mask) {
    const int w = mask.width, h = mask.height;
    if (w <= 0 || h <= 0) return;
    // Band sizes are truncated: on a 1000-row page the top band is rows 0 to 19.
    const int nearTop = static_cast<int>(kEdgeBand * h), farBottom = static_cast<int>((1 - kEdgeBand) * h);
    const int nearLeft = static_cast<int>(kEdgeBand * w), farRight = static_cast<int>((1 - kEdgeBand) * w);
    // Corners lie in two bands, so ink cleared by an earlier band no longer counts in a later one.
    clearSparseBand(mask, 0, 0, w, nearTop);
    clearSparseBand(mask, 0, farBottom, w, h);
    clearSparseBand(mask, 0, 0, nearLeft, h);
    clearSparseBand(mask, farRight, 0, w, h);
}

std::optional<Box> get_bbox_crop_margin(const Image& img, double power, const std::string& background_color) {
    InkMask ink = ink_mask(img, power, background_color);
    ignore_pixels_near_edge(ink.mask);
    return boundingBox(ink.mask);
}

std::optional<Box> get_bbox_crop_margin_page_number(const Image& img, double power,
                                                    const std::string& background_color) {
    InkMask ink = ink_mask(img, power, background_color);
    ignore_pixels_near_edge(ink.mask);
    const auto content = boundingBox(ink.mask);
    if (!content) return std::nullopt;
    const int w = img.width, h = img.height;
    const int wh = static_cast<int>(h * kWindowH);
    // Content lower than the search window leaves no room for a separate page number,
    // and the window would reach above the page.
    if (content->height() < wh) return content;

    // The window is the wh rows just above content->bottom.
    const int top = content->bottom - wh;
    std::vector<RunBox> runs;
    std::vector<int> inkColumns;
    // Each window row is split into ink runs of the grey image, one row high, with columns counted
    // from content->left and rows from the window's top.
    for (int i = 0; i < wh; ++i) {
        const std::uint8_t* r = ink.grey.row(top + i);
        inkColumns.clear();
        for (int x = content->left; x < content->right; ++x)
            if (r[x] <= ink.threshold) inkColumns.push_back(x - content->left);
        for (const auto& [x1, x2] : group_close_values(inkColumns, kMaxDistW * w)) runs.push_back({x1, x2, i, i});
    }
    std::vector<RunBox> shapes;
    // Merged shapes smaller than the minimum size on either axis are dropped as dust.
    for (const auto& b : merge_boxes(std::move(runs), {kMaxDistW * w, kMaxDistH * h}))
        if (b.x2 - b.x1 >= kMinShapeW * w && b.y2 - b.y1 >= kMinShapeH * h) shapes.push_back(b);

    std::optional<int> lowestTop;
    // m is the highest top among the shapes that reach the window's last row; with none, m is 0
    // and every shape is a candidate.
    for (const auto& b : shapes)
        if (b.y2 == wh - 1) lowestTop = std::min(lowestTop.value_or(b.y1), b.y1);
    const int m = lowestTop.value_or(0);
    std::vector<RunBox> candidates;
    for (const auto& b : shapes)
        if (b.y2 >= m) candidates.push_back(b);

    // The height limit is at least 3 pixels, so small pages still allow a page number.
    const double maxW = kMaxShapeW * w, maxH = std::max(kMaxShapeH * h, 3.0);
    Box area{0, 0, w, h};
    // Exactly one small candidate is taken as the page number. With content bottom 1900, wh 50 and
    // candidate top 30, the area ends at 1900 - 21 = 1879.
    if (candidates.size() == 1 && candidates[0].x2 - candidates[0].x1 <= maxW &&
        candidates[0].y2 - candidates[0].y1 <= maxH)
        area.bottom = std::clamp(content->bottom - (wh - candidates[0].y1 + 1), 0, h);
    // The box is recomputed from the edge-cleared mask within the area and is absent when no ink
    // is left there.
    return inkBox(ink.mask, area);
}

std::vector<int> empty_sections(const Image& mask, double keep, bool horizontal) {
    const int length = horizontal ? mask.height : mask.width;
    const std::vector<bool> ink = linesWithInk(mask, horizontal);
    std::vector<int> empty;
    for (int i = 0; i < length; ++i)
        if (!ink[static_cast<std::size_t>(i)]) empty.push_back(i);
    std::vector<int> remove;
    // Tolerance 1 groups only consecutive empty lines into runs.
    for (const auto& [a, b] : group_close_values(empty, 1)) {
        // Only runs that start after the first 1 % and end before the last 1 % count; on 1000
        // lines that means after 10 and before 990.
        if (!(b < (1 - kMarginFraction) * length && a > kMarginFraction * length)) continue;
        const int from = static_cast<int>(a + (keep / 2) * (b - a));
        const int to = static_cast<int>(b - (keep / 2) * (b - a));
        for (int i = from; i < to; ++i) remove.push_back(i);
    }
    return remove;
}

InterPanelBands inter_panel_bands(const Image& img, const std::string& direction, double keep,
                                  const std::string& background_color) {
    // An unknown direction throws before any work, even for an empty image.
    const bool rows = direction == "horizontal" || direction == "both";
    const bool cols = direction == "vertical" || direction == "both";
    if (!rows && !cols)
        throw std::invalid_argument("Unknown inter-panel cropping direction \"" + direction + "\".");
    if (img.empty()) return {};
    // Inter-panel cropping always uses power 1.0, a threshold of 176.
    const Image mask = ink_mask(img, 1.0, background_color).mask;
    return {rows ? empty_sections(mask, keep, true) : std::vector<int>{},
            cols ? empty_sections(mask, keep, false) : std::vector<int>{}};
}

Image removeBands(const Image& img, const InterPanelBands& bands) {
    if (bands.rows.empty() && bands.columns.empty()) return img;
    return keepRowsAndColumns(img, bands.rows, bands.columns);
}

Image crop_empty_inter_panel(const Image& img, const std::string& direction, double keep,
                             const std::string& background_color) {
    return removeBands(img, inter_panel_bands(img, direction, keep, background_color));
}

CropBox limitToTenPercent(const Box& box, int width, int height) {
    // Each side is cut by at most 10 %: with width 1000, a found left of 250 becomes 100 and a
    // right of 700 becomes 900.
    return {std::min(0.1 * width, double(box.left)), std::min(0.1 * height, double(box.top)),
            std::max(0.9 * width, double(box.right)), std::max(0.9 * height, double(box.bottom))};
}

Image maybeCrop(const Image& img, CropBox box, int preservemargin, double minimum, std::optional<Box>* keptBox) {
    const double w = img.width, h = img.height;
    // An empty image returns before the area ratio could divide by zero.
    if (img.empty()) return img;
    if (preservemargin != 0) {
        // preservemargin gives back that percentage of each margin: with 10 on width 1000, left
        // 100 becomes 90 and right 900 becomes 910.
        const double r = 1 - preservemargin / 100.0;
        box.left *= r;
        box.top *= r;
        box.right += (w - box.right) * (1 - r);
        box.bottom += (h - box.bottom) * (1 - r);
    }
    // The kept share of the page area; 820 x 820 of 1000 x 1000 keeps 0.6724.
    const double kept = (box.right - box.left) * (box.bottom - box.top) / (w * h);
    if (kept < minimum) return img;
    // Nearest whole pixel, halves to even.
    const Box whole{static_cast<int>(std::nearbyint(box.left)), static_cast<int>(std::nearbyint(box.top)),
                    static_cast<int>(std::nearbyint(box.right)),
                    static_cast<int>(std::nearbyint(box.bottom))};
    // Rounding can collapse a thin box, and the page is then returned whole.
    if (whole.width() <= 0 || whole.height() <= 0) return img;
    // keptBox is written only when a crop actually happens.
    if (keptBox) *keptBox = whole;
    return crop(img, whole);
}

}  // namespace imaging
