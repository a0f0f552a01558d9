/*
 * Carries one comic page from decoded pixels to a saved file, recording each step's choice in
 * `decisions` for the job's receipt. The constructor normalises the pixels to grey or RGB and
 * settles the colour verdict. Callers then apply the tone, crop, panel and resize steps before
 * saveToDir(). Panels are kept in the page's current coordinates, so every step that crops or
 * resizes `image` also moves `panels`. A crop moves them after the pixels change, and the resize
 * moves them before, because movePanelsWith() reads the old size. Resize choices are made as
 * geometry by planResize() before any pixel is resampled.
 */
#include "imaging/comic_page.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "imaging/codec.h"
#include "imaging/cropping.h"
#include "imaging/mozjpeg.h"
#include "imaging/panel_detection.h"
#include "imaging/panel_order.h"
#include "imaging/rainbow.h"
#include "platform/file_system.h"

namespace imaging {

namespace fs = std::filesystem;

namespace {
constexpr double AUTO_CROP_THRESHOLD = 0.015;
constexpr int kScribePartHeight = 1920;
}  // namespace

// With `hq` both sides grow by half and are truncated, so a 1072 x 1448 screen becomes 1608 x
// 2172.
std::pair<int, int> targetSize(const model::ConversionOptions& opt) {
    auto [w, h] = opt.profileData.resolution;
    if (opt.hq) return {static_cast<int>(w * 1.5), static_cast<int>(h * 1.5)};
    return {w, h};
}

std::string markerFor(const model::ConversionOptions& opt, const std::string& mode) {
    if (mode == "N") return "-ozm-x";
    if (mode == "R") return opt.rotatefirst ? "-ozm-a" : "-ozm-d";
    if (mode == "S1") return "-ozm-b";
    if (mode == "S2") return "-ozm-c";
    // An unknown mode throws here, before the constructor sets `rotated` or the marker.
    throw std::invalid_argument("unknown page mode " + mode);
}

// Returns the first rule that applies, in this order: unturned spreads, KFX, stretch, keep, fit on
// a close ratio, pad for CBZ/PDF, then contain. For example, with a 1072 x 1448 screen and
// norotate, a 2400 x 1600 spread is wider than 2144, so it is contained in 2144 x 1448 with
// Lanczos.
ResizePlan planResize(const model::ConversionOptions& opt, std::pair<int, int> size, const std::string& marker, int w, int h) {
    const auto [W, H] = size;
    auto contain = [&](int bw, int bh, Filter f) {
        auto [ow, oh] = containSize(w, h, bw, bh);
        return ResizePlan{ResizePlan::Contain, bw, bh, ow, oh, f};
    };
    auto boxed = [](ResizePlan::Kind k, int bw, int bh, Filter f) {
        return ResizePlan{k, bw, bh, bw, bh, f};
    };
    const ResizePlan keep{ResizePlan::Keep, 0, 0, w, h, Filter::Bicubic};

    // Spreads left unturned keep their width, within limits.
    if (opt.norotate && (marker == "-ozm-a" || marker == "-ozm-d") && !opt.kindle_scribe_azw3) {
        if (opt.kindle_azw3 && (w > 1920 || h > 1920)) return contain(1920, 1920, Filter::Lanczos);
        if (w > 2 * W || h > H) return contain(2 * W, H, Filter::Lanczos);
        return keep;
    }
    // Ratios are height over width. A 1500 x 2000 page on a 1072 x 1448 screen gives 1.3333
    // against 1.3507, a difference of 0.0174, which is too far for the fit rule, so it falls
    // through to pad or contain.
    const double ratioDev = double(H) / W;
    const double ratioPage = double(h) / w;
    const bool fits = w <= W && h <= H;
    // Bicubic is used only when the page already fits on both sides, and Lanczos whenever it must
    // shrink.
    const Filter method = fits ? Filter::Bicubic : Filter::Lanczos;
    // KFX: one page size for the whole book.
    if (opt.kfx && opt.kfx_resolution) {
        const auto [kw, kh] = *opt.kfx_resolution;
        const double ratioKfx = double(kh) / kw;
        // A page whose ratio matches the book's KFX size is fitted only when containing it on the
        // screen would exceed that size; every other KFX page is padded.
        if (std::fabs(ratioPage - ratioKfx) < AUTO_CROP_THRESHOLD) {
            auto [cw, ch] = containSize(w, h, W, H);
            if (cw > kw || ch > kh) return boxed(ResizePlan::Fit, kw, kh, method);
            return boxed(ResizePlan::Pad, kw, kh, method);
        }
        return boxed(ResizePlan::Pad, kw, kh, method);
    }
    // 4.-9.
    if (opt.stretch) return boxed(ResizePlan::Stretch, W, H, method);
    // Without `upscale`, a page that already fits is left at its own size and never enlarged.
    if (fits && !opt.upscale) return keep;
    const double diff = std::fabs(ratioPage - ratioDev);
    // The KDX profile accepts three times the usual ratio difference before it stops cropping to
    // fit.
    if (opt.profile == "KDX" && diff < AUTO_CROP_THRESHOLD * 3) return boxed(ResizePlan::Fit, W, H, method);
    if (diff < AUTO_CROP_THRESHOLD) return boxed(ResizePlan::Fit, W, H, method);
    if ((opt.format == "CBZ" || opt.format == "PDF") && !opt.white_borders) {
        ResizePlan p = boxed(ResizePlan::Pad, W, H, method);
        return p;
    }
    return contain(W, H, method);
}

ComicPage::ComicPage(const model::ConversionOptions& options, const std::string& mode,
                     std::pair<std::string, std::string> path, Image img, const std::string& background,
                     const std::string& fillColour, std::optional<bool> knownColour)
    : opt(options) {
    // The constructor first fixes the target size, palette and gamma from the profile; the colour
    // check further down needs `image` set first.
    size = targetSize(opt);
    palette = opt.profileData.palette;
    gamma = opt.profileData.gamma;
    original_color_mode = img.mode;
    // Grey and 1-bit pages stay single-channel, other modes besides RGB are converted to RGB, so
    // later steps only meet L or RGB.
    if (img.mode == Mode::L || img.mode == Mode::One) {
        img.mode = Mode::L;  // 1-bit pixels are stored as 0 / 255 already
        image = std::move(img);
    } else if (img.mode == Mode::RGB) {
        image = std::move(img);
    } else {
        image = toRgb(img);
    }
    placement = SourcePlacement::whole(image.width, image.height);
    // A caller-supplied verdict skips the histogram analysis entirely.
    color = knownColour ? *knownColour : colorCheck();
    // Colour is kept in the output only when the page is colour and `forcecolor` is set.
    colorOutput = color && opt.forcecolor;
    page_background_color = background;
    fill = fillColour;
    rotated = false;
    // `orgPath` is the source file that saveToDir() deletes; the target keeps its folder and stem,
    // and the mode's marker and the codec's extension are added at save time.
    orgPath = (fs::path(path.first) / path.second).string();
    targetPathStart = (fs::path(path.first) / fs::path(path.second).stem()).string();
    targetPathOrder = markerFor(opt, mode);
    if (mode == "R" && !opt.norotate) rotated = true;
    decisions.mode = mode;
    decisions.background = background;
    decisions.border = fillColour;
    decisions.borderForced = opt.bordersColor.has_value();
}

// ---- colour ----

bool ComicPage::colorCheck() const {
    // Grey and 1-bit sources are never colour, and webtoon pages that are not are always treated
    // as colour without measuring.
    if (original_color_mode == Mode::L || original_color_mode == Mode::One) return false;
    if (opt.webtoon) return true;
    return calculate_color();
}

// Reads the chroma histograms once and tries three passes, from untrimmed with a wide threshold of
// 22 to the most trimmed with a threshold of 4. The first pass that decides wins, and if none
// decides the page counts as grey.
bool ComicPage::calculate_color() const {
    Histogram cb, cr;
    chromaHistograms(image, cb, cr);
    const std::pair<std::pair<double, double>, int> passes[] = {{{0, 0}, 22}, {{0.2, 0.2}, 10}, {{3, 3}, 4}};
    for (const auto& [cutoff, threshold] : passes)
        if (auto r = color_precision(cb, cr, cutoff, threshold)) return *r;
    return false;
}

void ComicPage::histograms_cutoff(Histogram& cb, Histogram& cr, std::pair<double, double> cutoff) {
    trimHistogram(cb, cutoff.first, cutoff.second);
    trimHistogram(cr, cutoff.first, cutoff.second);
}

std::optional<bool> ComicPage::color_precision(Histogram cb, Histogram cr, std::pair<double, double> cutoff,
                                               int T) const {
    histograms_cutoff(cb, cr, cutoff);
    // Finds the first and last non-empty bins; an all-empty histogram yields lo 255 and hi 0.
    auto range = [](const Histogram& h) {
        int lo = 0, hi = 255;
        while (lo < 255 && h[lo] == 0) ++lo;
        while (hi > 0 && h[hi] == 0) --hi;
        return std::pair{lo, hi};
    };
    const auto [cbMin, cbMax] = range(cb);
    const auto [crMin, crMax] = range(cr);
    constexpr int kSpread = 7;
    // With `forcecolor`, a chroma range that does not reach the neutral value 128 on both sides
    // means colour. Otherwise, ranges narrower than 7 levels on both channels mean grey.
    if (opt.forcecolor) {
        if (cbMin > 128 || crMin > 128 || cbMax < 128 || crMax < 128) return true;
    } else if (cbMax - cbMin < kSpread && crMax - crMin < kSpread) {
        return false;
    }
    // Colour once either channel reaches T levels from 128. With T = 22, a Cb range of 120 to 131
    // stays undecided because 120 > 106 and 131 < 150, and the next pass tries.
    if (cbMin <= 128 - T || crMin <= 128 - T || cbMax >= 128 + T || crMax >= 128 + T) return true;
    return std::nullopt;
}

// ---- tones ----

void ComicPage::gammaCorrectImage() {
    double g = opt.gamma;
    // A gamma option below 0.1 means the profile's gamma, which colour pages ignore by using 1.0.
    if (g < 0.1) {
        g = gamma;
        if (g != 1.0 && color) g = 1.0;
    }
    // At 1.0 the page is untouched and no gamma is recorded.
    if (g == 1.0) return;
    decisions.gamma = g;
    Lut lut;
    // Floors 255 times (v/255)^g. With g = 1.8, v = 128 maps to 73, darkening the midtones while 0
    // and 255 stay fixed.
    for (int v = 0; v < 256; ++v) lut[v] = static_cast<std::uint8_t>(std::clamp(std::floor(255.0 * std::pow(v / 255.0, g)), 0.0, 255.0));
    image = applyLut(std::move(image), lut);
}

void ComicPage::convertToGrayscale() {
    if (image.mode != Mode::L) image = toGrey(image);
}

namespace {

std::pair<int, int> greyExtrema(const Image& img) {
    return img.mode == Mode::L ? extrema(img) : extrema(toGrey(img));
}
}  // namespace

void ComicPage::autocontrastImage() {
    // Webtoons, `noautocontrast` and colour pages without `colorautocontrast` keep their tones.
    if (opt.webtoon || opt.noautocontrast || (color && !opt.colorautocontrast)) return;
    auto [lo, hi] = greyExtrema(image);
    // Pages whose grey extremes span fewer than 159 levels are left unstretched and unrecorded.
    if (hi - lo < 159) return;
    if (opt.autolevel) {
        autolevelImage();
        // Autolevel raises the darkest values to the black point, so the stretch must use the new
        // extremes.
        std::tie(lo, hi) = greyExtrema(image);  // the histogram's ends are the extrema
    }
    image = applyLut(std::move(image), stretchLut(lo, hi));
    decisions.autocontrast = true;
    decisions.contrastLow = lo;
    decisions.contrastHigh = hi;
}

void ComicPage::autolevelImage() {
    // The black point is the most frequent value among 0 to 63; a tie keeps the lower value.
    auto blackPoint = [](const Image& channel) {
        auto h = histogram(channel);
        int bp = 0;
        for (int v = 1; v < 64; ++v)
            if (h[v] > h[bp]) bp = v;
        return bp;
    };
    // A colour page is levelled on its luma only: Y is taken from every third byte and clamped up
    // to the black point, while Cb and Cr stay as they were.
    if (color) {
        Image ycc = rgbToYCbCr(toRgb(image));
        Image y(ycc.width, ycc.height, Mode::L);
        for (std::size_t i = 0; i < y.data.size(); ++i) y.data[i] = ycc.data[3 * i];
        const int bp = blackPoint(y);
        for (std::size_t i = 0; i < y.data.size(); ++i) ycc.data[3 * i] = std::max<std::uint8_t>(ycc.data[3 * i], bp);
        image = yCbCrToRgb(ycc);
    } else {
        Image g = toGrey(image);
        const int bp = blackPoint(g);
        for (auto& v : g.data) v = std::max<std::uint8_t>(v, bp);
        image = std::move(g);
    }
}

void ComicPage::quantizeImage() {
    image = quantize(image, palette);
    decisions.quantized = true;
}

void ComicPage::optimizeForDisplay(bool eraserainbow, bool is_color) {
    // Pages one pixel wide or tall skip the rainbow erasing.
    if (eraserainbow && image.width > 1 && image.height > 1) image = erase_rainbow_artifacts(image, is_color);
}

// ---- panels ----

void ComicPage::detectPanels() {
    panels.clear();
    // Panels are found on the page as stored, but the reading order is computed on their upright
    // boxes and page size. Each panel then keeps its stored-page coordinates plus its box in the
    // source.
    const std::vector<Box> found = findPanels(image).panels;
    std::vector<Box> upright;
    upright.reserve(found.size());
    for (const Box& b : found) upright.push_back(placement.upright(b));
    for (std::size_t i : readingOrder(upright, placement.pageWidth, placement.pageHeight, opt.righttoleft)) {
        const Box& b = found[i];
        panels.push_back({double(b.left), double(b.top), double(b.right), double(b.bottom), placement.toSource(b)});
    }
}

namespace {

Box wholePixels(const ComicPage::Panel& p) {
    return {static_cast<int>(std::lround(p.left)), static_cast<int>(std::lround(p.top)),
            static_cast<int>(std::lround(p.right)), static_cast<int>(std::lround(p.bottom))};
}

}  // namespace

std::vector<Image> ComicPage::cutPanels() const {
    std::vector<Image> cuts;
    cuts.reserve(panels.size());
    for (const Panel& p : panels) {
        // Edges are rounded to whole pixels before cropping, then each cut is turned by the
        // inverse of the placement's turn.
        Image cut = crop(image, wholePixels(p));
        if (placement.turn == SourcePlacement::Turn::CounterClockwise) cut = rotate90(cut, true);
        else if (placement.turn == SourcePlacement::Turn::Clockwise) cut = rotate90(cut, false);
        cuts.push_back(std::move(cut));
    }
    return cuts;
}

// Applies x' = x * scaleX + dx (likewise for y) and clamps to the current `image`, so it must run
// after the pixels have changed size.
void ComicPage::movePanels(double scaleX, double scaleY, double dx, double dy) {
    const double w = image.width, h = image.height;
    for (Panel& p : panels) {
        p.left = std::clamp(p.left * scaleX + dx, 0.0, w);
        p.right = std::clamp(p.right * scaleX + dx, 0.0, w);
        p.top = std::clamp(p.top * scaleY + dy, 0.0, h);
        p.bottom = std::clamp(p.bottom * scaleY + dy, 0.0, h);
    }
}

// The resize maps the page's pixels linearly: contain and stretch scale it, fit scales the
// central crop it keeps, pad scales it and centres it on the screen. The same arithmetic
// as the resampler's, so the panels land where their pixels do.
void ComicPage::movePanelsWith(const ResizePlan& p) {
    // Runs before resizeImage() swaps the pixels, because `image` must still have its pre-resize
    // size here; the clamp uses the plan's output size instead.
    if (panels.empty() || p.kind == ResizePlan::Keep) return;
    const double w = image.width, h = image.height;
    double scaleX = double(p.outWidth) / w, scaleY = double(p.outHeight) / h, dx = 0, dy = 0;
    if (p.kind == ResizePlan::Fit) {
        // Fit keeps the central crop that has the box's ratio. For a 1000 x 2000 page in a 600 x
        // 800 box, the crop is 1000 x 1333.3, both scales are 0.6, and dy is -200, so a panel top
        // at 400 lands at 40.
        const double liveRatio = w / h, outRatio = double(p.boxWidth) / p.boxHeight;
        double cropW = w, cropH = h;
        if (liveRatio > outRatio) cropW = outRatio * h;
        else if (liveRatio < outRatio) cropH = w / outRatio;
        scaleX = p.boxWidth / cropW;
        scaleY = p.boxHeight / cropH;
        dx = -(w - cropW) * 0.5 * scaleX;
        dy = -(h - cropH) * 0.5 * scaleY;
    } else if (p.kind == ResizePlan::Pad) {
        // Pad scales to the contained size and centres on the short axis, rounding the margin to
        // the nearest pixel like the resampler does.
        const auto [cw, ch] = containSize(image.width, image.height, p.boxWidth, p.boxHeight);
        scaleX = cw / w;
        scaleY = ch / h;
        if (cw == p.boxWidth) dy = std::nearbyint((p.boxHeight - ch) * 0.5);
        else if (ch == p.boxHeight) dx = std::nearbyint((p.boxWidth - cw) * 0.5);
    }
    for (Panel& panel : panels) {
        panel.left = std::clamp(panel.left * scaleX + dx, 0.0, double(p.outWidth));
        panel.right = std::clamp(panel.right * scaleX + dx, 0.0, double(p.outWidth));
        panel.top = std::clamp(panel.top * scaleY + dy, 0.0, double(p.outHeight));
        panel.bottom = std::clamp(panel.bottom * scaleY + dy, 0.0, double(p.outHeight));
    }
}

// ---- size ----

Filter ComicPage::resize_method() const {
    return image.width <= size.first && image.height <= size.second ? Filter::Bicubic : Filter::Lanczos;
}

void ComicPage::resizeImage() {
    const ResizePlan p = planResize(opt, size, targetPathOrder, image.width, image.height);
    // Any fill other than "white" pads with black.
    const std::uint8_t fillValue = fill == "white" ? 255 : 0;
    // The names are indexed by ResizePlan::Kind, so their order must follow the enum's.
    static const char* const kRules[] = {"keep", "contain", "fit", "pad", "stretch"};
    decisions.resizeRule = kRules[p.kind];
    if (p.kind != ResizePlan::Keep) decisions.resizeFilter = p.filter == Filter::Lanczos ? "lanczos" : "bicubic";
    // Panels move first, while `image` still has its old size.
    movePanelsWith(p);
    switch (p.kind) {
        case ResizePlan::Keep: return;
        case ResizePlan::Contain:
            image = contain(image, p.boxWidth, p.boxHeight, p.filter);
            return;
        case ResizePlan::Fit:
            image = fit(image, p.boxWidth, p.boxHeight, p.filter);
            return;
        case ResizePlan::Pad:
            image = pad(image, p.boxWidth, p.boxHeight, p.filter, fillValue);
            return;
        case ResizePlan::Stretch:
            image = resize(image, p.boxWidth, p.boxHeight, p.filter);
            return;
    }
}

// ---- cropping (the analysis lives in cropping.cpp) ----

namespace {

model::CropRecord cropRecord(const char* kind, const Image& before) {
    model::CropRecord r;
    r.kind = kind;
    r.fromWidth = before.width;
    r.fromHeight = before.height;
    return r;
}

void noteKept(model::CropRecord& r, const std::optional<Box>& kept) {
    if (!kept) return;
    r.applied = true;
    r.left = kept->left;
    r.top = kept->top;
    r.right = kept->right;
    r.bottom = kept->bottom;
}

}  // namespace

void ComicPage::cropToFoundBox(const char* kind, const std::optional<Box>& box, double minimum) {
    // A record is pushed for every attempt; it is marked as applied only when maybeCrop reports
    // the box it kept.
    auto record = cropRecord(kind, image);
    std::optional<Box> kept;
    if (box)
        image = imaging::maybeCrop(image, limitToTenPercent(*box, image.width, image.height), opt.preservemargin,
                                   minimum, &kept);
    // Cropping only removes pixels before the kept box's top-left corner, so panels shift by that
    // corner without scaling.
    if (kept) movePanels(1, 1, -kept->left, -kept->top);
    noteKept(record, kept);
    decisions.crops.push_back(record);
}

void ComicPage::cropMargin(double power, double minimum) {
    cropToFoundBox("margins", get_bbox_crop_margin(image, power, page_background_color), minimum);
}

void ComicPage::cropPageNumber(double power, double minimum) {
    cropToFoundBox("page number", get_bbox_crop_margin_page_number(image, power, page_background_color), minimum);
}

void ComicPage::cropInterPanelEmptySections(const std::string& direction) {
    auto record = cropRecord("inter-panel", image);
    const InterPanelBands bands = inter_panel_bands(image, direction, 0.04, page_background_color);
    image = removeBands(image, bands);
    // A panel edge moves back by the lines removed before it.
    auto before = [](const std::vector<int>& removed, double edge) {
        return double(std::lower_bound(removed.begin(), removed.end(), edge) - removed.begin());
    };
    for (Panel& p : panels) {
        p.left -= before(bands.columns, p.left);
        p.right -= before(bands.columns, p.right);
        p.top -= before(bands.rows, p.top);
        p.bottom -= before(bands.rows, p.bottom);
    }
    // The record counts as applied only if some band was removed, with the kept box being the
    // whole new page.
    if (image.width != record.fromWidth || image.height != record.fromHeight)
        noteKept(record, Box{0, 0, image.width, image.height});
    decisions.crops.push_back(record);
}

// This crop records nothing in `decisions` and does not move `panels`.
void ComicPage::maybeCrop(const Box& box, double minimum) {
    CropBox b{double(box.left), double(box.top), double(box.right), double(box.bottom)};
    image = imaging::maybeCrop(image, b, opt.preservemargin, minimum);
}

// ---- saving ----

std::pair<std::string, std::vector<std::string>> ComicPage::saveToDir() {
    std::vector<std::string> flags;
    if (rotated) flags.push_back("Rotated");
    if (fill != "white") flags.push_back("BlackBackground");
    std::string written;
    const std::string base = targetPathStart + targetPathOrder;
    // With `kindle_scribe_azw3`, a page taller than 1920 rows is written as "-above" (the first
    // 1920 rows) and "-below" (the rest), and the returned name is the upper part's. A shorter
    // page is written whole under "-whole".
    if (opt.kindle_scribe_azw3 && image.height > kScribePartHeight) {
        written = save_with_codec(crop(image, {0, 0, image.width, kScribePartHeight}), base + "-above");
        save_with_codec(crop(image, {0, kScribePartHeight, image.width, image.height}), base + "-below");
    } else if (opt.kindle_scribe_azw3) {
        written = save_with_codec(image, base + "-whole");
    } else {
        written = save_with_codec(image, base);
    }
    std::error_code ec;
    // Deletes the source file once the output is written; errors are kept in `ec`, so a failed
    // removal does not throw.
    if (fs::exists(orgPath, ec)) fs::remove(orgPath, ec);
    decisions.colour = colorOutput;
    decisions.width = image.width;
    decisions.height = image.height;
    decisions.panels.clear();
    for (const Panel& p : panels) {
        // Receipt panel boxes are the rounded page coordinates, paired with the unrounded source
        // boxes.
        const Box b = wholePixels(p);
        decisions.panels.push_back({{b.left, b.top, b.right, b.bottom},
                                    {p.source.left, p.source.top, p.source.right, p.source.bottom}});
    }
    return {fs::path(written).filename().string(), flags};
}

std::string ComicPage::save_with_codec(const Image& img, const std::string& targetPath) {
    // JPEG and lossy WebP quality defaults to 85 when none is given.
    const int quality = opt.jpegquality.value_or(85);
    // Lossless output applies only with `forcepng`, and only to grey output unless `force_png_rgb`
    // also allows colour. Within it, webp_output picks lossless WebP, kindle_azw3 picks GIF, and
    // otherwise PNG is used.
    const bool pngFamily = opt.forcepng && (!colorOutput || opt.force_png_rgb);
    std::string ext, data;
    try {
        if (pngFamily && opt.webp_output) {
            ext = ".webp";
            data = encodeWebp(img, {true, float(quality)});
            decisions.format = "WebP";
        } else if (pngFamily && opt.kindle_azw3) {
            ext = ".gif";
            data = encodeGif(img);
            decisions.format = "GIF";
        } else if (pngFamily) {
            ext = ".png";
            data = encodePng(img, {true});
            decisions.format = "PNG";
        } else if (opt.webp_output) {
            ext = ".webp";
            data = encodeWebp(img, {false, float(quality)});
            decisions.format = "WebP";
            decisions.quality = quality;
        } else {
            ext = ".jpg";
            data = encodeJpeg(img, {quality, true});
            if (opt.mozjpeg) data = mozjpegOptimize(data);
            decisions.format = "JPEG";
            decisions.quality = quality;
        }
        platform::writeFileAtomically(targetPath + ext, data);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Cannot save image. ") + e.what());
    }
    return targetPath + ext;
}

}  // namespace imaging
