/*
 * Builds the command-line parser from one option table, so that parsing and the help text come
 * from the same rows, and turns a parsed option record into the settings a conversion uses. Each
 * row's Field variant tells bind how to register it with CLI11. bool members become flags, other
 * members take values, and the two tag types have handling of their own. Parser::parse fills a
 * ConversionOptions, makes its text fields UTF-8 and makes its format canonical. checkOptions then
 * derives the dependent settings and throws model::UserWarning for combinations that cannot be
 * carried out.
 */
#include "jobs/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <type_traits>
#include <variant>

#include "model/errors.h"
#include "platform/text.h"

namespace jobs {

namespace {

using Options = model::ConversionOptions;

// `--no-preflight` stores false into `preflight`.
struct NoPreflight {};
// `--azw3-image-limit` is read by its own rule: a plain decimal number within range.
struct ImageLimitKiB {};

// The record field an option fills: its destination, and by its type the kind of option.
using Field = std::variant<bool Options::*, int Options::*, double Options::*, std::string Options::*,
                           std::optional<int> Options::*, std::optional<std::string> Options::*, NoPreflight,
                           ImageLimitKiB>;

// One row both registers an option with CLI11 (flags, field) and describes it in the help (group,
// shown, help).
struct OptionRow {
    // help() starts a new heading whenever the group changes, so the rows of one group must stay
    // next to each other, or their heading appears twice.
    const char* group;
    const char* flags;  // CLI11 form: "-p,--profile"
    const char* shown;  // help form: "-p, --profile PROFILE"
    Field field;
    const char* help;   // null: the profile or format help, made from its table
};

// The formats -f takes, in help order. The "-200MB" forms are what the window's format list
// hands over; the command line takes them too but does not advertise them.
const std::vector<std::string> kFormats = {"Auto", "MOBI", "MOBI-PASSTHROUGH", "EPUB", "CBZ", "KFX", "MOBI+EPUB",
                                           "PDF", "AZW3"};
// canonicalFormat accepts these, but neither formatHelp nor the error message lists them.
const std::vector<std::string> kQuietFormats = {"EPUB-200MB", "PDF-200MB", "MOBI+EPUB-200MB"};

std::string formatHelp() {
    return "Output format (Available options: " + platform::join(kFormats, ", ") + ") [Default=Auto]";
}

// A format in any case is the format: "epub" is EPUB. Anything else is refused rather than
// quietly becoming an EPUB.
std::string canonicalFormat(const std::string& given) {
    // Compares without regard to letter case and returns the table's spelling. For example,
    // "mobi+epub-200mb" becomes "MOBI+EPUB-200MB", which checkOptions then resolves.
    for (const auto* list : {&kFormats, &kQuietFormats})
        for (const std::string& f : *list)
            if (platform::toLower(f) == platform::toLower(given)) return f;
    throw UsageError("Unknown output format \"" + given + "\". Choose one of: " + platform::join(kFormats, ", ") +
                     ".");
}

std::string profileHelp() {
    return "Device profile (Available options: " + platform::join(model::ProfileData::builtinCodes(), ", ") +
           ") [Default=KV]";
}

// The option table, in help order.
const std::vector<OptionRow>& table() {
    // A function-local static, built on the first call and shared by Parser and helpRows. Its
    // order is the help order.
    static const std::vector<OptionRow> t = {
        {"MAIN", "-p,--profile", "-p, --profile PROFILE", &Options::profile, nullptr},
        {"MAIN", "-m,--manga-style", "-m, --manga-style", &Options::righttoleft, "Manga style (right-to-left reading and splitting)"},
        {"MAIN", "--lightnovel", "--lightnovel", &Options::lightnovel, "Only resize images and preserve original file structure."},
        {"MAIN", "--ebok", "--ebok", &Options::ebok, "Force EBOK tag instead of PDOC for MOBI"},
        {"MAIN", "--invertdirection", "--invertdirection", &Options::invertdirection, "Invert page turn direction"},
        {"MAIN", "-q,--hq", "-q, --hq", &Options::hq, "Try to increase the quality of magnification"},
        {"MAIN", "-2,--two-panel", "-2, --two-panel", &Options::autoscale, "Display two not four panels in Panel View mode"},
        {"MAIN", "--vertical4panel", "--vertical4panel", &Options::vertical4panel, "Display side panels first in virtual panel view"},
        {"MAIN", "--detect-panels", "--detect-panels", &Options::detect_panels,
         "Find the panels of every page: Kindle panel view zooms into each panel in reading order, and the "
         "receipt lists them"},
        {"MAIN", "--panel-pages", "--panel-pages", &Options::panel_pages,
         "After every page with two or more panels, add a page for each panel, fitted to the screen (finds the "
         "panels as --detect-panels does)"},
        {"MAIN", "-w,--webtoon", "-w, --webtoon", &Options::webtoon, "Webtoon processing mode"},
        {"MAIN", "--ts,--targetsize", "--ts, --targetsize TARGETSIZE", &Options::targetsize,
         "the maximal size of output file in MB. [Default=100MB for webtoon and 400MB for others]"},
        {"PROCESSING", "-n,--noprocessing", "-n, --noprocessing", &Options::noprocessing,
         "Do not modify image and ignore any profile or processing option"},
        {"PROCESSING", "--legacyextract", "--legacyextract", &Options::legacyextract, "Use the backup PDF/EPUB reader when normal extraction fails"},
        {"PROCESSING", "--pdfwidth", "--pdfwidth", &Options::pdfwidth, "Render vector PDFs to device width instead of height."},
        {"PROCESSING", "--smartcovercrop", "--smartcovercrop", &Options::smartcovercrop, "Attempt to crop main cover from wide image"},
        {"PROCESSING", "--coverfill", "--coverfill", &Options::coverfill, "Crop cover to fill screen"},
        {"PROCESSING", "-u,--upscale", "-u, --upscale", &Options::upscale, "Resize images smaller than device's resolution"},
        {"PROCESSING", "-s,--stretch", "-s, --stretch", &Options::stretch, "Stretch images to device's resolution"},
        {"PROCESSING", "-r,--splitter", "-r, --splitter SPLITTER", &Options::splitter,
         "Double page parsing mode. 0: Split 1: Rotate 2: Both [Default=1]"},
        {"PROCESSING", "-g,--gamma", "-g, --gamma GAMMA", &Options::gamma,
         "Apply gamma correction to linearize the image [Default=Auto]"},
        {"PROCESSING", "-c,--cropping", "-c, --cropping CROPPING", &Options::cropping,
         "Set cropping mode. 0: Disabled 1: Margins 2: Margins + page numbers [Default=0]"},
        {"PROCESSING", "--cp,--croppingpower", "--cp, --croppingpower CROPPINGP", &Options::croppingp, "Set cropping power [Default=1.0]"},
        {"PROCESSING", "--preservemargin", "--preservemargin PRESERVEMARGIN", &Options::preservemargin,
         "After calculating crop, back up specified percentage amount. [Default=0]"},
        {"PROCESSING", "--cm,--croppingminimum", "--cm, --croppingminimum CROPPINGM", &Options::croppingm,
         "Set cropping minimum area ratio [Default=0.0]"},
        {"PROCESSING", "--ipc,--interpanelcrop", "--ipc, --interpanelcrop INTERPANELCROP", &Options::interpanelcrop,
         "Crop empty sections. 0: Disabled 1: Horizontally 2: Both [Default=0]"},
        {"PROCESSING", "--blackborders", "--blackborders", &Options::black_borders, "Disable autodetection and force black borders"},
        {"PROCESSING", "--whiteborders", "--whiteborders", &Options::white_borders, "Disable autodetection and force white borders"},
        {"PROCESSING", "--forcecolor", "--forcecolor", &Options::forcecolor, "Don't convert images to grayscale"},
        {"PROCESSING", "--forcepng", "--forcepng", &Options::forcepng, "Create PNG files instead JPEG for black and white images"},
        {"PROCESSING", "--force-png-rgb", "--force-png-rgb", &Options::force_png_rgb, "Force color images to be saved as PNG"},
        {"PROCESSING", "--webp", "--webp", &Options::webp, "Replace JPG with lossy WEBP and PNG with lossless WEBP"},
        {"PROCESSING", "--pnglegacy", "--pnglegacy", &Options::pnglegacy, "Use a more compatible 8 bit png instead of 4 bit"},
        {"PROCESSING", "--noquantize", "--noquantize", &Options::noquantize, "Don't quantize to 16 color PNG"},
        {"PROCESSING", "--mozjpeg", "--mozjpeg", &Options::mozjpeg, "Create JPEG files using mozJpeg"},
        {"PROCESSING", "--jpeg-quality", "--jpeg-quality JPEGQUALITY", &Options::jpegquality,
         "The JPEG quality, on a scale from 0 (worst) to 95 (best). Default 85 for most devices."},
        {"PROCESSING", "--maximizestrips", "--maximizestrips", &Options::maximizestrips, "Turn 1x4 strips to 2x2 strips"},
        {"PROCESSING", "-d,--delete", "-d, --delete", &Options::delete_, "Delete source file(s) or a directory. It's not recoverable."},
        {"PROCESSING", "--tempdir", "--tempdir", &Options::tempdir, "Create temporary files directory on source file drive."},
        {"OUTPUT SETTINGS", "-o,--output", "-o, --output OUTPUT", &Options::output,
         "Output generated file to specified directory or file"},
        {"OUTPUT SETTINGS", "-t,--title", "-t, --title TITLE", &Options::title, "Comic title [Default=filename or directory name]"},
        {"OUTPUT SETTINGS", "--metadatatitle", "--metadatatitle METADATATITLE", &Options::metadatatitle,
         "Write title using ComicInfo.xml or other embedded metadata. 1: Combine Title with default schema 2: Use Title only"},
        {"OUTPUT SETTINGS", "--keepcomicinfo", "--keepcomicinfo KEEPCOMICINFO", &Options::keepcomicinfo, "Keep any original ComicInfo.xml files"},
        {"OUTPUT SETTINGS", "-a,--author", "-a, --author AUTHOR", &Options::author, "Author name [Default=Folioforge]"},
        {"OUTPUT SETTINGS", "--language", "--language LANGUAGE", &Options::language, "EPUB language [Default=en-US]"},
        {"OUTPUT SETTINGS", "-f,--format", "-f, --format FORMAT", &Options::format, nullptr},
        {"OUTPUT SETTINGS", "--azw3-image-limit", "--azw3-image-limit KIB", ImageLimitKiB{},
         "Largest image record of an AZW3 book in KiB (127 to 10240); larger pages are re-encoded at the "
         "highest JPEG quality that fits [Default=800]"},
        {"OUTPUT SETTINGS", "--epub-passthrough", "--epub-passthrough", &Options::epub_passthrough,
         "Convert an EPUB directly to MOBI while preserving its text, layout, and resources"},
        {"OUTPUT SETTINGS", "--no-preflight", "--no-preflight", NoPreflight{},
         "Disable EPUB structure and blank-page safety checks"},
        {"OUTPUT SETTINGS", "--nokepub", "--nokepub", &Options::noKepub,
         "If format is EPUB, output file with '.epub' extension rather than '.kepub.epub'"},
        {"OUTPUT SETTINGS", "-b,--batchsplit", "-b, --batchsplit BATCHSPLIT", &Options::batchsplit,
         "Split output into multiple files. 0: Don't split 1: Automatic mode 2: Consider every subdirectory as separate volume [Default=0]"},
        {"OUTPUT SETTINGS", "--spreadshift", "--spreadshift", &Options::spreadshift,
         "Shift first page to opposite side in landscape for spread alignment"},
        {"OUTPUT SETTINGS", "--onepagelandscape", "--onepagelandscape", &Options::onepagelandscape, "Show a single centered page in landscape"},
        {"OUTPUT SETTINGS", "--norotate", "--norotate", &Options::norotate, "Do not rotate double page spreads in spread splitter option."},
        {"OUTPUT SETTINGS", "--rotateright", "--rotateright", &Options::rotateright, "Rotate double page spreads in opposite direction."},
        {"OUTPUT SETTINGS", "--rotatefirst", "--rotatefirst", &Options::rotatefirst, "Put rotated 2 page spread first in spread splitter option."},
        {"OUTPUT SETTINGS", "--autolevel", "--autolevel", &Options::autolevel,
         "Set most common dark pixel value to be black point for leveling."},
        {"OUTPUT SETTINGS", "--noautocontrast", "--noautocontrast", &Options::noautocontrast, "Disable autocontrast."},
        {"OUTPUT SETTINGS", "--colorautocontrast", "--colorautocontrast", &Options::colorautocontrast,
         "Autocontrast color pages too. Skipped for pages without near blacks or whites."},
        {"OUTPUT SETTINGS", "--filefusion", "--filefusion", &Options::filefusion, "Combines all input files into a single file."},
        {"OUTPUT SETTINGS", "--eraserainbow", "--eraserainbow", &Options::eraserainbow,
         "Erase rainbow effect on color eink screen by attenuating interfering frequencies"},
        {"OUTPUT SETTINGS", "--receipt", "--receipt RECEIPT", &Options::receipt,
         "Write a JSON record of what the job did (options, timings, outputs with their SHA-256, every page's "
         "decisions) to this file"},
        {"OUTPUT SETTINGS", "--no-progress", "--no-progress", &Options::no_progress,
         "Do not show the live progress line on a terminal"},
        {"OUTPUT SETTINGS", "--library", "--library", &Options::library,
         "Every input folder is a library: each book in it (archive, PDF, EPUB, or folder of pages) is written "
         "into -o at its place in the library, and skipped while it is up to date"},
        {"OUTPUT SETTINGS", "--shard", "--shard K/N", &Options::shard,
         "With --library, convert only the books whose place in the library falls to share K of N "
         "(0 <= K < N), to spread a library over N processes or machines"},
        {"OUTPUT SETTINGS", "--progress-json", "--progress-json", &Options::progress_json,
         "Write progress as JSON lines on standard output; console lines go to standard error"},
        {"CUSTOM PROFILE", "--customwidth", "--customwidth CUSTOMWIDTH", &Options::customwidth,
         "Replace screen width provided by device profile"},
        {"CUSTOM PROFILE", "--customheight", "--customheight CUSTOMHEIGHT", &Options::customheight,
         "Replace screen height provided by device profile"},
    };
    return t;
}

// The number parser of the other options would take "0x200" as 512 and "0200" as 128:
// only plain decimal digits are a number of KiB here.
int imageLimitKiB(const std::string& value) {
    // At most six digits, so stoi cannot overflow. "+800", " 800", "1e3" and "0x200" are refused,
    // while "0800" is read as decimal 800.
    const bool digits = !value.empty() && value.size() <= 6 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A text that is not digits gets 0 here, only to reach the error below.
    const int kib = digits ? std::stoi(value) : 0;
    // Both bounds come from model constants and are also checked by checkOptions for records that
    // did not pass this parser.
    if (!digits || kib < model::kAzw3LowestImageLimitKiB || kib > model::kAzw3HighestImageLimitKiB)
        throw UsageError("The AZW3 image limit (--azw3-image-limit) is a whole number of KiB from " +
                         std::to_string(model::kAzw3LowestImageLimitKiB) + " to " +
                         std::to_string(model::kAzw3HighestImageLimitKiB) + ", and \"" + value + "\" is not.");
    return kib;
}

// Binds a table row to the record field that carries the option's destination name.
std::string helpOf(const OptionRow& option) {
    // The table leaves help null only for the profile and format rows. The format row is
    // recognized by its member pointer being &Options::format, and any other row without help gets
    // the profile help.
    if (option.help) return option.help;
    return std::holds_alternative<std::string Options::*>(option.field) &&
                   std::get<std::string Options::*>(option.field) == &Options::format
               ? formatHelp()
               : profileHelp();
}

void bind(CLI::App& app, const OptionRow& option, Options& o) {
    const std::string help = helpOf(option);
    // std::visit selects the branch at compile time from the variant's alternative.
    std::visit(
        [&](auto member) {
            using M = decltype(member);
            if constexpr (std::is_same_v<M, NoPreflight>) {
                // The flag only ever sets preflight to false; leaving it out leaves the field as
                // it was.
                app.add_flag_callback(option.flags, [&o] { o.preflight = false; }, help);
            } else if constexpr (std::is_same_v<M, ImageLimitKiB>) {
                // The value arrives as text and goes through imageLimitKiB, so CLI11's own number
                // parsing never sees it.
                app.add_option_function<std::string>(
                    option.flags, [&o](const std::string& value) { o.azw3imagelimit = imageLimitKiB(value); }, help);
            } else if constexpr (std::is_same_v<M, bool Options::*>) {
                // Giving a flag sets its bool to true.
                app.add_flag(option.flags, o.*member, help);
            } else {
                // int, double, string and optional members take a value through CLI11's conversion
                // into the member. The callbacks and bindings refer to the record by reference,
                // which holds because Parser owns both the record and the App.
                app.add_option(option.flags, o.*member, help);
            }
        },
        option.field);
}

void appendHelpLine(std::ostringstream& out, const std::string& shown, const std::string& help) {
    // Help text starts at column 24 after a two-space indent. For example, "-p, --profile PROFILE"
    // (21 characters) gets 24 - 2 - 21 = 1 space of padding. A shown form of 22 characters or more
    // puts its help on the next line, indented 24.
    const size_t column = 24;
    out << "  " << shown;
    if (shown.size() + 2 < column) out << std::string(column - 2 - shown.size(), ' ');
    else out << "\n" << std::string(column, ' ');
    out << help << "\n";
}

}  // namespace

Parser::Parser() : options_(std::make_unique<Options>()), app_(std::make_unique<CLI::App>("", "ozm-c2e")) {
    CLI::App& app = *app_;
    // Calling set_help_flag with no name removes CLI11's own help flag. -h then only sets help_,
    // and parse returns normally.
    app.set_help_flag();
    // With TakeLast, an option given twice keeps its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // A word starting with "/" is not read as an option, so absolute paths stay inputs.
    app.allow_windows_style_options(false);
    app.add_flag("-h,--help", help_, "Show this help message and exit");
    app.add_flag("-V,--version", version_, "Show the program's version and exit");
    // Every positional word is collected into input.
    app.add_option("input", options_->input, "Full path to comic folder or file(s) to be processed.");
    for (const auto& option : table()) bind(app, option, *options_);
}

Parser::~Parser() = default;

void Parser::parse(const std::vector<std::string>& args) {
    // CLI11's vector overload of parse consumes arguments from the back, so reversing them makes
    // them read in the given order, and TakeLast keeps the last value on the command line.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app_->parse(reversed);
    } catch (const CLI::ParseError& e) {
        // CLI11's parse errors become UsageError with CLI11's message.
        throw UsageError(e.what());
    }
    // Text that goes into books enters as UTF-8 here; paths stay the bytes they are.
    for (std::string* text : {&options_->title, &options_->author, &options_->language})
        *text = platform::toValidUtf8(*text);
    // The format is checked only when neither help nor version was asked for, so "-h" shows the
    // help even with an unknown format.
    if (!help_ && !version_) options_->format = canonicalFormat(options_->format);
}

std::string Parser::usage() { return "usage: ozm-c2e [options] input [input ...]"; }

std::string Parser::help() {
    std::ostringstream out;
    out << usage() << "\n";
    std::string group;
    for (const HelpRow& row : helpRows()) {
        // A heading is printed at the first row and at each change of group.
        if (group != row.group) {
            group = row.group;
            out << "\n" << group << ":\n";
        }
        appendHelpLine(out, row.shown, row.help);
    }
    out << "\nPROFILES:\n";
    for (const std::string& code : model::ProfileData::builtinCodes())
        appendHelpLine(out, code, model::ProfileData::lookup(code)->label);
    out << "\nENVIRONMENT:\n";
    appendHelpLine(out, "FF_WORKERS", "How many pages are worked on at once [Default=one per processor]");
    appendHelpLine(out, "FF_MEMORY_LIMIT_MB",
                   "The memory in MB a page may count on; a page that needs more is refused before it is decoded");
    appendHelpLine(out, "SOURCE_DATE_EPOCH",
                   "Seconds since 1970: books get this time and an identifier derived from their content, so the "
                   "same sources and options give the same bytes");
    out << "\nEXIT STATUS:\n";
    appendHelpLine(out, "0", "Every book was made");
    appendHelpLine(out, "1", "A book failed or the run was stopped (the reason is printed)");
    appendHelpLine(out, "2", "Usage error: the command line cannot be carried out");
    return out.str();
}

std::unique_ptr<Parser> makeParser() { return std::make_unique<Parser>(); }

std::vector<HelpRow> helpRows() {
    // Input comes first under MANDATORY, then the table rows, then help and version under OTHER.
    // These last two are added here because the Parser constructor registers them outside the
    // table.
    std::vector<HelpRow> rows = {
        {"MANDATORY", "input", "Full path to comic folder or file(s) to be processed."}};
    for (const auto& option : table()) rows.push_back({option.group, option.shown, helpOf(option)});
    rows.push_back({"OTHER", "-h, --help", "Show this help message and exit"});
    rows.push_back({"OTHER", "-V, --version", "Show the program's version and exit"});
    return rows;
}

// Works on a copy and returns it. The steps depend on their order, because later checks read
// formats and flags that earlier steps rewrote.
model::ConversionOptions checkOptions(model::ConversionOptions o) {
    using model::ProfileData::inProfilesKindle;
    using model::ProfileData::inProfilesRemarkable;
    using platform::contains;
    using platform::startsWith;

    // Turns batchsplit 0 into 1, leaves 1 as it is and keeps 2 (every subdirectory a volume).
    auto atLeastOneBatch = [&] {
        if (o.batchsplit != 2) o.batchsplit = 1;
    };

    // Derived fields are reset first, so a record that comes in with them already set starts from
    // the same state.
    o.panelview = true;
    o.iskindle = false;
    o.isKobo = false;
    o.bordersColor.reset();
    o.keep_epub = false;
    o.passthrough_destinations.clear();
    // MOBI-PASSTHROUGH is MOBI with passthrough, and --epub-passthrough forces MOBI for any
    // format.
    if (o.format == "MOBI-PASSTHROUGH") {
        o.epub_passthrough = true;
        o.format = "MOBI";
    } else if (o.epub_passthrough) {
        o.format = "MOBI";
    }
    // Every profile outside the Kindle list, reMarkable and OTHER included, is counted as Kobo.
    if (inProfilesKindle(o.profile)) o.iskindle = true;
    else
        o.isKobo = true;
    if (o.lightnovel) o.noKepub = true;
    if (o.epub_passthrough && o.filefusion)
        throw model::UserWarning("EPUB book passthrough cannot be combined with File Fusion.");
    // Checked on the format as given, before aliases are resolved, so "MOBI+EPUB",
    // "MOBI+EPUB-200MB", "EPUB-200MB" and "KFX" are refused for non-Kindle profiles too.
    if (!o.iskindle && (contains(o.format, "MOBI") || contains(o.format, "EPUB-200MB") || contains(o.format, "KFX")))
        throw model::UserWarning("MOBI/Send to Kindle not supported for non-Kindle profiles");
    if (!o.iskindle && o.format == "AZW3")
        throw model::UserWarning("AZW3 books are made only for Kindle profiles: choose a Kindle profile or "
                                 "another format.");
    // The window hands over records that no parser has seen.
    if (o.azw3imagelimit &&
        (*o.azw3imagelimit < model::kAzw3LowestImageLimitKiB || *o.azw3imagelimit > model::kAzw3HighestImageLimitKiB))
        throw model::UserWarning("The AZW3 image limit must be from " + std::to_string(model::kAzw3LowestImageLimitKiB) +
                                 " to " + std::to_string(model::kAzw3HighestImageLimitKiB) + " KiB.");
    // Each -200MB form fixes the target size at 195 MB, resolves to its base format and makes sure
    // the output is split into volumes.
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
    // A target size of 0 means that none was given, as everywhere else: kept, it would
    // make every page a volume of its own.
    if (o.targetsize && *o.targetsize == 0) o.targetsize.reset();
    // Profiles whose code starts with "Rmk" default to 95 MB when no size was given.
    if (!o.targetsize && startsWith(o.profile, "Rmk")) o.targetsize = 95;
    // MOBI+EPUB is made as MOBI and keeps the EPUB beside it.
    if (o.format == "MOBI+EPUB") {
        o.keep_epub = true;
        o.format = "MOBI";
    }
    o.kfx = false;
    if (o.format == "Auto") {
        // Auto resolves by profile: KDX gives CBZ, other Kindles give MOBI, reMarkable profiles
        // give PDF, and everything else gives EPUB.
        if (o.profile == "KDX") o.format = "CBZ";
        else if (inProfilesKindle(o.profile)) o.format = "MOBI";
        else if (inProfilesRemarkable(o.profile)) o.format = "PDF";
        else o.format = "EPUB";
    }
    if (o.white_borders) o.bordersColor = "white";
    // Set after white, so giving both borders makes them black.
    if (o.black_borders) o.bordersColor = "black";
    // Runs after Auto is resolved, so Auto turned into MOBI is split too. KFX is caught here
    // before it becomes EPUB below.
    if (o.format == "MOBI" || o.format == "KFX" || o.format == "AZW3") atLeastOneBatch();
    // These older Kindle profiles lose panel view and high-quality magnification whatever was
    // asked for.
    if (o.profile == "K1" || o.profile == "K2" || o.profile == "K34" || o.profile == "KDX") {
        o.panelview = false;
        o.hq = false;
    }
    // Panel pages need the panels; found panels turn Kindle panel view on, as -2 does, for
    // the pages that have fewer than two panels keep its fixed regions.
    if (o.panel_pages) o.detect_panels = true;
    // High quality already keeps panel view on, so autoscale is only forced when it is off.
    if (o.detect_panels && o.iskindle && !o.hq) o.autoscale = true;
    // Panel view stays on only with high quality or two-panel mode.
    if (!o.hq && !o.autoscale) o.panelview = false;
    // Webtoon mode overrides the reading direction, upscaling, panel view and quality options, and
    // forces white borders.
    if (o.webtoon) {
        o.panelview = false;
        o.righttoleft = false;
        o.upscale = false;
        o.hq = false;
        o.white_borders = true;
        o.bordersColor = "white";
    }
    if (o.profile == "OTHER") {
        o.panelview = false;
        o.hq = false;
    }
    // Any profile whose code contains "Ko" loses panel view and high quality.
    if (contains(o.profile, "Ko")) {
        o.panelview = false;
        o.hq = false;
    }
    // KFX is made as an EPUB of at most 195 MB with kfx set and panel view off. Batching was
    // already applied above.
    if (o.format == "KFX") {
        o.targetsize = 195;
        o.format = "EPUB";
        o.kfx = true;
        o.panelview = false;
    }
    // A custom side of 0 is taken from the base profile. For example, --customwidth 1000 on a
    // profile of 1072x1448 gives 1000x1448. The result is registered globally as "Custom", with
    // Palette16 and the base profile's gamma.
    if (o.customwidth != 0 || o.customheight != 0) {
        auto base = model::ProfileData::lookup(o.profile);
        if (!base)
            throw model::UserWarning("Unknown device profile \"" + o.profile + "\". Choose one of: " +
                                     platform::join(model::ProfileData::builtinCodes(), ", ") + ".");
        int w = o.customwidth != 0 ? o.customwidth : base->width();
        int h = o.customheight != 0 ? o.customheight : base->height();
        model::ProfileData::setCustom(model::ProfileRow{"Custom", {w, h}, model::Palette16, base->gamma});
        o.profile = "Custom";
    }
    // Looks the profile up again, which after a custom size finds the "Custom" row just
    // registered.
    auto row = model::ProfileData::lookup(o.profile);
    if (!row)
        throw model::UserWarning("Unknown device profile \"" + o.profile + "\". Choose one of: " +
                                 platform::join(model::ProfileData::builtinCodes(), ", ") + ".");
    // A screen without a size cannot hold a page: OTHER needs both custom sides.
    if (row->width() <= 0 || row->height() <= 0)
        throw model::UserWarning("The screen size is not set: give a custom width and height "
                                 "(--customwidth and --customheight) greater than 0.");
    o.profileData = *row;
    // A quality that is absent or 0 becomes 90 for profiles starting with "KS" and for KCS, and 85
    // otherwise.
    if (!o.jpegquality || *o.jpegquality == 0)
        o.jpegquality = (startsWith(o.profile, "KS") || o.profile == "KCS") ? 90 : 85;
    // Set for Kindle profiles whose resolved format is MOBI, EPUB or AZW3.
    o.kindle_azw3 = o.iskindle && (contains(o.format, "MOBI") || contains(o.format, "EPUB") || o.format == "AZW3");
    o.kindle_scribe_azw3 = startsWith(o.profile, "KS") && o.kindle_azw3;
    // WEBP is used only outside PDF and outside Kindle AZW3 output, and only when asked for.
    o.webp_output = o.format != "PDF" && !o.kindle_azw3 && o.webp;
    // For KDX with CBZ, the height (the second member, as in the custom row above) is set to 1200.
    if (o.profile == "KDX" && o.format == "CBZ") o.profileData.resolution.second = 1200;
    // For KS profiles making Kindle AZW3, the width is capped at 1920.
    if (o.kindle_scribe_azw3) o.profileData.resolution.first = std::min(1920, o.profileData.resolution.first);
    return o;
}

}  // namespace jobs
