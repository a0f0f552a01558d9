#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "model/panel_box.h"
#include "model/profiles.h"

namespace imaging {
class Cover;
}

namespace model {

// Largest image record of an AZW3 book, in KiB. Fixed-layout comics are read on devices
// with page images up to 800 KB; the failures reported for large comic pages are about
// pixel height, which the Scribe split already bounds. A cautious user may go down to
// the 127 KiB of reflowable books; the top of the range is for experiments.
inline constexpr int kAzw3DefaultImageLimitKiB = 800;
inline constexpr int kAzw3LowestImageLimitKiB = 127;
inline constexpr int kAzw3HighestImageLimitKiB = 10240;

// Every setting of one conversion job: the raw option fields (named by their
// command-line destination names), the fields derived by checkOptions, and the job
// fields filled while the job runs. Each job works on its own copy; worker tasks get
// their own copy too, so nothing here is shared between threads.
struct ConversionOptions {
    // --- raw fields (the option table) ---
    std::vector<std::string> input;
    std::string profile = "KV";
    bool righttoleft = false;
    bool lightnovel = false;
    bool ebok = false;
    bool invertdirection = false;
    bool hq = false;
    bool autoscale = false;
    bool vertical4panel = false;
    bool webtoon = false;
    std::optional<int> targetsize;  // MiB
    // Largest image record of an AZW3 book, in KiB; absent means the default.
    std::optional<int> azw3imagelimit;

    bool noprocessing = false;
    bool legacyextract = false;
    bool pdfwidth = false;
    bool smartcovercrop = false;
    bool coverfill = false;
    bool upscale = false;
    bool stretch = false;
    int splitter = 1;
    double gamma = 0.0;
    int cropping = 0;
    double croppingp = 1.0;
    int preservemargin = 0;
    double croppingm = 0.0;
    int interpanelcrop = 0;
    bool black_borders = false;
    bool white_borders = false;
    bool forcecolor = false;
    bool forcepng = false;
    bool force_png_rgb = false;
    bool webp = false;
    bool pnglegacy = false;
    bool noquantize = false;
    bool mozjpeg = false;
    std::optional<int> jpegquality;
    bool maximizestrips = false;
    bool delete_ = false;  // --delete (a C++ keyword, hence the underscore)
    bool tempdir = false;

    std::optional<std::string> output;
    std::string title = "defaulttitle";
    int metadatatitle = 0;
    int keepcomicinfo = 0;
    std::string author = "defaultauthor";
    std::string language = "en-US";
    std::string format = "Auto";
    bool epub_passthrough = false;
    bool preflight = true;
    bool noKepub = false;
    int batchsplit = 0;
    bool spreadshift = false;
    bool onepagelandscape = false;
    bool norotate = false;
    bool rotateright = false;
    bool rotatefirst = false;
    bool autolevel = false;
    bool noautocontrast = false;
    bool colorautocontrast = false;
    bool filefusion = false;
    bool eraserainbow = false;
    bool detect_panels = false;  // find each page's panels (Kindle panel view, receipt)
    bool panel_pages = false;    // follow each page of two or more panels by a page per panel
    std::optional<std::string> receipt;  // a JSON record of the job is written here
    bool no_progress = false;            // no live progress line on a terminal
    // Every input is a library: a folder of books converted into `output` at their
    // places, each book skipped while it is up to date.
    bool library = false;
    std::optional<std::string> shard;  // "K/N": a library run takes only its share of the books
    bool progress_json = false;        // progress as JSON lines on standard output

    int customwidth = 0;
    int customheight = 0;

    // --- derived by checkOptions ---
    bool panelview = true;
    bool iskindle = false;
    bool isKobo = false;
    std::optional<std::string> bordersColor;  // "white", "black" or absent
    bool keep_epub = false;
    std::map<std::string, std::string> passthrough_destinations;
    bool kfx = false;
    ProfileRow profileData;
    bool kindle_azw3 = false;
    bool kindle_scribe_azw3 = false;
    bool webp_output = false;

    // --- job fields ---
    std::vector<std::string> authors;
    std::string series;
    std::string volume;
    std::string number;
    std::string summary;
    std::vector<std::pair<int, std::string>> comicinfo_chapters;
    std::optional<std::string> comicinfo_xml;
    std::optional<std::pair<int, int>> kfx_resolution;
    std::string baseTitle;
    std::string uuid;
    // One pair per written volume: the volume's cover (or none) and its UUID.
    std::vector<std::pair<std::shared_ptr<const imaging::Cover>, std::string>> covers;
    // Output page file name -> flags ("Rotated", "BlackBackground").
    std::map<std::string, std::vector<std::string>> imgMetadata;
    // Output page file name -> its panels in its own pixels, in reading order (with
    // detect_panels).
    std::map<std::string, std::vector<PixelBox>> imgPanels;
    // The job's stop request, set by the face that runs the job (the desktop's Stop
    // button, the command line's interrupt signals). Pools, child processes, PDF
    // rendering, staging and the scans observe it; a default token never stops.
    std::stop_token stop;

    // Field by field; the two front ends are tested against each other with it.
    bool operator==(const ConversionOptions&) const = default;
};

}  // namespace model
