#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image.h"
#include "imaging/ops.h"
#include "imaging/page_geometry.h"
#include "model/conversion_options.h"
#include "model/job_record.h"

namespace imaging {

// How resizeImage() treats a page of a given size: pure geometry, decided before
// any pixel is touched.
struct ResizePlan {
    enum Kind { Keep, Contain, Fit, Pad, Stretch } kind = Keep;
    int boxWidth = 0, boxHeight = 0;  // the box the rule scales into
    int outWidth = 0, outHeight = 0;  // the page's size afterwards
    Filter filter = Filter::Bicubic;
    bool operator==(const ResizePlan&) const = default;
};

// The target size of a job's pages: the profile's screen, times 1.5 with `hq`.
std::pair<int, int> targetSize(const model::ConversionOptions& opt);
// The file-name marker of a payload mode ("N", "R", "S1", "S2").
std::string markerFor(const model::ConversionOptions& opt, const std::string& mode);
// The first applicable resize rule for a page of width x height carrying `marker`.
ResizePlan planResize(const model::ConversionOptions& opt, std::pair<int, int> size, const std::string& marker, int width,
                      int height);

// One output page on its way from a payload entry to a finished file.
class ComicPage {
public:
    // `options` must outlive the page (the per-file task owns both).
    // `knownColour` skips the colour detection: a panel page takes its page's verdict.
    ComicPage(const model::ConversionOptions& options, const std::string& mode,
              std::pair<std::string, std::string> path, Image image, const std::string& page_background_color,
              const std::string& fill, std::optional<bool> knownColour = std::nullopt);

    const model::ConversionOptions& opt;
    std::pair<int, int> size;
    std::vector<std::uint8_t> palette;
    double gamma = 1.0;
    Mode original_color_mode = Mode::RGB;
    // RGB, or 8-bit grey for grey and 1-bit sources: converting those to RGB and back
    // changes no value and costs two passes over the page.
    Image image;
    bool color = false;
    bool colorOutput = false;
    std::string page_background_color;
    std::string fill;
    bool rotated = false;
    std::string orgPath;
    std::string targetPathStart;
    std::string targetPathOrder;
    // What each step decided, for the job's receipt.
    model::PageDecisions decisions;
    // Where the page's pixels lie in its source image.
    SourcePlacement placement;

    // A panel found on the page: where it is on the page as it is now (every crop and the
    // resize move it along) and where it lies in the source.
    struct Panel {
        double left = 0, top = 0, right = 0, bottom = 0;
        Box source;
    };
    std::vector<Panel> panels;  // in reading order

    // Finds the page's panels and puts them in reading order, which is decided on the page
    // as it stands upright (a turned spread is read as printed).
    void detectPanels();
    // The panels cut from the page as it is now, each turned back upright.
    std::vector<Image> cutPanels() const;
    // Moves the panels as a scale and shift of the page moves its pixels, within the page.
    void movePanels(double scaleX, double scaleY, double dx, double dy);
    void movePanelsWith(const ResizePlan& plan);

    bool colorCheck() const;
    bool calculate_color() const;
    // One pass of the colour detection: colour, not colour, or no decision.
    std::optional<bool> color_precision(Histogram cb_hist, Histogram cr_hist,
                                        std::pair<double, double> cutoff, int diff_threshold) const;
    static void histograms_cutoff(Histogram& cb_hist, Histogram& cr_hist, std::pair<double, double> cutoff);

    void gammaCorrectImage();
    void convertToGrayscale();
    void autocontrastImage();
    void autolevelImage();
    void quantizeImage();
    void optimizeForDisplay(bool eraserainbow, bool is_color);
    void resizeImage();
    Filter resize_method() const;

    void cropMargin(double power, double minimum);
    void cropPageNumber(double power, double minimum);
    void cropInterPanelEmptySections(const std::string& direction);
    void maybeCrop(const Box& box, double minimum);
    // Crops to `box` (a found content box) within the ten-percent and minimum rules,
    // recording the crop as `kind`.
    void cropToFoundBox(const char* kind, const std::optional<Box>& box, double minimum);

    // (output file name without folder, flags "Rotated" / "BlackBackground").
    std::pair<std::string, std::vector<std::string>> saveToDir();
    // Writes `img` to targetPath + the format's extension; returns the path written.
    std::string save_with_codec(const Image& img, const std::string& targetPath);
};

}  // namespace imaging
