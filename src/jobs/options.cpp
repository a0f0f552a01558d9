#include "jobs/options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <sstream>

#include "model/errors.h"
#include "platform/text.h"

namespace rovev2adura {

namespace {

using Options = model::ConversionOptions;

enum class Kind { Flag, Int, OptInt, Real, Text, OptText, NoPreflight };

struct OptionSpec {
    const char* group;
    const char* flags;    // CLI11 form: "-p,--profile"
    const char* shown;    // help form: "-p, --profile PROFILE"
    Kind kind;
    const char* help;
};

std::string profileHelp() {
    return "Device profile (Available options: " + platform::join(image::ProfileData::builtinCodes(), ", ") +
           ") [Default=KV]";
}

// The option table, in help order.
const std::vector<OptionSpec>& table() {
    static const std::vector<OptionSpec> t = {
        {"MAIN", "-p,--profile", "-p, --profile PROFILE", Kind::Text, nullptr},
        {"MAIN", "-m,--manga-style", "-m, --manga-style", Kind::Flag, "Manga style (right-to-left reading and splitting)"},
        {"MAIN", "--lightnovel", "--lightnovel", Kind::Flag, "Only resize images and preserve original file structure."},
        {"MAIN", "--ebok", "--ebok", Kind::Flag, "Force EBOK tag instead of PDOC for MOBI"},
        {"MAIN", "--invertdirection", "--invertdirection", Kind::Flag, "Invert page turn direction"},
        {"MAIN", "-q,--hq", "-q, --hq", Kind::Flag, "Try to increase the quality of magnification"},
        {"MAIN", "-2,--two-panel", "-2, --two-panel", Kind::Flag, "Display two not four panels in Panel View mode"},
        {"MAIN", "--vertical4panel", "--vertical4panel", Kind::Flag, "Display side panels first in virtual panel view"},
        {"MAIN", "-w,--webtoon", "-w, --webtoon", Kind::Flag, "Webtoon processing mode"},
        {"MAIN", "--ts,--targetsize", "--ts, --targetsize TARGETSIZE", Kind::OptInt,
         "the maximal size of output file in MB. [Default=100MB for webtoon and 400MB for others]"},
        {"PROCESSING", "-n,--noprocessing", "-n, --noprocessing", Kind::Flag,
         "Do not modify image and ignore any profile or processing option"},
        {"PROCESSING", "--legacyextract", "--legacyextract", Kind::Flag, "Use the backup PDF/EPUB reader when normal extraction fails"},
        {"PROCESSING", "--pdfwidth", "--pdfwidth", Kind::Flag, "Render vector PDFs to device width instead of height."},
        {"PROCESSING", "--smartcovercrop", "--smartcovercrop", Kind::Flag, "Attempt to crop main cover from wide image"},
        {"PROCESSING", "--coverfill", "--coverfill", Kind::Flag, "Crop cover to fill screen"},
        {"PROCESSING", "-u,--upscale", "-u, --upscale", Kind::Flag, "Resize images smaller than device's resolution"},
        {"PROCESSING", "-s,--stretch", "-s, --stretch", Kind::Flag, "Stretch images to device's resolution"},
        {"PROCESSING", "-r,--splitter", "-r, --splitter SPLITTER", Kind::Int,
         "Double page parsing mode. 0: Split 1: Rotate 2: Both [Default=1]"},
        {"PROCESSING", "-g,--gamma", "-g, --gamma GAMMA", Kind::Real,
         "Apply gamma correction to linearize the image [Default=Auto]"},
        {"PROCESSING", "-c,--cropping", "-c, --cropping CROPPING", Kind::Int,
         "Set cropping mode. 0: Disabled 1: Margins 2: Margins + page numbers [Default=0]"},
        {"PROCESSING", "--cp,--croppingpower", "--cp, --croppingpower CROPPINGP", Kind::Real, "Set cropping power [Default=1.0]"},
        {"PROCESSING", "--preservemargin", "--preservemargin PRESERVEMARGIN", Kind::Int,
         "After calculating crop, back up specified percentage amount. [Default=0]"},
        {"PROCESSING", "--cm,--croppingminimum", "--cm, --croppingminimum CROPPINGM", Kind::Real,
         "Set cropping minimum area ratio [Default=0.0]"},
        {"PROCESSING", "--ipc,--interpanelcrop", "--ipc, --interpanelcrop INTERPANELCROP", Kind::Int,
         "Crop empty sections. 0: Disabled 1: Horizontally 2: Both [Default=0]"},
        {"PROCESSING", "--blackborders", "--blackborders", Kind::Flag, "Disable autodetection and force black borders"},
        {"PROCESSING", "--whiteborders", "--whiteborders", Kind::Flag, "Disable autodetection and force white borders"},
        {"PROCESSING", "--forcecolor", "--forcecolor", Kind::Flag, "Don't convert images to grayscale"},
        {"PROCESSING", "--forcepng", "--forcepng", Kind::Flag, "Create PNG files instead JPEG for black and white images"},
        {"PROCESSING", "--force-png-rgb", "--force-png-rgb", Kind::Flag, "Force color images to be saved as PNG"},
        {"PROCESSING", "--webp", "--webp", Kind::Flag, "Replace JPG with lossy WEBP and PNG with lossless WEBP"},
        {"PROCESSING", "--pnglegacy", "--pnglegacy", Kind::Flag, "Use a more compatible 8 bit png instead of 4 bit"},
        {"PROCESSING", "--noquantize", "--noquantize", Kind::Flag, "Don't quantize to 16 color PNG"},
        {"PROCESSING", "--mozjpeg", "--mozjpeg", Kind::Flag, "Create JPEG files using mozJpeg"},
        {"PROCESSING", "--jpeg-quality", "--jpeg-quality JPEGQUALITY", Kind::OptInt,
         "The JPEG quality, on a scale from 0 (worst) to 95 (best). Default 85 for most devices."},
        {"PROCESSING", "--maximizestrips", "--maximizestrips", Kind::Flag, "Turn 1x4 strips to 2x2 strips"},
        {"PROCESSING", "-d,--delete", "-d, --delete", Kind::Flag, "Delete source file(s) or a directory. It's not recoverable."},
        {"PROCESSING", "--tempdir", "--tempdir", Kind::Flag, "Create temporary files directory on source file drive."},
        {"OUTPUT SETTINGS", "-o,--output", "-o, --output OUTPUT", Kind::OptText,
         "Output generated file to specified directory or file"},
        {"OUTPUT SETTINGS", "-t,--title", "-t, --title TITLE", Kind::Text, "Comic title [Default=filename or directory name]"},
        {"OUTPUT SETTINGS", "--metadatatitle", "--metadatatitle METADATATITLE", Kind::Int,
         "Write title using ComicInfo.xml or other embedded metadata. 1: Combine Title with default schema 2: Use Title only"},
        {"OUTPUT SETTINGS", "--keepcomicinfo", "--keepcomicinfo KEEPCOMICINFO", Kind::Int, "Keep any original ComicInfo.xml files"},
        {"OUTPUT SETTINGS", "-a,--author", "-a, --author AUTHOR", Kind::Text, "Author name [Default=Folioforge]"},
        {"OUTPUT SETTINGS", "--language", "--language LANGUAGE", Kind::Text, "EPUB language [Default=en-US]"},
        {"OUTPUT SETTINGS", "-f,--format", "-f, --format FORMAT", Kind::Text,
         "Output format (Available options: Auto, MOBI, MOBI-PASSTHROUGH, EPUB, CBZ, KFX, MOBI+EPUB, PDF) [Default=Auto]"},
        {"OUTPUT SETTINGS", "--epub-passthrough", "--epub-passthrough", Kind::Flag,
         "Convert an EPUB directly to MOBI while preserving its text, layout, and resources"},
        {"OUTPUT SETTINGS", "--no-preflight", "--no-preflight", Kind::NoPreflight,
         "Disable EPUB structure and blank-page safety checks"},
        {"OUTPUT SETTINGS", "--nokepub", "--nokepub", Kind::Flag,
         "If format is EPUB, output file with '.epub' extension rather than '.kepub.epub'"},
        {"OUTPUT SETTINGS", "-b,--batchsplit", "-b, --batchsplit BATCHSPLIT", Kind::Int,
         "Split output into multiple files. 0: Don't split 1: Automatic mode 2: Consider every subdirectory as separate volume [Default=0]"},
        {"OUTPUT SETTINGS", "--spreadshift", "--spreadshift", Kind::Flag,
         "Shift first page to opposite side in landscape for spread alignment"},
        {"OUTPUT SETTINGS", "--onepagelandscape", "--onepagelandscape", Kind::Flag, "Show a single centered page in landscape"},
        {"OUTPUT SETTINGS", "--norotate", "--norotate", Kind::Flag, "Do not rotate double page spreads in spread splitter option."},
        {"OUTPUT SETTINGS", "--rotateright", "--rotateright", Kind::Flag, "Rotate double page spreads in opposite direction."},
        {"OUTPUT SETTINGS", "--rotatefirst", "--rotatefirst", Kind::Flag, "Put rotated 2 page spread first in spread splitter option."},
        {"OUTPUT SETTINGS", "--autolevel", "--autolevel", Kind::Flag,
         "Set most common dark pixel value to be black point for leveling."},
        {"OUTPUT SETTINGS", "--noautocontrast", "--noautocontrast", Kind::Flag, "Disable autocontrast."},
        {"OUTPUT SETTINGS", "--colorautocontrast", "--colorautocontrast", Kind::Flag,
         "Autocontrast color pages too. Skipped for pages without near blacks or whites."},
        {"OUTPUT SETTINGS", "--filefusion", "--filefusion", Kind::Flag, "Combines all input files into a single file."},
        {"OUTPUT SETTINGS", "--eraserainbow", "--eraserainbow", Kind::Flag,
         "Erase rainbow effect on color eink screen by attenuating interfering frequencies"},
        {"CUSTOM PROFILE", "--customwidth", "--customwidth CUSTOMWIDTH", Kind::Int,
         "Replace screen width provided by device profile"},
        {"CUSTOM PROFILE", "--customheight", "--customheight CUSTOMHEIGHT", Kind::Int,
         "Replace screen height provided by device profile"},
    };
    return t;
}

// Binds a table row to the record field that carries the option's destination name.
void bind(CLI::App& app, const OptionSpec& option, Options& o) {
    std::string help = option.help ? option.help : profileHelp();
    std::string f = option.flags;
    auto flag = [&](bool& field) { app.add_flag(f, field, help); };
    auto integer = [&](int& field) { app.add_option(f, field, help); };
    auto real = [&](double& field) { app.add_option(f, field, help); };
    auto text = [&](std::string& field) { app.add_option(f, field, help); };

    if (f == "-p,--profile") text(o.profile);
    else if (f == "-m,--manga-style") flag(o.righttoleft);
    else if (f == "--lightnovel") flag(o.lightnovel);
    else if (f == "--ebok") flag(o.ebok);
    else if (f == "--invertdirection") flag(o.invertdirection);
    else if (f == "-q,--hq") flag(o.hq);
    else if (f == "-2,--two-panel") flag(o.autoscale);
    else if (f == "--vertical4panel") flag(o.vertical4panel);
    else if (f == "-w,--webtoon") flag(o.webtoon);
    else if (f == "--ts,--targetsize") app.add_option(f, o.targetsize, help);
    else if (f == "-n,--noprocessing") flag(o.noprocessing);
    else if (f == "--legacyextract") flag(o.legacyextract);
    else if (f == "--pdfwidth") flag(o.pdfwidth);
    else if (f == "--smartcovercrop") flag(o.smartcovercrop);
    else if (f == "--coverfill") flag(o.coverfill);
    else if (f == "-u,--upscale") flag(o.upscale);
    else if (f == "-s,--stretch") flag(o.stretch);
    else if (f == "-r,--splitter") integer(o.splitter);
    else if (f == "-g,--gamma") real(o.gamma);
    else if (f == "-c,--cropping") integer(o.cropping);
    else if (f == "--cp,--croppingpower") real(o.croppingp);
    else if (f == "--preservemargin") integer(o.preservemargin);
    else if (f == "--cm,--croppingminimum") real(o.croppingm);
    else if (f == "--ipc,--interpanelcrop") integer(o.interpanelcrop);
    else if (f == "--blackborders") flag(o.black_borders);
    else if (f == "--whiteborders") flag(o.white_borders);
    else if (f == "--forcecolor") flag(o.forcecolor);
    else if (f == "--forcepng") flag(o.forcepng);
    else if (f == "--force-png-rgb") flag(o.force_png_rgb);
    else if (f == "--webp") flag(o.webp);
    else if (f == "--pnglegacy") flag(o.pnglegacy);
    else if (f == "--noquantize") flag(o.noquantize);
    else if (f == "--mozjpeg") flag(o.mozjpeg);
    else if (f == "--jpeg-quality") app.add_option(f, o.jpegquality, help);
    else if (f == "--maximizestrips") flag(o.maximizestrips);
    else if (f == "-d,--delete") flag(o.delete_);
    else if (f == "--tempdir") flag(o.tempdir);
    else if (f == "-o,--output") app.add_option(f, o.output, help);
    else if (f == "-t,--title") text(o.title);
    else if (f == "--metadatatitle") integer(o.metadatatitle);
    else if (f == "--keepcomicinfo") integer(o.keepcomicinfo);
    else if (f == "-a,--author") text(o.author);
    else if (f == "--language") text(o.language);
    else if (f == "-f,--format") text(o.format);
    else if (f == "--epub-passthrough") flag(o.epub_passthrough);
    else if (f == "--no-preflight") app.add_flag_callback(f, [&o] { o.preflight = false; }, help);
    else if (f == "--nokepub") flag(o.noKepub);
    else if (f == "-b,--batchsplit") integer(o.batchsplit);
    else if (f == "--spreadshift") flag(o.spreadshift);
    else if (f == "--onepagelandscape") flag(o.onepagelandscape);
    else if (f == "--norotate") flag(o.norotate);
    else if (f == "--rotateright") flag(o.rotateright);
    else if (f == "--rotatefirst") flag(o.rotatefirst);
    else if (f == "--autolevel") flag(o.autolevel);
    else if (f == "--noautocontrast") flag(o.noautocontrast);
    else if (f == "--colorautocontrast") flag(o.colorautocontrast);
    else if (f == "--filefusion") flag(o.filefusion);
    else if (f == "--eraserainbow") flag(o.eraserainbow);
    else if (f == "--customwidth") integer(o.customwidth);
    else if (f == "--customheight") integer(o.customheight);
    else throw std::logic_error("option without a field: " + f);
}

void appendHelpLine(std::ostringstream& out, const std::string& shown, const std::string& help) {
    const size_t column = 24;
    out << "  " << shown;
    if (shown.size() + 2 < column) out << std::string(column - 2 - shown.size(), ' ');
    else out << "\n" << std::string(column, ' ');
    out << help << "\n";
}

}  // namespace

Parser::Parser() : options_(std::make_unique<Options>()), app_(std::make_unique<CLI::App>("", "ozm-c2e")) {
    CLI::App& app = *app_;
    app.set_help_flag();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.allow_windows_style_options(false);
    app.add_flag("-h,--help", help_, "Show this help message and exit");
    app.add_option("input", options_->input, "Full path to comic folder or file(s) to be processed.");
    for (const auto& option : table()) bind(app, option, *options_);
}

Parser::~Parser() = default;

void Parser::parse(const std::vector<std::string>& args) {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app_->parse(reversed);
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
}

std::string Parser::usage() { return "usage: ozm-c2e [options] [input]"; }

std::string Parser::help() {
    std::ostringstream out;
    out << usage() << "\n\nMANDATORY:\n";
    appendHelpLine(out, "input", "Full path to comic folder or file(s) to be processed.");
    std::string group;
    for (const auto& option : table()) {
        if (group != option.group) {
            group = option.group;
            out << "\n" << group << ":\n";
        }
        appendHelpLine(out, option.shown, option.help ? option.help : profileHelp());
    }
    out << "\nOTHER:\n";
    appendHelpLine(out, "-h, --help", "Show this help message and exit");
    return out.str();
}

std::unique_ptr<Parser> makeParser() { return std::make_unique<Parser>(); }

model::ConversionOptions checkOptions(model::ConversionOptions o) {
    using image::ProfileData::inProfilesKindle;
    using image::ProfileData::inProfilesRemarkable;
    using platform::contains;
    using platform::startsWith;

    auto atLeastOneBatch = [&] {
        if (o.batchsplit != 2) o.batchsplit = 1;
    };

    // 1
    o.panelview = true;
    o.iskindle = false;
    o.isKobo = false;
    o.bordersColor.reset();
    o.keep_epub = false;
    o.passthrough_destinations.clear();
    // 2
    if (o.format == "MOBI-PASSTHROUGH") {
        o.epub_passthrough = true;
        o.format = "MOBI";
    } else if (o.epub_passthrough) {
        o.format = "MOBI";
    }
    // 3
    if (inProfilesKindle(o.profile)) o.iskindle = true;
    else o.isKobo = true;
    // 4
    if (o.lightnovel) o.noKepub = true;
    // 5
    if (o.epub_passthrough && o.filefusion)
        throw model::UserWarning("EPUB book passthrough cannot be combined with File Fusion.");
    // 6
    if (!o.iskindle && (contains(o.format, "MOBI") || contains(o.format, "EPUB-200MB") || contains(o.format, "KFX")))
        throw model::UserWarning("MOBI/Send to Kindle not supported for non-Kindle profiles");
    // 7-9
    if (o.format == "PDF-200MB") {
        o.targetsize = 195;
        o.format = "PDF";
        atLeastOneBatch();
    }
    if (o.format == "EPUB-200MB") {
        o.targetsize = 195;
        o.format = "EPUB";
        atLeastOneBatch();
    }
    if (o.format == "MOBI+EPUB-200MB") {
        o.keep_epub = true;
        o.targetsize = 195;
        o.format = "MOBI";
        atLeastOneBatch();
    }
    // 10
    if ((!o.targetsize || *o.targetsize == 0) && startsWith(o.profile, "Rmk")) o.targetsize = 95;
    // 11
    if (o.format == "MOBI+EPUB") {
        o.keep_epub = true;
        o.format = "MOBI";
    }
    // 12
    o.kfx = false;
    // 13
    if (o.format == "Auto") {
        if (o.profile == "KDX") o.format = "CBZ";
        else if (inProfilesKindle(o.profile)) o.format = "MOBI";
        else if (inProfilesRemarkable(o.profile)) o.format = "PDF";
        else o.format = "EPUB";
    }
    // 14
    if (o.white_borders) o.bordersColor = "white";
    if (o.black_borders) o.bordersColor = "black";
    // 15
    if (o.format == "MOBI" || o.format == "KFX") atLeastOneBatch();
    // 16
    if (o.profile == "K1" || o.profile == "K2" || o.profile == "K34" || o.profile == "KDX") {
        o.panelview = false;
        o.hq = false;
    }
    // 17
    if (!o.hq && !o.autoscale) o.panelview = false;
    // 18
    if (o.webtoon) {
        o.panelview = false;
        o.righttoleft = false;
        o.upscale = false;
        o.hq = false;
        o.white_borders = true;
        o.bordersColor = "white";
    }
    // 19
    if (o.profile == "OTHER") {
        o.panelview = false;
        o.hq = false;
    }
    // 20
    if (contains(o.profile, "Ko")) {
        o.panelview = false;
        o.hq = false;
    }
    // 21
    if (o.format == "KFX") {
        o.targetsize = 195;
        o.format = "EPUB";
        o.kfx = true;
        o.panelview = false;
    }
    // 22
    if (o.customwidth != 0 || o.customheight != 0) {
        auto base = image::ProfileData::lookup(o.profile);
        if (!base)
            throw model::UserWarning("Unknown device profile \"" + o.profile + "\". Choose one of: " +
                                     platform::join(image::ProfileData::builtinCodes(), ", ") + ".");
        int w = o.customwidth != 0 ? o.customwidth : base->width();
        int h = o.customheight != 0 ? o.customheight : base->height();
        image::ProfileData::setCustom(image::ProfileRow{"Custom", {w, h}, image::Palette16, base->gamma});
        o.profile = "Custom";
    }
    // 23
    auto row = image::ProfileData::lookup(o.profile);
    if (!row)
        throw model::UserWarning("Unknown device profile \"" + o.profile + "\". Choose one of: " +
                                 platform::join(image::ProfileData::builtinCodes(), ", ") + ".");
    // A screen without a size cannot hold a page: OTHER needs both custom sides.
    if (row->width() <= 0 || row->height() <= 0)
        throw model::UserWarning("The screen size is not set: give a custom width and height "
                                 "(--customwidth and --customheight) greater than 0.");
    o.profileData = *row;
    // 24
    if (!o.jpegquality || *o.jpegquality == 0)
        o.jpegquality = (startsWith(o.profile, "KS") || o.profile == "KCS") ? 90 : 85;
    // 25-27
    o.kindle_azw3 = o.iskindle && (contains(o.format, "MOBI") || contains(o.format, "EPUB"));
    o.kindle_scribe_azw3 = startsWith(o.profile, "KS") && o.kindle_azw3;
    o.webp_output = o.format != "PDF" && !o.kindle_azw3 && o.webp;
    // 28
    if (o.profile == "KDX" && o.format == "CBZ") o.profileData.resolution.second = 1200;
    // 29
    if (o.kindle_scribe_azw3) o.profileData.resolution.first = std::min(1920, o.profileData.resolution.first);
    return o;
}

}  // namespace rovev2adura
