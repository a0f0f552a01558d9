/*
 * Builds, once, the table describing each control of the desktop window: its kind, text, tool tip,
 * settings key, numeric range, initial value and state, placement, and whether it is locked while
 * a run goes on. Small builder functions each set one group of fields and return the spec by
 * value. Wrappers such as locked, hidden and spoken can therefore be nested around any builder.
 * controlTable creates the list on first use and keeps it for the program's life. findControl
 * looks specs up by name through an index built from that same list, so the pointers it returns
 * stay valid.
 */
#include "gui/core/controls.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <utility>

namespace gui {

namespace {

// A tool tip listing a control's states, each under a bold, underlined heading.
std::string stateTip(std::initializer_list<std::pair<const char*, const char*>> states,
                     const std::string& intro = {}) {
    // The intro, when present, stands as its own paragraph, and each state follows after a blank
    // line. With intro "In virtual panel mode:" and two states, the tip starts "In virtual panel
    // mode:<br/><br/><b><u>Unchecked - Horizontal</u></b><br/>First two panels are the top
    // panels.<br/><br/>" and then gives the second state. With no states, the result is the intro
    // plus one break, or empty.
    std::string tip = intro.empty() ? std::string() : intro + "<br/><br/>";
    bool first = true;
    for (const auto& [heading, text] : states) {
        // The separator goes before every state but the first, so the tip ends on state text
        // rather than a break.
        if (!first) tip += "<br/><br/>";
        first = false;
        // Tips are rich text: the heading is wrapped in bold and underline tags, and <br/> breaks
        // lines.
        tip += std::string("<b><u>") + heading + "</u></b><br/>" + text;
    }
    return tip;
}

// Sets only the object name and kind; every other field keeps the default ControlSpec gives it.
ControlSpec named(std::string name, ControlKind kind) {
    ControlSpec c;
    c.name = std::move(name);
    c.kind = kind;
    return c;
}

// A choice of the option grid: a check box whose state the settings keep.
ControlSpec choice(Placement placement, std::string name, std::string text, std::string tip, int initial = 0,
                   bool enabled = true) {
    // name is copied rather than moved because it is needed again as the settings key below. Every
    // choice is therefore stored under its own object name.
    ControlSpec c = named(name, ControlKind::CheckBox);
    c.text = std::move(text);
    c.toolTip = std::move(tip);
    c.settingsKey = name;
    // Allows the values 0 to 2 that the three-state tips name (unchecked, indeterminate, checked).
    // initial uses the same scale, so blankPageScanBox's 2 starts it checked.
    c.maximum = 2;
    c.initial = initial;
    // false starts the choice disabled, as the table does for the three PNG choices.
    c.initiallyEnabled = enabled;
    c.placement = placement;
    return c;
}

// Serves sliders and spin boxes. The settings key is passed apart from the name because the two
// can differ: jpegQualitySpinBox is stored as jpegQuality. Nothing here checks that initial lies
// between minimum and maximum. Every entry of the table keeps it inside, such as chunkSizeBox at
// 400 in 50 to 600.
ControlSpec number(ControlKind kind, std::string name, int minimum, int maximum, int initial,
                   std::string settingsKey, std::string tip = {}) {
    ControlSpec c = named(std::move(name), kind);
    c.minimum = minimum;
    c.maximum = maximum;
    c.initial = initial;
    c.settingsKey = std::move(settingsKey);
    c.toolTip = std::move(tip);
    return c;
}

ControlSpec field(std::string name, std::string placeholder, std::string tip, std::string settingsKey = {}) {
    ControlSpec c = named(std::move(name), ControlKind::LineEdit);
    // A field has no label of its own: what it shows when empty is what a person reads.
    c.accessibleName = placeholder;
    // The accessible name is taken before placeholder is moved from on this line; swapping the two
    // lines would read a moved-from string.
    c.placeholder = std::move(placeholder);
    c.toolTip = std::move(tip);
    // The key defaults to empty; of the three fields in the table, only languageEdit passes one.
    c.settingsKey = std::move(settingsKey);
    return c;
}

// text and tip may be empty ({}), as for the combo boxes, the panels and the list.
ControlSpec labelled(ControlKind kind, std::string name, std::string text, std::string tip = {}) {
    ControlSpec c = named(std::move(name), kind);
    c.text = std::move(text);
    c.toolTip = std::move(tip);
    return c;
}

// Each wrapper takes the spec by value and returns it changed, so wrappers compose in any order,
// as locked(hidden(...)) does for gammaWidget and customWidget.
ControlSpec locked(ControlSpec c) {
    c.lockedWhileRunning = true;
    return c;
}

// Replaces any accessible name set earlier; the table uses it for the list, the progress bar and
// the logo label, none of which has text of its own.
ControlSpec spoken(ControlSpec c, std::string accessibleName) {
    c.accessibleName = std::move(accessibleName);
    return c;
}

// Sets only the starting visibility; the table starts the progress bar and several panels, among
// them advancedPanel, hidden.
ControlSpec hidden(ControlSpec c) {
    c.initiallyVisible = false;
    return c;
}

// controlTable keeps the order of these entries. Choices of each placement are listed together:
// the Quick ones first, then the Advanced ones, then the one Elsewhere choice.
std::vector<ControlSpec> makeTable() {
    // Short aliases keep the choice rows readable; the single Elsewhere choice spells its
    // placement out.
    const Placement Q = Placement::Quick, A = Placement::Advanced;
    // Four Quick choices, the Advanced choices, one Elsewhere choice, three text fields, two
    // locked combo boxes, labelled number controls, panels, buttons, and then the list, progress
    // bar and logo. Among the choices, only blankPageScanBox starts above 0. The convert,
    // more-choices, help, spread, link and support buttons and the list are not marked locked.
    return {
        choice(Q, "mangaBox", "Read manga right-to-left",
               "Turn this on for Japanese-style manga page order."),
        choice(Q, "croppingBox", "Trim empty page borders",
               "Removes empty margins and page-number space so artwork is easier to read."),
        choice(Q, "upscaleBox", "Fit small pages to the screen",
               "Makes undersized pages use more of your e-reader screen."),
        choice(Q, "blankPageScanBox", "Check for blank or broken pages",
               "Checks the book before and after conversion for common blank-page causes.", 2),

        choice(A, "rotateBox", "Rotate two-page spreads",
               stateTip({{"Unchecked - Split", "Double page spreads will be cut into two separate pages."},
                         {"Indeterminate - Split and rotate",
                          "Double page spreads will be displayed twice. First split and then rotated."},
                         {"Checked - Rotate", "Double page spreads will be rotated."}})),
        choice(A, "qualityBox", "Use extra-clear panel zoom",
               stateTip(
                   {{"Unchecked - 4 panels", "Zoom each corner separately."},
                    {"Indeterminate - 2 panels", "Zoom only the top and bottom of the page."},
                    {"Checked - 4 high-quality panels",
                     "Zoom each corner separately. Try to increase the quality of magnification. Check wiki "
                     "for more details."}})),
        choice(A, "metadataTitleBox", "Use the title already inside the book",
               stateTip({{"Unchecked - Don't use metadata Title", "Write default title."},
                         {"Indeterminate - Add metadata Title to the default schema",
                          "Write default title with Title from ComicInfo.xml or other embedded metadata."},
                         {"Checked - Use metadata Title only",
                          "Write Title from ComicInfo.xml or other embedded metadata."}})),
        choice(
            A, "fileFusionBox", "Join selected chapters into one book",
            "Combines all selected files into a single file. (Helpful for combining chapters into volumes.)"),
        choice(A, "webtoonBox", "This is a scrolling webtoon",
               "Enable special parsing mode for Korean Webtoons."),
        choice(
            A, "lightnovelBox", "This is a light novel",
            "Only resize images and preserve original file structure.<br/><br/>Ignores most options besides "
            "JPEG quality, color mode, output folder."),
        choice(A, "ebokBox", "Mark this as a personal document",
               "Force Kindle MOBI to be be tagged as EBOK instead of PDOC.<br/><br/>This may cause USB "
               "loaded books "
               "to be deleted if you go online after a month offline."),
        choice(A, "invertDirectionBox", "Reverse page-turn direction",
               "Invert the page turn direction.<br/><br/>Usually used with right to left manga but you want "
               "to page "
               "turn left to right. Spread splitting would still be right to left in this "
               "case.<br/><br/>Will break "
               "various features like landscape mode order."),
        choice(A, "outputSplit", "Split oversized Kindle books automatically",
               stateTip({{"Unchecked - Automatic mode", "The output will be split automatically."},
                         {"Checked - Volume mode",
                          "Every subdirectory will be considered as a separate volume."}})),
        choice(A, "colorBox", "Keep pages in color", "Disable conversion to grayscale."),
        choice(A, "autoLevelBox", "Make dark ink look deeper",
               "Makes the most common dark ink pure black. Helpful when text looks gray."),
        choice(
            A, "autocontrastBox", "Improve faded pages",
            stateTip(
                {{"Unchecked - BW only",
                  "Only autocontrast bw pages. Ignored for pages where near blacks or whites don't exist."},
                 {"Indeterminate - Disabled", "Disable autocontrast"},
                 {"Checked - BW and Color",
                  "BW and color images will be autocontrasted. Ignored for pages where near blacks or "
                  "whites don't exist."}})),
        choice(A, "interPanelCropBox", "Remove empty space between panels",
               stateTip({{"Unchecked - Disabled", "Disabled"},
                         {"Indeterminate - Horizontal", "Crop empty horizontal lines."},
                         {"Checked - Both", "Crop empty horizontal and vertical lines."}})),
        choice(A, "borderBox", "Choose white or black page borders",
               stateTip({{"Unchecked - Autodetection",
                          "The color of margins fill will be detected automatically."},
                         {"Indeterminate - White", "Margins will be untouched."},
                         {"Checked - Black", "Margins will be filled with black color."}})),
        choice(A, "onePageLandscapeBox", "Center one page in landscape view",
               stateTip({{"Unchecked - 2 page landscape", "2 viewports for left and right pages"},
                         {"Checked - 1 page landscape", "A single centered viewport for 1 page"}})),
        choice(A, "noRotateBox", "Never turn wide pages",
               "Do not rotate double page spreads in spread splitter option."),
        choice(A, "spreadShiftBox", "Move the first page for two-page art",
               "Shift first page to opposite side in landscape for two page spread alignment"),
        choice(A, "rotateRightBox", "Turn wide pages the other way",
               "Rotate 2 page spreads in opposite direction than normal."),
        choice(
            A, "rotateFirstBox", "Show wide artwork first",
            stateTip({{"Unchecked - Rotate Last", "Put the rotated 2 page spread after the split spreads."},
                      {"Checked - Rotate First", "Put the rotated 2 page spread before the split spreads."}},
                     "When the spread splitter option is partially checked,")),
        choice(A, "vertical4PanelBox", "Open tall panels first",
               stateTip({{"Unchecked - Horizontal", "First two panels are the top panels."},
                         {"Checked - Vertical", "First two panels are the side panels."}},
                        "In virtual panel mode:")),
        choice(
            A, "coverFillBox", "Fill the whole screen with the cover",
            "Resize cover to exact device resolution by center-cropping to aspect ratio first.<br/>May crop "
            "top/bottom or left/right depending on source aspect ratio. Not implemented for Kindle Scribe."),
        choice(A, "smartCoverCropBox", "Find the cover inside a wide image",
               "Attempt to crop main cover from wide image."),
        choice(A, "pdfWidthBox", "Fit PDF pages by width",
               "Render vector PDFs to device width instead of height.<br/><br/>Useful if you plan to crop a "
               "little off "
               "the top and bottom to fill screen."),
        choice(A, "legacyExtractBox", "Try the backup PDF/EPUB reader",
               "Try the backup PDF/EPUB reader if the normal reader cannot open this source."),
        choice(A, "eraseRainbowBox", "Reduce rainbow patterns on color e-ink",
               "Erase rainbow effect on color eink screen by attenuating interfering frequencies"),
        choice(
            A, "mozJpegBox", "Choose page image type",
            stateTip(
                {{"Unchecked - JPEG", "Use JPEG files"},
                 {"Indeterminate - force PNG", "Create PNG files instead JPEG for black and white images"},
                 {"Checked - mozJpeg",
                  "10-20% smaller JPEG file, with the same image quality, but processing time multiplied by "
                  "2"}})),
        choice(A, "forcePngRgbBox", "Keep color pages as PNG",
               "Force full color images to be saved in lossless PNG format, dramatically increases the "
               "filesize.",
               0, false),
        choice(A, "pngLegacyBox", "Use older-reader-safe PNG files",
               "Use a more compatible 8 bit PNG instead of 4 bit.", 0, false),
        choice(
            A, "noQuantizeBox", "Keep full PNG color depth",
            "Don't quantize PNG images to 16 colors (4 bit)<br/><br/>This will double file size but preserve "
            "all "
            "256 colors (8 bit).<br/><br/>Eink only has 16 shades of gray so you probably don't want this.",
            0, false),
        choice(A, "webpBox", "Use smaller WebP images",
               "Replace JPG with lossy WebP and PNG with lossless WebP. This includes the JPG "
               "Quality.<br/><br/>Ignored "
               "for Kindle EPUB/MOBI and all PDF."),
        choice(
            A, "jpegQualityBox", "Choose finished image quality",
            "The JPEG quality, on a scale from 0 (worst) to 95 (best).<br/><br/>Default is 85 for most "
            "devices "
            "besides Kindle Scribe and Colorsoft, which are 90.<br/><br/>Higher values are larger and higher "
            "quality, and may resolve blank page issues."),
        choice(A, "maximizeStrips", "Rearrange very tall 1×4 strips",
               stateTip({{"Unchecked - 1x4", "Keep format 1x4 panels strips."},
                         {"Checked - 2x2", "Turn 1x4 strips to 2x2 to maximize screen usage."}})),
        choice(A, "disableProcessingBox", "Keep page images unchanged",
               "Do not process any image, ignore profile and processing options."),
        choice(A, "tempDirBox", "Keep temporary work beside the source",
               stateTip({{"Unchecked - Main Drive", "Use dedicated temporary directory on main OS drive."},
                         {"Checked - Source File Drive",
                          "Create temporary file directory on source file drive."}})),
        choice(A, "keepComicInfoBox", "Keep the original comic details file",
               "Keep any original ComicInfo.xml files.<br/><br/>Keeping this file may crash some readers "
               "like the "
               "Kobo native CBZ reader."),
        choice(A, "gammaBox", "Adjust page brightness",
               "Fine-tune page brightness. Most people can leave this on Auto."),
        choice(
            A, "chunkSizeCheckBox", "Split very large finished books",
            stateTip(
                {{"Unchecked",
                  "Maximal output file size is 100 MB for Webtoon, 400 MB for others before split occurs."},
                 {"Checked",
                  "Output file size specified in &quot;Chunk size MB&quot; before split occurs."}})),
        choice(A, "deleteBox", "Delete originals after conversion (not recommended)",
               "Delete input file(s) or directory. It's not recoverable!"),
        // Choices added to More choices go here, after every earlier one.
        choice(A, "detectPanelsBox", "Find the panels of every page",
               "Find the panels of each page and their reading order.<br/><br/>On a Kindle, panel view then "
               "zooms into each panel in turn, a tap at a time."),
        choice(A, "panelPagesBox", "Add a page for each panel",
               "After every page with two or more panels, add a page for each of its panels, enlarged to "
               "fill the screen.<br/><br/>Useful on readers without panel view. The book gets longer."),

        choice(Placement::Elsewhere, "defaultOutputFolderBox", "Save finished files in my chosen folder",
               "Otherwise the finished file is saved beside the original."),

        field("titleEdit", "Book title (optional)", "Default Title"),
        field("authorEdit", "Author (optional)", "Leave blank to use the author already stored in the book."),
        field("languageEdit", "Book language, such as en-US (optional)",
              "Default EPUB language is en-US.<br/><br/>Only use if your EPUB reader has problems with "
              "English fonts.",
              "languageEdit"),

        locked(labelled(ControlKind::ComboBox, "deviceBox", {}, "Target device.")),
        locked(labelled(ControlKind::ComboBox, "formatBox", {}, "Output format.")),

        labelled(ControlKind::Label, "croppingPowerLabel", "Border trimming strength:"),
        number(ControlKind::Slider, "croppingPowerSlider", 0, 300, 0, "croppingPowerSlider"),
        labelled(
            ControlKind::Label, "preserveMarginLabel", "Keep a little border (%):",
            "After calculating the cropping boundaries, &quot;back up&quot; a specified percentage amount."),
        number(ControlKind::SpinBox, "preserveMarginBox", 0, 99, 0, "preserveMarginBox"),
        labelled(ControlKind::Label, "chunkSizeLabel", "Split after this many MB:"),
        number(ControlKind::SpinBox, "chunkSizeBox", 50, 600, 400, "chunkSizeBox"),
        labelled(ControlKind::Label, "chunkSizeWarnLabel",
                 "Greater than default may cause performance issues on older ereaders."),
        labelled(ControlKind::Label, "gammaLabel", "Page brightness: Auto"),
        number(ControlKind::Slider, "gammaSlider", 0, 250, 0, "gammaSlider"),
        labelled(ControlKind::Label, "wLabel", "Screen width:", "Resolution of the target device."),
        number(ControlKind::SpinBox, "widthBox", 0, 6000, 0, "widthBox", "Resolution of the target device."),
        labelled(ControlKind::Label, "hLabel", "Screen height:", "Resolution of the target device."),
        number(ControlKind::SpinBox, "heightBox", 0, 8000, 0, "heightBox",
               "Resolution of the target device."),
        labelled(ControlKind::Label, "jpegQualityLabel", "Finished image quality:"),
        number(ControlKind::SpinBox, "jpegQualitySpinBox", 0, 95, 85, "jpegQuality"),

        locked(labelled(ControlKind::Panel, "optionWidget", {})),
        hidden(labelled(ControlKind::Panel, "croppingWidget", {})),
        hidden(labelled(
            ControlKind::Panel, "chunkSizeWidget", {},
            "Warning: chunk size greater than default may cause<br/>performance/battery issues, especially "
            "on older devices.")),
        locked(hidden(labelled(ControlKind::Panel, "gammaWidget", {}))),
        locked(hidden(labelled(ControlKind::Panel, "customWidget", {}))),
        hidden(labelled(ControlKind::Panel, "jpegQualityWidget", {})),
        hidden(labelled(ControlKind::Panel, "advancedPanel", {})),

        locked(labelled(ControlKind::Button, "fileButton", "Choose files",
                        "Choose one or more PDF, EPUB, CBZ, ZIP, CBR, RAR, or 7Z files.")),
        locked(labelled(ControlKind::Button, "directoryButton", "Choose a folder",
                        "Choose a folder containing the pages of one manga or comic.")),
        locked(labelled(ControlKind::Button, "clearButton", "Start over")),
        locked(labelled(ControlKind::Button, "defaultOutputFolderButton", "Choose save folder",
                        "Pick where finished books should be saved.")),
        locked(labelled(ControlKind::Button, "editorButton", "Edit book details",
                        "Change title, author, volume, and other embedded book information.")),
        labelled(ControlKind::Button, "labelSpreadsButton", "Mark two-page artwork",
                 "Choose pages that should be treated as a two-page spread."),
        locked(labelled(ControlKind::Button, "preflightButton", "Check pages now",
                        "Check selected books now for missing, damaged, or likely blank pages.")),
        labelled(ControlKind::Button, "convertButton", "Make my book",
                 "Create the finished book using the choices above."),
        labelled(ControlKind::Button, "advancedButton", "More choices  ▾",
                 "Open extra controls. Most people can leave these alone."),
        labelled(ControlKind::Button, "helpButton", "Help && FAQ"),
        labelled(ControlKind::Button, "supportButton", "Buy Me a Coffee",
                 "Support the continued development of Folioforge. Every app feature remains free."),
        labelled(ControlKind::Button, "anilistButton", "Find manga on AniList"),
        labelled(ControlKind::Button, "redditMangaButton", "Visit r/manga"),
        labelled(ControlKind::Button, "redditKindleButton", "Visit r/kindle"),
        labelled(ControlKind::Button, "redditCollectorsButton", "Visit r/MangaCollectors"),
        labelled(ControlKind::Button, "linkedInButton", "Connect with Corvain on LinkedIn"),
        labelled(ControlKind::Button, "buyMeACoffeeButton", "Support Folioforge"),

        spoken(labelled(ControlKind::List, "jobList", {},
                        "Drop files here. Double-click a source if you want to edit its book details."),
               "Books to convert"),
        hidden(spoken(labelled(ControlKind::ProgressBar, "progressBar", {}), "Conversion progress")),
        spoken(labelled(ControlKind::Label, "brandIcon", {}), "Folioforge logo"),
    };
}

}  // namespace

// A function-local static, so the table is built on the first call, only once even when threads
// call together, and lives until the program ends. Callers get a reference to it.
const std::vector<ControlSpec>& controlTable() {
    static const std::vector<ControlSpec> table = makeTable();
    return table;
}

// Maps each name to its spec in the static table; since that vector is never changed after it is
// built, the pointers stay valid. With a repeated name, the later entry wins because m[c.name]
// overwrites.
const ControlSpec* findControl(std::string_view name) {
    // std::less<> lets find take the string_view directly, with no std::string built for the
    // lookup.
    static const std::map<std::string, const ControlSpec*, std::less<>> index = [] {
        std::map<std::string, const ControlSpec*, std::less<>> m;
        for (const ControlSpec& c : controlTable()) m[c.name] = &c;
        return m;
    }();
    const auto it = index.find(name);
    // An unknown name gives nullptr, so callers must check before use.
    return it == index.end() ? nullptr : it->second;
}

}  // namespace gui
