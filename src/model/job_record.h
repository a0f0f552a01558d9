#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/panel_box.h"

namespace model {

// A crop that page processing looked for on one page.
struct CropRecord {
    std::string kind;     // "margins", "page number" or "inter-panel"
    bool applied = false;  // false: nothing found, or the kept area was below the minimum
    int fromWidth = 0, fromHeight = 0;  // the page before the crop
    // The box kept, in the page's pixels before the crop (inter-panel: the page after it,
    // since that crop removes bands inside the page rather than one outer box).
    int left = 0, top = 0, right = 0, bottom = 0;
};

// What page processing decided for one output page.
struct PageDecisions {
    std::string mode;          // "N" kept, "R" turned, "S1"/"S2" first/second half of a split spread
    std::string background;    // the border colour detected on the page: "white" or "black"
    std::string border;        // the fill colour used: "white" or "black"
    bool borderForced = false;  // the fill came from an option, not from detection
    bool colour = false;        // kept in colour (else grey)
    double gamma = 1.0;         // the gamma applied (1: none)
    bool autocontrast = false;
    int contrastLow = 0, contrastHigh = 255;  // the tones stretched to 0..255 when applied
    std::vector<CropRecord> crops;
    std::string resizeRule = "keep";  // "keep", "contain", "fit", "pad" or "stretch"
    std::string resizeFilter = "none";  // "lanczos", "bicubic" or "none"
    bool quantized = false;  // reduced to the device's palette
    int width = 0, height = 0;  // the saved page
    std::string format;         // "JPEG", "PNG", "GIF" or "WebP"
    int quality = 0;            // of a lossy encoding; 0 for a lossless one
    std::vector<PanelRecord> panels;  // the panels it shows, in reading order
    // A panel page shows the panel with this number (1...) of the page saved as
    // `panelOf`; 0 for a page.
    int panelOrdinal = 0;
    std::string panelOf;
};

// How one page image went into an AZW3 book's image record.
struct Azw3ImageRecord {
    std::string file;        // the page image's name
    std::uintmax_t bytes = 0;  // of its record
    int quality = 0;         // JPEG quality of its bytes; 0 for a PNG or GIF kept as it was
    double scale = 1.0;      // its width against the processed page's (below 1: scaled down)
    bool lowered = false;    // re-encoded to fit the book's image limit
};

struct OutputPage {
    std::string file;  // the page file's name in the book
    PageDecisions decisions;
    std::vector<Azw3ImageRecord> azw3;  // AZW3 books: its image records (two for a cut Scribe page)
};

struct ScanIssueRecord {
    std::string severity, code, message, location;
};

// What one job did, for its receipt. The job driver fills it on its driving thread when
// the face that runs the job asks for one.
struct JobRecord {
    using Clock = std::chrono::steady_clock;

    std::vector<std::pair<std::string, double>> steps;  // step and its seconds, in order
    std::vector<ScanIssueRecord> issues;                // every safety-scan issue of the job
    // Page files in the pages folder (relative, "/"-separated) once renamed, mapped to
    // their names in the source.
    std::map<std::string, std::string> pageSources;
    // Page processing's results by the processed file (same keys as pageSources).
    std::map<std::string, std::vector<OutputPage>> processed;
    std::vector<std::string> outputs;  // the book files written, in volume order
    // Book files that took another name than planned, mapped to the name of the file that
    // already held the planned one.
    std::map<std::string, std::string> takenNames;

    // Ends the step running since the previous call (or since the record began).
    void endStep(const std::string& name) {
        const auto now = Clock::now();
        steps.emplace_back(name, std::chrono::duration<double>(now - stepStart_).count());
        stepStart_ = now;
    }

private:
    Clock::time_point stepStart_ = Clock::now();
};

}  // namespace model
