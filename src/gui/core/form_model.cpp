/*
 * Keeps the window's form as a vector of Control records that runs parallel to the control table,
 * and applies the rules that tie controls together. Each setter stores a change, bumps the
 * revision counter and, for a few names, runs a rule that may call setters again; because setters
 * ignore a value already present, these chains end. Device and format changes apply presets.
 * get_options turns the controls into a ConversionOptions built on the command-line parser's
 * defaults, and arguments reduces that record to the flags that differ from those defaults.
 * restore and savedOptions carry the form to and from the settings store, while modeConvert,
 * askStop and the scan methods lock and relabel controls around a running job.
 */
#include "gui/core/form_model.h"

#include "gui/core/window_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <stdexcept>

#include "gui/core/controls.h"
#include "jobs/options.h"

namespace gui {

namespace {

// Slider values snap to steps of 5 and read as hundredths.
int snap(int value) {
    // Rounds to the nearest multiple of 5: 97 gives 19.4, then 19, then 95; 98 gives 19.6, then
    // 20, then 100. An int divided by 5 never ends in .5, so there is no tie to break. A snapped
    // value snaps to itself.
    return 5 * static_cast<int>(std::lround(value / 5.0));
}

// The value with two decimals, whatever the user's locale.
std::string twoDecimals(double value) {
    char text[64];
    // On a conversion error the text falls back to "0.00" rather than failing.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return ec == std::errc() ? std::string(text, end) : std::string("0.00");
}

// The number that text reads as.
double hundredths(int snapped) {
    // Going through the two-decimal text makes gammaValue and croppingPowerValue the same number
    // the label shows. For example, 95 becomes "0.95" and then 0.95.
    const std::string text = twoDecimals(snapped / 100.0);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The shortest text that reads back as the same number.
std::string realText(double value) {
    char text[64];
    // Used for the -g and --cp arguments, so 0.95 is written "0.95" and not the "0.950000" of
    // std::to_string, which is kept only as the fallback.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::to_string(value);
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Any state other than unchecked and partially checked is checked, as a check box takes it.
int checkState(int state) {
    // setCheckState normalizes through this before it compares, so a stored 2 followed by a
    // request for 7 counts as no change.
    return state == Unchecked ? Unchecked : state == PartiallyChecked ? PartiallyChecked : Checked;
}

size_t indexOf(std::string_view name) {
    const ControlSpec* item = findControl(name);
    if (!item) throw std::out_of_range("No control is named " + std::string(name) + ".");
    // The position in controlTable() is also the position in controls_, because the constructor
    // adds one Control per table entry in table order.
    return static_cast<size_t>(item - controlTable().data());
}

}  // namespace

// Takes each control's initial value, text, enabled and visible state from its table entry. No
// rules run here and the revision stays 0.
FormModel::FormModel() {
    for (const ControlSpec& item : controlTable()) {
        Control c;
        c.value = item.initial;
        c.text = item.text;
        c.enabled = item.initiallyEnabled;
        c.visible = item.initiallyVisible;
        controls_.push_back(std::move(c));
    }
}

const FormModel::Control& FormModel::control(std::string_view name) const {
    return controls_[indexOf(name)];
}

FormModel::Control& FormModel::mutableControl(std::string_view name) {
    return controls_[indexOf(name)];
}

void FormModel::say(const std::string& message, const std::string& kind) const {
    // Without a handler from onMessage, the rules' hints are dropped.
    if (say_) say_(message, kind);
}

// Maps the rotateBox tri-state to the splitter option: partially checked gives 2, checked gives 1,
// unchecked gives 0. The first-run rotateBox of 2 therefore gives splitter 1.
int FormModel::spread_splitter_mode(int state) {
    return state == PartiallyChecked ? 2 : state == Checked ? 1 : 0;
}

void FormModel::setCheckState(std::string_view name, int state) {
    Control& c = mutableControl(name);
    state = checkState(state);
    // The early return skips both the revision bump and the rules. This is what ends chains such
    // as metadataTitleBox clearing titleEdit, which tries to uncheck metadataTitleBox again.
    if (c.value == state) return;
    c.value = state;
    changed();
    // Rules run after the value is stored, so any rule they trigger in turn reads the new state.
    runRules(name, state);
}

void FormModel::setValue(std::string_view name, int value) {
    const ControlSpec& item = controlTable()[indexOf(name)];
    // Only sliders and spin boxes are clamped. List indices such as deviceBox and formatBox are
    // stored as given and are guarded when read, by currentDevice and currentFormatValue.
    if (item.kind == ControlKind::Slider || item.kind == ControlKind::SpinBox)
        value = std::clamp(value, item.minimum, item.maximum);
    Control& c = mutableControl(name);
    if (c.value == value) return;
    c.value = value;
    changed();
    // changeGamma calls setValue again with the snapped value. For 97: 97 is stored, changeGamma
    // snaps it to 95 and stores that; the nested changeGamma(95) finds the label and slider
    // unchanged; gammaValue ends as 0.95.
    if (name == "gammaSlider") changeGamma(value);
    if (name == "croppingPowerSlider") changeCroppingPower(value);
}

void FormModel::setText(std::string_view name, const std::string& text) {
    Control& c = mutableControl(name);
    if (c.text == text) return;
    c.text = text;
    changed();
    // Only titleEdit has a text rule. A non-empty title unchecks metadataTitleBox.
    if (name == "titleEdit") toggletitleEdit(text);
}

void FormModel::setEnabled(std::string_view name, bool enabled) {
    // No rules follow enabling or visibility. setCheckState does not consult enabled, so rules can
    // still change a disabled box.
    Control& c = mutableControl(name);
    if (c.enabled == enabled) return;
    c.enabled = enabled;
    changed();
}

void FormModel::setVisible(std::string_view name, bool visible) {
    Control& c = mutableControl(name);
    if (c.visible == visible) return;
    c.visible = visible;
    changed();
}

void FormModel::runRules(std::string_view name, int state) {
    // Only these nine check boxes have rules, and mozJpegBox drives the image-format rule. Other
    // names are only stored.
    if (name == "gammaBox")
        togglegammaBox(state);
    else if (name == "croppingBox")
        togglecroppingBox(state);
    else if (name == "jpegQualityBox")
        togglejpegqualityBox(state);
    else if (name == "webtoonBox")
        togglewebtoonBox(state);
    else if (name == "qualityBox")
        togglequalityBox(state);
    else if (name == "mozJpegBox")
        toggleImageFormatBox(state);
    else if (name == "chunkSizeCheckBox")
        togglechunkSizeCheckBox(state);
    else if (name == "fileFusionBox")
        togglefileFusionBox(state);
    else if (name == "metadataTitleBox")
        togglemetadataTitleBox(state);
}

const DeviceEntry& FormModel::currentDevice() const {
    const int index = value("deviceBox");
    const auto& list = profiles();
    // An out-of-range index falls back to the first profile. at() still throws if the profile list
    // is empty.
    return list.at(index >= 0 && index < static_cast<int>(list.size()) ? static_cast<size_t>(index) : 0);
}

const std::string& FormModel::currentFormatValue() const {
    const int index = value("formatBox");
    const auto& list = formats();
    // Same fallback as currentDevice: an index outside the format list reads as entry 0.
    return list.at(index >= 0 && index < static_cast<int>(list.size()) ? static_cast<size_t>(index) : 0)
        .value;
}

void FormModel::changeGamma(int v) {
    const int snapped = snap(v);
    const double value = hundredths(snapped);
    // Snapped values step by 0.05, so 0 and 5 (0.00 and 0.05) show "Gamma: Auto" while 10 shows
    // "Gamma: 0.10". get_options passes gamma only above the same 0.09 threshold.
    setText("gammaLabel", value <= 0.09 ? std::string("Gamma: Auto") : "Gamma: " + twoDecimals(value));
    setValue("gammaSlider", snapped);
    gammaValue = value;
}

void FormModel::changeCroppingPower(int v) {
    const int snapped = snap(v);
    const double value = hundredths(snapped);
    // The crop label always shows the number; 0 reads "Border trimming strength: 0.00".
    setText("croppingPowerLabel", "Border trimming strength: " + twoDecimals(value));
    setValue("croppingPowerSlider", snapped);
    croppingPowerValue = value;
}

void FormModel::modeChange(int mode) {
    // Modes 2 and 3 both show the gamma row; only mode 3 shows the custom size row. changed()
    // bumps the revision even when neither visibility changed.
    setVisible("gammaWidget", mode >= 2);
    setVisible("customWidget", mode == 3);
    currentMode = mode;
    changed();
}

void FormModel::toggleAdvanced(bool opened) {
    // Goes through setValue, not setCheckState, so checking this button fires no rules.
    setValue("advancedButton", opened ? Checked : Unchecked);
    setVisible("advancedPanel", opened);
    setText("advancedButton", opened ? "Fewer choices  ▴" : "More choices  ▾");
}

void FormModel::togglegammaBox(int state) {
    // While mode 3 is set, the gamma box leaves the mode alone, so a device that forces expert
    // mode keeps its custom size row.
    if (currentMode == 3) return;
    modeChange(state != Unchecked ? 2 : 1);
}

void FormModel::togglecroppingBox(int state) {
    if (state != Unchecked) {
        setVisible("croppingWidget", true);
    } else {
        setVisible("croppingWidget", false);
        // Unchecking resets the strength to 100, which reads as 1.00, so a later check starts from
        // 1.00.
        changeCroppingPower(100);
    }
}

void FormModel::togglejpegqualityBox(int state) {
    setVisible("jpegQualityWidget", state != Unchecked);
}

void FormModel::togglechunkSizeCheckBox(int state) {
    setVisible("chunkSizeWidget", state != Unchecked);
}

void FormModel::togglewebtoonBox(int state) {
    if (state != Unchecked) {
        say("You can choose a taller device profile to get taller cuts in webtoon mode.", "info");
        say("Try reading webtoon panels side by side in landscape!", "info");
        // Each uncheck fires that box's own rule. Unchecking qualityBox re-enables upscaleBox with
        // the device default, and unchecking croppingBox hides its widget and resets the strength.
        for (const char* box : {"qualityBox", "mangaBox", "croppingBox", "interPanelCropBox", "autoLevelBox",
                                "autocontrastBox"}) {
            setEnabled(box, false);
            setCheckState(box, Unchecked);
        }
        setEnabled("rotateBox", false);
        setEnabled("borderBox", false);
        // Partially checked borderBox becomes white_borders in get_options.
        setCheckState("borderBox", PartiallyChecked);
    } else {
        // qualityBox follows the device's PVOptions. Check states cleared when webtoon mode was
        // entered are not restored here.
        setEnabled("qualityBox", currentDevice().PVOptions);
        for (const char* box : {"mangaBox", "rotateBox", "borderBox", "upscaleBox", "croppingBox",
                                "interPanelCropBox", "autoLevelBox", "autocontrastBox"})
            setEnabled(box, true);
    }
}

void FormModel::togglequalityBox(int state) {
    // Only a full check warns and locks upscaling. Partially checked, which get_options reads as
    // autoscale, takes the else branch.
    if (state == Checked) {
        const std::string& code = currentDevice().code;
        // Only devices with these three codes skip the warnings.
        if (code != "K57" && code != "KPW" && code != "K810") {
            say("This option is intended for older Kindle models.", "warning");
            say("On this device, there will be conversion speed and quality issues.", "warning");
            say("Use the Kindle Scribe profile if you want higher resolution when zooming.", "warning");
        }
        setEnabled("upscaleBox", false);
        // A full quality check forces upscaleBox on and locks it, so get_options sets upscale.
        setChecked("upscaleBox", true);
    } else {
        setEnabled("upscaleBox", true);
        // Leaving the full check unlocks upscaleBox and restores the current device's
        // DefaultUpscale.
        setChecked("upscaleBox", currentDevice().DefaultUpscale);
    }
}

void FormModel::toggleImageFormatBox(int state) {
    // On mozJpegBox, partially checked means PNG (forcepng in get_options) and checked means
    // mozjpeg.
    const bool png = state == PartiallyChecked;
    if (png) {
        const std::string& format = currentFormatValue();
        // rfind with position 0 is a prefix test: it matches device codes that start with "KS".
        if (currentDevice().code.rfind("KS", 0) == 0 &&
            (contains(format, "MOBI") || contains(format, "EPUB")))
            say("Scribe PNG MOBI/EPUB has a lot of problems like blank pages/sections. Use JPG instead.",
                "warning");
    }
    // The three PNG-only boxes are enabled only while PNG is chosen. Disabling them leaves their
    // check states as they were.
    for (const char* box : {"pngLegacyBox", "noQuantizeBox", "forcePngRgbBox"}) setEnabled(box, png);
}

void FormModel::toggletitleEdit(const std::string& text) {
    // An empty title does nothing. Clearing the title from togglemetadataTitleBox therefore does
    // not loop back.
    if (!text.empty()) setCheckState("metadataTitleBox", Unchecked);
}

void FormModel::togglefileFusionBox(int state) {
    // A partial check also locks the metadata title, although get_options sets filefusion only for
    // a full check.
    if (state != Unchecked) {
        setCheckState("metadataTitleBox", Unchecked);
        setEnabled("metadataTitleBox", false);
    } else {
        setEnabled("metadataTitleBox", true);
    }
}

void FormModel::togglemetadataTitleBox(int state) {
    // Turning the metadata title on clears titleEdit; a typed title turns it off. The two stay
    // exclusive.
    if (state != Unchecked) setText("titleEdit", {});
}

void FormModel::changeDevice() {
    const DeviceEntry& device = currentDevice();
    // A device that forces expert mode gets mode 3; otherwise the gamma box chooses between modes
    // 2 and 1.
    if (device.ForceExpert)
        modeChange(3);
    else if (on("gammaBox"))
        modeChange(2);
    else
        modeChange(1);
    setChecked("colorBox", device.ForceColor);
    // With no index, changeFormat picks the device's default format and applies its presets.
    // upscaleBox is set afterwards, so the device's DefaultUpscale decides it even where the
    // format preset checked it.
    changeFormat();
    if (!on("webtoonBox")) setEnabled("qualityBox", device.PVOptions);
    setChecked("upscaleBox", device.DefaultUpscale);
    setEnabled("upscaleBox", true);
    if (device.code == "KCS") {
        const std::string& format = currentFormatValue();
        if (contains(format, "MOBI") || contains(format, "EPUB"))
            say("Colorsoft MOBI/EPUB can have blank pages. Just go back a few pages, exit, and reenter book.",
                "info");
    } else if (device.code == "KDX") {
        // mozJpegBox is set to PNG first, which enables pngLegacyBox through toggleImageFormatBox
        // before it is checked.
        setCheckState("mozJpegBox", PartiallyChecked);
        setCheckState("borderBox", PartiallyChecked);
        setCheckState("pngLegacyBox", Checked);
    }
    // Unchecking qualityBox fires its rule, which unlocks upscaleBox and restores the device
    // default.
    if (!device.PVOptions) setCheckState("qualityBox", Unchecked);
    if (device.text == "Other")
        say("For an unlisted reader, open More choices and enter its screen width and height.", "info");
}

void FormModel::changeFormat(std::optional<int> index) {
    // An explicit index is stored unclamped. Without one, the device default is looked up, and
    // defaultFormatIndex also receives kindleGenMissing.
    setValue("formatBox",
             index ? *index : defaultFormatIndex(currentDevice().DefaultFormat, kindleGenMissing));
    if (!on("webtoonBox")) setEnabled("qualityBox", currentDevice().PVOptions);
    const std::string& format = currentFormatValue();
    // Batch splitting is offered only for MOBI. For other formats it is unchecked, so get_options
    // sets no batchsplit.
    if (format == "MOBI") {
        setEnabled("outputSplit", true);
    } else {
        setEnabled("outputSplit", false);
        setChecked("outputSplit", false);
    }
    if (format == "KFX") {
        // KFX presets PNG output and a full upscale check, each firing its rule.
        setCheckState("mozJpegBox", PartiallyChecked);
        setCheckState("upscaleBox", Checked);
    }
    // For CBZ and PDF outside webtoon mode, borders become white (partial). Every other case
    // unchecks borderBox.
    if ((format == "CBZ" || format == "PDF") && !on("webtoonBox")) {
        say("Partially check W/B Margins if you don't want the Forge to extend the image margins.", "info");
        setCheckState("borderBox", PartiallyChecked);
    } else {
        setCheckState("borderBox", Unchecked);
    }
}

std::pair<model::ConversionOptions, std::string> FormModel::get_options() const {
    // The command line's parser gives the defaults, so both faces start from one record.
    jobs::Parser parser;
    // Parsing an empty argument list yields the command line's defaults. Every field the form does
    // not touch keeps them.
    parser.parse({});
    model::ConversionOptions o = parser.options();
    // partial and checked separate the tri-state boxes, whereas on() treats both as set.
    auto partial = [this](const char* name) { return value(name) == PartiallyChecked; };
    auto checked = [this](const char* name) { return value(name) == Checked; };
    const std::string format = currentFormatValue();
    o.profile = currentDevice().code;
    o.format = format;
    // The form can only clear preflight; otherwise it keeps the parser's default.
    if (!on("blankPageScanBox")) o.preflight = false;
    if (on("mangaBox")) o.righttoleft = true;
    if (on("lightnovelBox")) o.lightnovel = true;
    if (on("ebokBox")) o.ebok = true;
    if (on("invertDirectionBox")) o.invertdirection = true;
    o.splitter = spread_splitter_mode(value("rotateBox"));
    if (partial("qualityBox")) o.autoscale = true;
    if (checked("qualityBox")) o.hq = true;
    if (on("vertical4PanelBox")) o.vertical4panel = true;
    if (on("webtoonBox")) o.webtoon = true;
    if (partial("upscaleBox")) o.stretch = true;
    if (checked("upscaleBox")) o.upscale = true;
    // Gamma is passed only when the box is on and the value is above 0.09 ("Auto" in the label).
    // Otherwise the default stays.
    if (on("gammaBox") && gammaValue > 0.09) o.gamma = gammaValue;
    if (on("autoLevelBox")) o.autolevel = true;
    if (partial("autocontrastBox")) o.noautocontrast = true;
    if (checked("autocontrastBox")) o.colorautocontrast = true;
    // Crop level by check state: unchecked gives 0, partial gives 1, checked gives 2.
    // interpanelcrop below uses the same mapping.
    o.cropping = partial("croppingBox") ? 1 : checked("croppingBox") ? 2 : 0;
    // Strength and margin are passed only while cropping is on at any level.
    if (on("croppingBox")) {
        o.croppingp = croppingPowerValue;
        o.preservemargin = value("preserveMarginBox");
    }
    o.interpanelcrop = partial("interPanelCropBox") ? 1 : checked("interPanelCropBox") ? 2 : 0;
    if (partial("borderBox")) o.white_borders = true;
    if (checked("borderBox")) o.black_borders = true;
    if (on("outputSplit")) o.batchsplit = 2;
    if (on("colorBox")) o.forcecolor = true;
    if (on("eraseRainbowBox")) o.eraserainbow = true;
    if (on("maximizeStrips")) o.maximizestrips = true;
    if (on("disableProcessingBox")) o.noprocessing = true;
    if (on("legacyExtractBox")) o.legacyextract = true;
    if (on("pdfWidthBox")) o.pdfwidth = true;
    if (on("smartCoverCropBox")) o.smartcovercrop = true;
    if (on("coverFillBox")) o.coverfill = true;
    if (partial("metadataTitleBox")) o.metadatatitle = 1;
    if (checked("metadataTitleBox")) o.metadatatitle = 2;
    if (on("keepComicInfoBox")) o.keepcomicinfo = true;
    if (on("deleteBox")) o.delete_ = true;
    if (on("tempDirBox")) o.tempdir = true;
    if (on("spreadShiftBox")) o.spreadshift = true;
    if (on("onePageLandscapeBox")) o.onepagelandscape = true;
    // Assigned, not only set: a partial fusion check gives false.
    o.filefusion = checked("fileFusionBox");
    if (on("noRotateBox")) o.norotate = true;
    if (on("rotateRightBox")) o.rotateright = true;
    if (on("rotateFirstBox")) o.rotatefirst = true;
    if (on("forcePngRgbBox")) o.force_png_rgb = true;
    if (partial("mozJpegBox")) o.forcepng = true;
    if (checked("mozJpegBox")) o.mozjpeg = true;
    if (on("webpBox")) o.webp = true;
    if (on("pngLegacyBox")) o.pnglegacy = true;
    if (on("noQuantizeBox")) o.noquantize = true;
    // The JPEG quality option is set only while its box is on.
    if (on("jpegQualityBox")) o.jpegquality = value("jpegQualitySpinBox");
    // Custom width and height count only in mode 3, even when the fields hold values.
    if (currentMode == 3) {
        o.customwidth = value("widthBox");
        o.customheight = value("heightBox");
    }
    // An empty target directory leaves output unset, so each book goes beside its source.
    if (!targetDirectory.empty()) o.output = targetDirectory;
    if (!text("titleEdit").empty()) o.title = text("titleEdit");
    if (!text("authorEdit").empty()) o.author = text("authorEdit");
    if (!text("languageEdit").empty()) o.language = text("languageEdit");
    if (on("chunkSizeCheckBox")) o.targetsize = value("chunkSizeBox");
    if (on("detectPanelsBox")) o.detect_panels = true;
    if (on("panelPagesBox")) o.panel_pages = true;
    return {o, format};
}

std::vector<std::string> FormModel::arguments() const {
    // A fresh parse gives the defaults d. Each option below is emitted only when o differs from d,
    // so a form at its defaults yields just the profile and format.
    const model::ConversionOptions o = get_options().first;
    jobs::Parser parser;
    parser.parse({});
    const model::ConversionOptions d = parser.options();
    std::vector<std::string> args = {"-p", o.profile, "-f", o.format};
    auto flag = [&](bool set, bool fallback, const char* option) {
        if (set != fallback) args.emplace_back(option);
    };
    auto whole = [&](int set, int fallback, const char* option) {
        if (set != fallback) args.insert(args.end(), {option, std::to_string(set)});
    };
    auto real = [&](double set, double fallback, const char* option) {
        if (set != fallback) args.insert(args.end(), {option, realText(set)});
    };
    auto text = [&](const std::string& set, const std::string& fallback, const char* option) {
        if (set != fallback) args.insert(args.end(), {option, set});
    };
    flag(o.righttoleft, d.righttoleft, "-m");
    flag(o.lightnovel, d.lightnovel, "--lightnovel");
    flag(o.ebok, d.ebok, "--ebok");
    flag(o.invertdirection, d.invertdirection, "--invertdirection");
    flag(o.hq, d.hq, "-q");
    flag(o.autoscale, d.autoscale, "-2");
    flag(o.vertical4panel, d.vertical4panel, "--vertical4panel");
    flag(o.webtoon, d.webtoon, "-w");
    // Optional values (target size, JPEG quality, output) are emitted whenever they are set, with
    // no comparison to a default.
    if (o.targetsize) args.insert(args.end(), {"--ts", std::to_string(*o.targetsize)});
    flag(o.noprocessing, d.noprocessing, "-n");
    flag(o.legacyextract, d.legacyextract, "--legacyextract");
    flag(o.pdfwidth, d.pdfwidth, "--pdfwidth");
    flag(o.smartcovercrop, d.smartcovercrop, "--smartcovercrop");
    flag(o.coverfill, d.coverfill, "--coverfill");
    flag(o.upscale, d.upscale, "-u");
    flag(o.stretch, d.stretch, "-s");
    whole(o.splitter, d.splitter, "-r");
    // If gammaValue is 0.95 and the default differs, this appends "-g" "0.95", with the number
    // written by realText.
    real(o.gamma, d.gamma, "-g");
    whole(o.cropping, d.cropping, "-c");
    real(o.croppingp, d.croppingp, "--cp");
    whole(o.preservemargin, d.preservemargin, "--preservemargin");
    whole(o.interpanelcrop, d.interpanelcrop, "--ipc");
    flag(o.black_borders, d.black_borders, "--blackborders");
    flag(o.white_borders, d.white_borders, "--whiteborders");
    flag(o.forcecolor, d.forcecolor, "--forcecolor");
    flag(o.forcepng, d.forcepng, "--forcepng");
    flag(o.force_png_rgb, d.force_png_rgb, "--force-png-rgb");
    flag(o.webp, d.webp, "--webp");
    flag(o.pnglegacy, d.pnglegacy, "--pnglegacy");
    flag(o.noquantize, d.noquantize, "--noquantize");
    flag(o.mozjpeg, d.mozjpeg, "--mozjpeg");
    if (o.jpegquality) args.insert(args.end(), {"--jpeg-quality", std::to_string(*o.jpegquality)});
    flag(o.maximizestrips, d.maximizestrips, "--maximizestrips");
    flag(o.detect_panels, d.detect_panels, "--detect-panels");
    flag(o.panel_pages, d.panel_pages, "--panel-pages");
    flag(o.delete_, d.delete_, "-d");
    flag(o.tempdir, d.tempdir, "--tempdir");
    if (o.output) args.insert(args.end(), {"-o", *o.output});
    text(o.title, d.title, "-t");
    whole(o.metadatatitle, d.metadatatitle, "--metadatatitle");
    whole(o.keepcomicinfo, d.keepcomicinfo, "--keepcomicinfo");
    text(o.author, d.author, "-a");
    text(o.language, d.language, "--language");
    // Emitted whenever preflight differs from the parser default; get_options only ever clears
    // preflight.
    flag(o.preflight, d.preflight, "--no-preflight");
    whole(o.batchsplit, d.batchsplit, "-b");
    flag(o.spreadshift, d.spreadshift, "--spreadshift");
    flag(o.onepagelandscape, d.onepagelandscape, "--onepagelandscape");
    flag(o.norotate, d.norotate, "--norotate");
    flag(o.rotateright, d.rotateright, "--rotateright");
    flag(o.rotatefirst, d.rotatefirst, "--rotatefirst");
    flag(o.autolevel, d.autolevel, "--autolevel");
    flag(o.noautocontrast, d.noautocontrast, "--noautocontrast");
    flag(o.colorautocontrast, d.colorautocontrast, "--colorautocontrast");
    flag(o.filefusion, d.filefusion, "--filefusion");
    flag(o.eraserainbow, d.eraserainbow, "--eraserainbow");
    whole(o.customwidth, d.customwidth, "--customwidth");
    whole(o.customheight, d.customheight, "--customheight");
    return args;
}

StoredOptions FormModel::default_gui_options() {
    // Each first-run value gives the same number as a whole number, as a real and as text.
    auto n = [](int v) { return StoredValue{v, static_cast<double>(v), std::to_string(v)}; };
    // First run: gamma 0 (Auto), cropping off at strength 100 (1.00), and rotate, manga and
    // blank-page scan fully checked.
    return {{"gammaSlider", n(0)}, {"croppingBox", n(0)}, {"croppingPowerSlider", n(100)},
            {"rotateBox", n(2)},   {"mangaBox", n(2)},    {"blankPageScanBox", n(2)}};
}

void FormModel::restore(int savedDevice, int savedFormat, const std::optional<StoredOptions>& saved) {
    const auto& devices = profiles();
    int device = savedDevice;
    // An out-of-range index or a separator entry restores the first profile.
    if (device < 0 || device >= static_cast<int>(devices.size()) ||
        devices[static_cast<size_t>(device)].isSeparator())
        device = 0;
    int format = savedFormat;
    if (format < 0 || format >= static_cast<int>(formats().size())) format = 0;
    setValue("deviceBox", device);
    // The device's presets are applied first. The saved format replaces the preset only when its
    // index differs from the device's DefaultFormat.
    changeDevice();
    if (format != devices[static_cast<size_t>(device)].DefaultFormat) changeFormat(format);

    const StoredOptions options = saved ? *saved : default_gui_options();
    // The map is ordered by key, so the states are applied in ascending name order.
    for (const auto& [key, stored] : options) {
        if (key == "widthBox" || key == "heightBox" || key == "chunkSizeBox") {
            setValue(key, stored.number);
        } else if (key == "languageEdit") {
            setText(key, stored.text);
        } else if (key == "gammaSlider") {
            if (enabled(key)) {
                // The stored real is hundredths × 100; the cast truncates and changeGamma snaps. A
                // stored 94.99 becomes 94, which snaps to 95 (0.95).
                setValue(key, static_cast<int>(stored.real));
                changeGamma(static_cast<int>(stored.real));
            }
        } else if (key == "croppingPowerSlider") {
            if (enabled(key)) {
                setValue(key, static_cast<int>(stored.real));
                changeCroppingPower(static_cast<int>(stored.real));
                // The margin is restored only together with an enabled strength slider; a missing
                // entry gives 0.
                const auto margin = options.find("preserveMarginBox");
                setValue("preserveMarginBox", margin == options.end() ? 0 : margin->second.number);
            }
        } else if (key == "jpegQuality") {
            setValue("jpegQualitySpinBox", stored.number);
        } else if (key == kSessionOnly) {
            // Deleting originals is chosen anew in every session: it starts unticked.
        } else if (const ControlSpec* item = findControl(key);
                   item && item->kind == ControlKind::CheckBox && enabled(key)) {
            setCheckState(key, stored.number);
        }
    }
}

std::map<std::string, SavedValue> FormModel::savedOptions() const {
    std::map<std::string, SavedValue> options;
    // Check boxes are saved under their settings key; those without one, and the session-only box,
    // are left out.
    for (const ControlSpec& item : controlTable())
        if (item.kind == ControlKind::CheckBox && !item.settingsKey.empty() && item.name != kSessionOnly)
            options[item.settingsKey] = value(item.name);
    options["languageEdit"] = text("languageEdit");
    // Stored as a double × 100, which restore truncates and snaps back to slider steps.
    options["croppingPowerSlider"] = croppingPowerValue * 100;
    options["gammaSlider"] = gammaValue * 100;
    options["preserveMarginBox"] = value("preserveMarginBox");
    options["jpegQuality"] = value("jpegQualitySpinBox");
    options["widthBox"] = value("widthBox");
    options["heightBox"] = value("heightBox");
    options["chunkSizeBox"] = value("chunkSizeBox");
    return options;
}

void FormModel::modeConvert(int mode) {
    // Mode 0 means a run is starting: every control marked lockedWhileRunning is disabled until a
    // later call with mode 1 or more.
    const bool idle = mode >= 1;
    for (const ControlSpec& item : controlTable())
        if (item.lockedWhileRunning) setEnabled(item.name, idle);
    // The convert button stays enabled during a run so that it can act as Stop.
    setEnabled("convertButton", true);
    setText("convertButton", idle ? "Make my book" : "Stop");
    conversionAlive_ = !idle;
    changed();
}

void FormModel::askStop() {
    // The button stays disabled until modeConvert ends the run and enables it again.
    setEnabled("convertButton", false);
    say("The process will be interrupted. Please wait.", "warning");
    conversionAlive_ = false;
    changed();
}

void FormModel::scanStarted() {
    setEnabled("preflightButton", false);
    setText("preflightButton", "Scanning…");
}

void FormModel::scanEnded() {
    // A scan that ends during a conversion leaves the preflight button disabled.
    setEnabled("preflightButton", !conversionAlive_);
    setText("preflightButton", "Check pages now");
}

}  // namespace gui
