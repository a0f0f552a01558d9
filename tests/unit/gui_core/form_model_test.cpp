// The window's form without a window: control states against the ozm-c2e command line,
// the presets of devices and formats, the toggles, the restore order of the settings, and
// what is saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "gui/core/controls.h"
#include "gui/core/device_table.h"
#include "gui/core/form_model.h"
#include "gui/core/run_start.h"
#include "jobs/options.h"

namespace {

using gui::Checked;
using gui::FormModel;
using gui::PartiallyChecked;
using gui::Unchecked;

// Runs the command-line parser on the arguments, giving the record the command line would build;
// every form state below is compared with this.
model::ConversionOptions parsed(const std::vector<std::string>& args) {
    jobs::Parser parser;
    parser.parse(args);
    return parser.options();
}

// A form as a first start leaves it, with the rows its rules would add.
struct Form {
    // Built with device 3 and format 0 by default, the first-start pick that kFirstStart spells as
    // KPW6 and MOBI.
    FormModel model;
    std::vector<std::string> rows;
    explicit Form(int device = 3, int format = 0, std::optional<gui::StoredOptions> saved = std::nullopt) {
        // The message callback is set before restore so the messages its rules raise are captured,
        // each stored as "kind: text".
        model.onMessage(
            [this](const std::string& text, const std::string& kind) { rows.push_back(kind + ": " + text); });
        model.restore(device, format, saved);
    }
    // A row matches only as a whole, so the kind prefix is part of what a test looks for.
    bool said(const std::string& row) const { return std::find(rows.begin(), rows.end(), row) != rows.end(); }
};

// Finds a format by its value rather than by a fixed index, so the tests stay correct if the list
// order changes; -1 means the value is not listed.
int indexOfFormat(const std::string& value) {
    const auto& list = gui::formats();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].value == value) return static_cast<int>(i);
    return -1;
}

// What a first start shows: Kindle Paperwhite 12 with MOBI, right-to-left on, its
// upscale default on.
const std::vector<std::string> kFirstStart = {"-p", "KPW6", "-f", "MOBI", "-m", "-u"};

struct OptionsCase {
    const char* name;
    std::function<void(FormModel&)> set;
    std::vector<std::string> args;  // added to, or replacing, the first-start arguments
    // Needed when a change removes or replaces a first-start argument, as upscale partial swaps -u
    // for -s and webtoon drops -m.
    bool replaceBase = false;
};

// Checked rotation, cropping off and the default gamma give no extra argument, so the first-start
// case equals kFirstStart exactly.
TEST(FormOptions, ControlStatesGiveTheRecordAndTheArgumentsOfTheCommandLine) {
    const std::vector<OptionsCase> cases = {
        {"first start", [](FormModel&) {}, {}},
        {"rotate partial", [](FormModel& m) { m.setCheckState("rotateBox", PartiallyChecked); }, {"-r", "2"}},
        {"rotate off", [](FormModel& m) { m.setCheckState("rotateBox", Unchecked); }, {"-r", "0"}},
        {"quality partial", [](FormModel& m) { m.setCheckState("qualityBox", PartiallyChecked); }, {"-2"}},
        {"quality checked", [](FormModel& m) { m.setCheckState("qualityBox", Checked); }, {"-q"}},
        {"upscale partial",
         [](FormModel& m) { m.setCheckState("upscaleBox", PartiallyChecked); },
         {"-p", "KPW6", "-f", "MOBI", "-m", "-s"},
         true},
        {"border partial",
         [](FormModel& m) { m.setCheckState("borderBox", PartiallyChecked); },
         {"--whiteborders"}},
        {"border checked", [](FormModel& m) { m.setCheckState("borderBox", Checked); }, {"--blackborders"}},
        {"crop strength 150 margin 10",
         [](FormModel& m) {
             // A checked cropping box gives -c 2 and a partially checked one gives -c 1; the
             // slider is in hundredths, so 150 becomes --cp 1.5.
             m.setCheckState("croppingBox", Checked);
             m.setValue("croppingPowerSlider", 150);
             m.setValue("preserveMarginBox", 10);
         },
         {"-c", "2", "--cp", "1.5", "--preservemargin", "10"}},
        {"crop partial from a restored state",
         [](FormModel& m) { m.setCheckState("croppingBox", PartiallyChecked); },
         {"-c", "1"}},
        {"gamma slider 7 is auto",
         [](FormModel& m) {
             // Slider 7 snaps to 5, which the form treats as Auto, so no -g argument is passed.
             m.setChecked("gammaBox", true);
             m.setValue("gammaSlider", 7);
         },
         {}},
        {"gamma 145",
         [](FormModel& m) {
             // 146 snaps to the nearest 5, 145, and is passed as hundredths: -g 1.45.
             m.setChecked("gammaBox", true);
             m.setValue("gammaSlider", 146);
         },
         {"-g", "1.45"}},
        {"image type partial",
         [](FormModel& m) { m.setCheckState("mozJpegBox", PartiallyChecked); },
         {"--forcepng"}},
        {"image type checked", [](FormModel& m) { m.setCheckState("mozJpegBox", Checked); }, {"--mozjpeg"}},
        {"safety scan off",
         [](FormModel& m) { m.setChecked("blankPageScanBox", false); },
         {"--no-preflight"}},
        {"custom size",
         [](FormModel& m) {
             // Mode 3 shows the custom-size row; only then are width and height passed.
             m.modeChange(3);
             m.setValue("widthBox", 1000);
             m.setValue("heightBox", 1500);
         },
         {"--customwidth", "1000", "--customheight", "1500"}},
        {"custom size without the row is not passed", [](FormModel& m) { m.setValue("widthBox", 1000); }, {}},
        {"chunk size",
         [](FormModel& m) {
             // The size is passed only when its check box is on.
             m.setChecked("chunkSizeCheckBox", true);
             m.setValue("chunkSizeBox", 300);
         },
         {"--ts", "300"}},
        {"jpeg quality",
         [](FormModel& m) {
             m.setChecked("jpegQualityBox", true);
             m.setValue("jpegQualitySpinBox", 70);
         },
         {"--jpeg-quality", "70"}},
        {"autocontrast off",
         [](FormModel& m) { m.setCheckState("autocontrastBox", PartiallyChecked); },
         {"--noautocontrast"}},
        {"autocontrast colour",
         [](FormModel& m) { m.setCheckState("autocontrastBox", Checked); },
         {"--colorautocontrast"}},
        {"panel crop horizontal",
         [](FormModel& m) { m.setCheckState("interPanelCropBox", PartiallyChecked); },
         {"--ipc", "1"}},
        {"metadata title combined",
         [](FormModel& m) { m.setCheckState("metadataTitleBox", PartiallyChecked); },
         {"--metadatatitle", "1"}},
        {"volume split", [](FormModel& m) { m.setChecked("outputSplit", true); }, {"-b", "2"}},
        {"two-state switches",
         [](FormModel& m) {
             // Each box adds its own flag; keepComicInfoBox adds --keepcomicinfo with the value 1,
             // and disableProcessingBox adds -n.
             for (const char* b : {"lightnovelBox",
                                   "ebokBox",
                                   "invertDirectionBox",
                                   "vertical4PanelBox",
                                   "autoLevelBox",
                                   "colorBox",
                                   "eraseRainbowBox",
                                   "maximizeStrips",
                                   "disableProcessingBox",
                                   "legacyExtractBox",
                                   "pdfWidthBox",
                                   "smartCoverCropBox",
                                   "coverFillBox",
                                   "keepComicInfoBox",
                                   "deleteBox",
                                   "tempDirBox",
                                   "spreadShiftBox",
                                   "onePageLandscapeBox",
                                   "noRotateBox",
                                   "rotateRightBox",
                                   "rotateFirstBox",
                                   "webpBox"})
                 m.setChecked(b, true);
         },
         {"--lightnovel",
          "--ebok",
          "--invertdirection",
          "--vertical4panel",
          "--autolevel",
          "--forcecolor",
          "--eraserainbow",
          "--maximizestrips",
          "-n",
          "--legacyextract",
          "--pdfwidth",
          "--smartcovercrop",
          "--coverfill",
          "--keepcomicinfo",
          "1",
          "-d",
          "--tempdir",
          "--spreadshift",
          "--onepagelandscape",
          "--norotate",
          "--rotateright",
          "--rotatefirst",
          "--webp"}},
        {"PNG switches",
         [](FormModel& m) {
             // The PNG switches count only when the image type is PNG, which the partial state of
             // mozJpegBox selects.
             m.setCheckState("mozJpegBox", PartiallyChecked);
             for (const char* b : {"forcePngRgbBox", "pngLegacyBox", "noQuantizeBox"}) m.setChecked(b, true);
         },
         {"--forcepng", "--force-png-rgb", "--pnglegacy", "--noquantize"}},
        {"file fusion", [](FormModel& m) { m.setChecked("fileFusionBox", true); }, {"--filefusion"}},
        {"panels", [](FormModel& m) { m.setChecked("detectPanelsBox", true); }, {"--detect-panels"}},
        {"panel pages", [](FormModel& m) { m.setChecked("panelPagesBox", true); }, {"--panel-pages"}},
        {"webtoon",
         [](FormModel& m) { m.setChecked("webtoonBox", true); },
         {"-p", "KPW6", "-f", "MOBI", "-u", "-w", "--whiteborders"},
         true},
        {"texts and an output folder",
         [](FormModel& m) {
             // targetDirectory is a plain member, not a control; a non-empty value becomes -o.
             m.setText("titleEdit", "Vol 1");
             m.setText("authorEdit", "Someone");
             m.setText("languageEdit", "ja");
             m.targetDirectory = "/books/out";
         },
         {"-t", "Vol 1", "-a", "Someone", "--language", "ja", "-o", "/books/out"}},
        {"Kobo with EPUB",
         [](FormModel& m) {
             // changeDevice applies the presets of the index just set, which here switches the
             // format to EPUB as the expected arguments show.
             m.setValue("deviceBox", 12);
             m.changeDevice();
         },
         {"-p", "KoL", "-f", "EPUB", "-m", "-u"},
         true},
        {"passthrough",
         [](FormModel& m) { m.changeFormat(indexOfFormat("MOBI-PASSTHROUGH")); },
         {"-p", "KPW6", "-f", "MOBI-PASSTHROUGH", "-m", "-u"},
         true},
    };
    // Each case starts from a fresh Form, so no state carries over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Form form;
        c.set(form.model);
        std::vector<std::string> args = c.replaceBase ? std::vector<std::string>{} : kFirstStart;
        args.insert(args.end(), c.args.begin(), c.args.end());
        // get_options returns the record and the format separately; the next line checks that they
        // agree.
        const auto [record, format] = form.model.get_options();
        EXPECT_EQ(record.format, format);
        // The record is compared with what the command line builds from the expected arguments,
        // not with a hand-built record.
        EXPECT_TRUE(record == parsed(args));
        // The form's own argument list reads back as the same record.
        EXPECT_TRUE(parsed(form.model.arguments()) == record)
            << testing::PrintToString(form.model.arguments());
        // Both are raw: the same checks then give the same job.
        EXPECT_TRUE(jobs::checkOptions(record) == jobs::checkOptions(parsed(args)));
    }
}

TEST(FormOptions, SlidersSnapLabelAndStayInRange) {
    struct Case {
        const char* slider;
        int set, shown;
        const char* label;
        double value;
    };
    for (const Case& c : std::vector<Case>{
             {"gammaSlider", 7, 5, "Gamma: Auto", 0.05},
             {"gammaSlider", 9, 10, "Gamma: 0.10", 0.10},
             {"gammaSlider", 150, 150, "Gamma: 1.50", 1.5},
             {"gammaSlider", 999, 250, "Gamma: 2.50", 2.5},
             {"croppingPowerSlider", 148, 150, "Border trimming strength: 1.50", 1.5},
             {"croppingPowerSlider", -20, 0, "Border trimming strength: 0.00", 0.0},
         }) {
        Form form;
        // setValue clamps to the slider's range and snaps to the nearest 5: gamma 999 becomes 250
        // and cropping -20 becomes 0.
        form.model.setValue(c.slider, c.set);
        EXPECT_EQ(form.model.value(c.slider), c.shown) << c.set;
        const std::string label =
            std::string(c.slider) == "gammaSlider" ? "gammaLabel" : "croppingPowerLabel";
        EXPECT_EQ(form.model.text(label), c.label) << c.set;
        // The stored value is the shown slider position divided by 100, so 150 gives 1.5 and the
        // Auto position 5 gives 0.05.
        EXPECT_DOUBLE_EQ(
            std::string(c.slider) == "gammaSlider" ? form.model.gammaValue : form.model.croppingPowerValue,
            c.value);
    }
}

// One device pick and everything it is expected to set, show, enable or report.
struct DevicePreset {
    int device;
    std::string format;
    std::map<std::string, int> states;  // check states after the pick
    bool qualityEnabled;
    bool gammaRow, customRow;
    std::vector<std::string> rows;  // rows the pick must add
};

TEST(FormPresets, PickingADeviceSetsItsPresets) {
    const std::vector<DevicePreset> cases = {
        {3,
         "MOBI",
         {{"upscaleBox", Checked}, {"colorBox", Unchecked}, {"borderBox", Unchecked}},
         true,
         false,
         false,
         {}},
        {36,
         "CBZ",
         {{"mozJpegBox", PartiallyChecked},
          {"borderBox", PartiallyChecked},
          {"pngLegacyBox", Checked},
          {"qualityBox", Unchecked}},
         false,
         false,
         false,
         {"info: Partially check W/B Margins if you don't want the Forge to extend the image margins."}},
        {22,
         "EPUB",
         {{"upscaleBox", Unchecked}},
         false,
         true,
         true,
         {"info: For an unlisted reader, open More choices and enter its screen width and height."}},
        {2,
         "MOBI",
         {{"colorBox", Checked}},
         true,
         false,
         false,
         {"info: Colorsoft MOBI/EPUB can have blank pages. Just go back a few pages, exit, and reenter "
          "book."}},
        {17, "PDF", {{"borderBox", PartiallyChecked}}, false, false, false, {}},
        {0, "PDF", {{"colorBox", Checked}, {"upscaleBox", Unchecked}}, true, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        Form form;
        // Panel zoom is checked first, so qualityEnabled shows whether the pick locks it; the rows
        // are cleared so only messages from the pick are counted.
        form.model.setCheckState("qualityBox", Checked);
        form.rows.clear();
        form.model.setValue("deviceBox", c.device);
        form.model.changeDevice();
        EXPECT_EQ(form.model.currentFormatValue(), c.format);
        // Only the listed boxes are checked; other states are left free.
        for (const auto& [name, state] : c.states) EXPECT_EQ(form.model.value(name), state) << name;
        EXPECT_EQ(form.model.enabled("qualityBox"), c.qualityEnabled);
        EXPECT_EQ(form.model.visible("gammaWidget"), c.gammaRow);
        EXPECT_EQ(form.model.visible("customWidget"), c.customRow);
        // Rows need only be present; the pick may add others.
        for (const auto& row : c.rows) EXPECT_TRUE(form.said(row)) << row;
    }
}

TEST(FormPresets, FormatsSetTheBordersAndTheVolumeSplit) {
    struct Case {
        std::string format;
        int border;
        bool split;
        int imageType;
    };
    for (const Case& c : std::vector<Case>{{"CBZ", PartiallyChecked, false, Unchecked},
                                           {"PDF", PartiallyChecked, false, Unchecked},
                                           {"EPUB", Unchecked, false, Unchecked},
                                           {"MOBI", Unchecked, true, Unchecked},
                                           {"KFX", Unchecked, false, PartiallyChecked},
                                           {"MOBI-PASSTHROUGH", Unchecked, false, Unchecked}}) {
        Form form;
        // The split is checked first, so it stays checked only under a format that allows it
        // (MOBI) and is unchecked and disabled under every other format.
        form.model.setChecked("outputSplit", true);
        form.model.changeFormat(indexOfFormat(c.format));
        EXPECT_EQ(form.model.value("borderBox"), c.border) << c.format;
        EXPECT_EQ(form.model.enabled("outputSplit"), c.split) << c.format;
        EXPECT_EQ(form.model.value("outputSplit"), c.split ? Checked : Unchecked) << c.format;
        // KFX is the only format here that switches the image type to partial, the PNG state.
        EXPECT_EQ(form.model.value("mozJpegBox"), c.imageType) << c.format;
    }
}

TEST(FormToggles, WebtoonModeLocksWhatItDecidesAndGivesItBack) {
    Form form;
    auto& m = form.model;
    // Autocontrast is turned on first to show that webtoon mode clears it rather than just locking
    // it.
    m.setCheckState("autocontrastBox", Checked);
    m.setChecked("webtoonBox", true);
    EXPECT_TRUE(
        form.said("info: You can choose a taller device profile to get taller cuts in webtoon mode."));
    EXPECT_TRUE(form.said("info: Try reading webtoon panels side by side in landscape!"));
    for (const char* box :
         {"qualityBox", "mangaBox", "croppingBox", "interPanelCropBox", "autoLevelBox", "autocontrastBox"}) {
        EXPECT_FALSE(m.enabled(box)) << box;
        EXPECT_EQ(m.value(box), Unchecked) << box;
    }
    // Rotation is locked but keeps its checked state, while the border box is set to partial.
    EXPECT_FALSE(m.enabled("rotateBox"));
    EXPECT_EQ(m.value("rotateBox"), Checked) << "rotation keeps its state";
    EXPECT_EQ(m.value("borderBox"), PartiallyChecked);
    // A device picked in webtoon mode leaves the panel zoom locked.
    m.setValue("deviceBox", 5);
    m.changeDevice();
    EXPECT_FALSE(m.enabled("qualityBox"));
    // Leaving webtoon mode enables every box again but does not bring back the states it cleared.
    m.setChecked("webtoonBox", false);
    for (const char* box : {"qualityBox", "mangaBox", "rotateBox", "borderBox", "upscaleBox", "croppingBox",
                            "interPanelCropBox", "autoLevelBox", "autocontrastBox"})
        EXPECT_TRUE(m.enabled(box)) << box;
    EXPECT_EQ(m.value("mangaBox"), Unchecked) << "states are not brought back";
}

TEST(FormToggles, EachToggleAndWhatItChanges) {
    struct Case {
        const char* name;
        std::function<void(FormModel&)> act;
        std::function<void(const Form&)> check;
    };
    const std::vector<Case> cases = {
        {"panel zoom on a new Kindle warns and locks upscaling",
         [](FormModel& m) { m.setChecked("qualityBox", true); },
         [](const Form& f) {
             // The default device 3 counts as a new Kindle, so panel zoom raises both warnings and
             // locks upscaling checked.
             EXPECT_TRUE(f.said("warning: This option is intended for older Kindle models."));
             EXPECT_TRUE(f.said(
                 "warning: Use the Kindle Scribe profile if you want higher resolution when zooming."));
             EXPECT_FALSE(f.model.enabled("upscaleBox"));
             EXPECT_EQ(f.model.value("upscaleBox"), Checked);
         }},
        {"panel zoom on an old Kindle says nothing",
         [](FormModel& m) {
             // Device 32 is the old Kindle of this case's name; the same panel zoom then raises no
             // warning.
             m.setValue("deviceBox", 32);
             m.changeDevice();
             m.setChecked("qualityBox", true);
         },
         [](const Form& f) {
             EXPECT_FALSE(f.said("warning: This option is intended for older Kindle models."));
         }},
        {"panel zoom off gives upscaling back at the device's default",
         [](FormModel& m) {
             // Upscaling is unchecked by hand first; turning panel zoom on and off must bring back
             // the device default, which is checked, as -u in kFirstStart shows.
             m.setValue("upscaleBox", Unchecked);
             m.setChecked("qualityBox", true);
             m.setChecked("qualityBox", false);
         },
         [](const Form& f) {
             EXPECT_TRUE(f.model.enabled("upscaleBox"));
             EXPECT_EQ(f.model.value("upscaleBox"), Checked);
         }},
        {"PNG on a Scribe warns and opens the PNG choices",
         [](FormModel& m) {
             // Device 4 is the Scribe of this case's name; choosing PNG there warns and enables
             // the three PNG boxes.
             m.setValue("deviceBox", 4);
             m.changeDevice();
             m.setCheckState("mozJpegBox", PartiallyChecked);
         },
         [](const Form& f) {
             EXPECT_TRUE(
                 f.said("warning: Scribe PNG MOBI/EPUB has a lot of problems like blank pages/sections. Use "
                        "JPG instead."));
             for (const char* box : {"pngLegacyBox", "noQuantizeBox", "forcePngRgbBox"})
                 EXPECT_TRUE(f.model.enabled(box));
         }},
        {"JPEG again closes the PNG choices",
         [](FormModel& m) {
             m.setCheckState("mozJpegBox", PartiallyChecked);
             m.setCheckState("mozJpegBox", Checked);
         },
         [](const Form& f) {
             for (const char* box : {"pngLegacyBox", "noQuantizeBox", "forcePngRgbBox"})
                 EXPECT_FALSE(f.model.enabled(box));
         }},
        {"a title unchecks the book's own title",
         [](FormModel& m) {
             // Typing a title unchecks the box that takes the title from the book, so the two
             // never both apply.
             m.setChecked("metadataTitleBox", true);
             m.setText("titleEdit", "Mine");
         },
         [](const Form& f) { EXPECT_EQ(f.model.value("metadataTitleBox"), Unchecked); }},
        {"the book's own title clears the title",
         [](FormModel& m) {
             // The reverse: choosing the book's own title clears the typed title.
             m.setText("titleEdit", "Mine");
             m.setCheckState("metadataTitleBox", PartiallyChecked);
         },
         [](const Form& f) { EXPECT_EQ(f.model.text("titleEdit"), ""); }},
        {"fusion locks the book's own title off",
         [](FormModel& m) {
             m.setChecked("metadataTitleBox", true);
             m.setChecked("fileFusionBox", true);
         },
         [](const Form& f) {
             EXPECT_EQ(f.model.value("metadataTitleBox"), Unchecked);
             EXPECT_FALSE(f.model.enabled("metadataTitleBox"));
         }},
        {"cropping off hides its row and resets the strength",
         [](FormModel& m) {
             m.setChecked("croppingBox", true);
             // Turning cropping off resets the strength to 100, however far it was moved.
             m.setValue("croppingPowerSlider", 200);
             m.setChecked("croppingBox", false);
         },
         [](const Form& f) {
             EXPECT_FALSE(f.model.visible("croppingWidget"));
             EXPECT_EQ(f.model.value("croppingPowerSlider"), 100);
         }},
        {"quality and chunk size show their rows",
         [](FormModel& m) {
             m.setChecked("jpegQualityBox", true);
             m.setChecked("chunkSizeCheckBox", true);
         },
         [](const Form& f) {
             EXPECT_TRUE(f.model.visible("jpegQualityWidget"));
             EXPECT_TRUE(f.model.visible("chunkSizeWidget"));
         }},
        {"brightness shows the gamma row, except in expert mode where both rows stay",
         [](FormModel& m) {
             // In mode 3 the custom row stays visible after gamma is turned off again.
             m.setChecked("gammaBox", true);
             m.modeChange(3);
             m.setChecked("gammaBox", false);
         },
         [](const Form& f) {
             EXPECT_EQ(f.model.currentMode, 3);
             EXPECT_TRUE(f.model.visible("customWidget"));
         }},
        {"More choices opens and says so", [](FormModel& m) { m.toggleAdvanced(true); },
         [](const Form& f) {
             EXPECT_TRUE(f.model.visible("advancedPanel"));
             EXPECT_EQ(f.model.text("advancedButton"), "Fewer choices  ▴");
         }},
    };
    // Rows from the constructor are cleared, so a check sees only messages caused by the case's
    // action.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form form;
        form.rows.clear();
        c.act(form.model);
        c.check(form);
    }
}

TEST(FormRestore, SavedIndicesAndTheOrderOfTheSavedStates) {
    struct Case {
        int device, format;
        int shownDevice, shownFormat;
    };
    for (const Case& c :
         std::vector<Case>{{8, 0, 0, 0}, {999, 2, 0, 2}, {-4, 1, 0, 1}, {3, 77, 3, 0}, {12, 6, 12, 6}}) {
        Form form(c.device, c.format);
        EXPECT_EQ(form.model.value("deviceBox"), c.shownDevice) << c.device;
        EXPECT_EQ(form.model.value("formatBox"), c.shownFormat) << c.format;
    }

    // First start: right-to-left, rotation, the safety scan on, cropping off.
    Form first;
    EXPECT_EQ(first.model.value("mangaBox"), Checked);
    EXPECT_EQ(first.model.value("rotateBox"), Checked);
    EXPECT_EQ(first.model.value("blankPageScanBox"), Checked);
    EXPECT_EQ(first.model.value("croppingBox"), Unchecked);
    EXPECT_EQ(first.model.value("croppingPowerSlider"), 100);

    // Gives a stored value the same number as int, double and text, as each control reads
    // whichever part it needs.
    auto number = [](int v) { return gui::StoredValue{v, static_cast<double>(v), std::to_string(v)}; };
    // Webtoon sorts after manga: its rule undoes the restored manga state, and says so.
    Form webtoon(
        3, 0,
        gui::StoredOptions{{"mangaBox", number(2)}, {"webtoonBox", number(2)}, {"croppingBox", number(2)}});
    // 2 restores a box as checked; webtoon is restored after manga, so its rule unchecks and locks
    // manga, and it also clears cropping.
    EXPECT_EQ(webtoon.model.value("webtoonBox"), Checked);
    EXPECT_EQ(webtoon.model.value("mangaBox"), Unchecked);
    EXPECT_FALSE(webtoon.model.enabled("mangaBox"));
    EXPECT_EQ(webtoon.model.value("croppingBox"), Unchecked);
    EXPECT_TRUE(
        webtoon.said("info: You can choose a taller device profile to get taller cuts in webtoon mode."));

    // A disabled box keeps what its rules gave it; values, texts, sliders and the margin
    // that goes with the strength; keys of no control are skipped.
    Form values(3, 0,
                gui::StoredOptions{{"pngLegacyBox", number(2)},
                                   {"croppingBox", number(2)},
                                   {"croppingPowerSlider", {148, 148.0, "148"}},
                                   {"preserveMarginBox", number(15)},
                                   {"gammaSlider", {149, 149.6, "149.6"}},
                                   {"languageEdit", {0, 0, "ja"}},
                                   {"jpegQuality", number(60)},
                                   {"widthBox", number(1000)},
                                   {"noSuchControl", number(2)},
                                   {"rotateBox", number(5)}});
    // The box stays unchecked because the JPEG image type keeps it disabled, so the restored 2 is
    // ignored.
    EXPECT_EQ(values.model.value("pngLegacyBox"), Unchecked);
    // Restored slider values snap like typed ones: 148 becomes 150, and the gamma value 149
    // becomes 150.
    EXPECT_EQ(values.model.value("croppingPowerSlider"), 150);
    EXPECT_EQ(values.model.value("preserveMarginBox"), 15);
    EXPECT_EQ(values.model.value("gammaSlider"), 150);
    EXPECT_EQ(values.model.text("languageEdit"), "ja");
    // The stored key jpegQuality is the settings key of jpegQualitySpinBox, so restore maps it to
    // that control.
    EXPECT_EQ(values.model.value("jpegQualitySpinBox"), 60);
    EXPECT_EQ(values.model.value("widthBox"), 1000);
    EXPECT_EQ(values.model.value("rotateBox"), Checked)
        << "any other number is checked, as a check box takes it";
    // Because a saved map was given, mangaBox is not set to its first-start checked state.
    EXPECT_EQ(values.model.value("mangaBox"), Unchecked) << "a saved map replaces the first-start choices";
}

TEST(FormRestore, WhatIsSavedComesBackTheSame) {
    Form form;
    auto& m = form.model;
    m.setValue("deviceBox", 12);
    m.changeDevice();
    m.setChecked("croppingBox", true);
    m.setValue("croppingPowerSlider", 150);
    m.setValue("preserveMarginBox", 10);
    m.setCheckState("rotateBox", PartiallyChecked);
    m.setText("languageEdit", "ja");
    m.setText("titleEdit", "not kept");
    // Each entry holds an int, a double or a string, matching what the control saves.
    const auto saved = m.savedOptions();

    // Every check box under its own name, the values under theirs, nothing else.
    std::set<std::string> keys;
    for (const auto& [key, value] : saved) keys.insert(key);
    std::set<std::string> expected = {"languageEdit",      "croppingPowerSlider", "gammaSlider",
                                      "preserveMarginBox", "jpegQuality",         "widthBox",
                                      "heightBox",         "chunkSizeBox"};
    for (const auto& item : gui::controlTable())
        if (item.kind == gui::ControlKind::CheckBox) expected.insert(item.name);
    // Deleting originals is chosen anew in each session.
    expected.erase("deleteBox");
    EXPECT_EQ(keys, expected);
    // The count is pinned: 44 check box keys plus 8 value keys.
    EXPECT_EQ(keys.size(), 44u + 8u);
    // The slider is saved as its value, 150.0, not divided by 100.
    EXPECT_EQ(std::get<double>(saved.at("croppingPowerSlider")), 150.0);
    EXPECT_EQ(std::get<int>(saved.at("rotateBox")), PartiallyChecked);
    EXPECT_EQ(std::get<std::string>(saved.at("languageEdit")), "ja");

    gui::StoredOptions stored;
    // Each saved value is turned back into a stored value: a string fills only the text part, and
    // a number fills all three parts.
    for (const auto& [key, value] : saved)
        std::visit(
            [&stored, key = key](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>)
                    stored[key] = {0, 0, v};
                else
                    stored[key] = {static_cast<int>(v), static_cast<double>(v), std::to_string(v)};
            },
            value);
    // The saved device and format indices are passed back, as a restart would pass them.
    Form again(m.value("deviceBox"), m.value("formatBox"), stored);
    EXPECT_EQ(again.model.text("titleEdit"), "") << "the title is not kept";
    // The title is cleared on the first form because it is not kept, so only the saved choices are
    // compared.
    m.setText("titleEdit", "");
    EXPECT_TRUE(again.model.get_options().first == m.get_options().first);
}

TEST(FormRun, ARunLocksTheSourcesAndChoicesAndAStopWaits) {
    Form form;
    auto& m = form.model;
    // Mode 0 starts a run, and mode 1 further down ends it.
    m.modeConvert(0);
    EXPECT_TRUE(m.conversionAlive());
    std::set<std::string> locked;
    // Disabled controls are collected from the whole table, so the set must match exactly, with
    // nothing extra locked.
    for (const auto& item : gui::controlTable())
        if (!m.enabled(item.name)) locked.insert(item.name);
    const std::set<std::string> expected = {"editorButton",    "deviceBox",    "defaultOutputFolderButton",
                                            "clearButton",     "fileButton",   "directoryButton",
                                            "preflightButton", "formatBox",    "optionWidget",
                                            "gammaWidget",     "customWidget", "forcePngRgbBox",
                                            "pngLegacyBox",    "noQuantizeBox"};
    EXPECT_EQ(locked, expected);
    EXPECT_EQ(m.text("convertButton"), "Stop");
    // Asking to stop disables the button until the run ends, so a second stop cannot be requested.
    m.askStop();
    EXPECT_FALSE(m.enabled("convertButton"));
    EXPECT_TRUE(form.said("warning: The process will be interrupted. Please wait."));
    m.modeConvert(1);
    EXPECT_TRUE(m.enabled("convertButton"));
    EXPECT_TRUE(m.enabled("deviceBox"));
    EXPECT_EQ(m.text("convertButton"), "Make my book");
    // A scan that ends during a run leaves its button locked.
    m.modeConvert(0);
    m.scanStarted();
    EXPECT_EQ(m.text("preflightButton"), "Scanning…");
    m.scanEnded();
    EXPECT_FALSE(m.enabled("preflightButton"));
    EXPECT_EQ(m.text("preflightButton"), "Check pages now");
}

TEST(FormTable, NamesAreUniqueAndTheGridOrderIsFixed) {
    std::set<std::string> names;
    std::vector<std::string> advanced, quick;
    for (const auto& item : gui::controlTable()) {
        // insert reports false for a name already seen, so any duplicate fails with that name.
        EXPECT_TRUE(names.insert(item.name).second) << item.name;
        if (item.placement == gui::Placement::Advanced) advanced.push_back(item.name);
        if (item.placement == gui::Placement::Quick) quick.push_back(item.name);
    }
    EXPECT_EQ(quick, (std::vector<std::string>{"mangaBox", "croppingBox", "upscaleBox", "blankPageScanBox"}));
    // The positions checked below fix where rotateBox, mozJpegBox, deleteBox and panelPagesBox sit
    // in the advanced grid.
    ASSERT_EQ(advanced.size(), 40u);
    EXPECT_EQ(advanced.front(), "rotateBox");
    EXPECT_EQ(advanced[25], "mozJpegBox");
    EXPECT_EQ(advanced[37], "deleteBox");
    EXPECT_EQ(advanced.back(), "panelPagesBox");
    // A control's settings key can differ from its name; restore relies on this mapping, as the
    // jpegQuality case shows.
    EXPECT_EQ(gui::findControl("jpegQualitySpinBox")->settingsKey, "jpegQuality");
    EXPECT_EQ(gui::findControl("titleEdit")->accessibleName, "Book title (optional)");
    EXPECT_EQ(gui::findControl("nothing"), nullptr);
    // Unlike findControl, asking the model for an unknown control throws instead of returning a
    // default.
    EXPECT_THROW(FormModel().value("nothing"), std::out_of_range);
}

}  // namespace

namespace {

// What a press of "Make my book" leads to, in the order the checks are made.
TEST(FormRun, WhatAPressOfMakeMyBookLeadsTo) {
    using gui::RunStart;
    // rows is the number of rows in the list, sources the book paths among them, and kindleGen
    // whether that tool was found.
    struct Case {
        const char* name;
        int rows;
        std::vector<std::string> sources;
        std::function<void(FormModel&)> set;
        bool kindleGen;
        RunStart::Action action;
        std::string refusal;
        bool clearList;
        std::string target;
    };
    // The cases follow the order of the checks: an empty list first, then a list with only message
    // rows, then the target, the custom size and KindleGen.
    const std::vector<Case> cases = {
        {"empty list",
         0,
         {},
         [](FormModel&) {},
         true,
         RunStart::Action::Refuse,
         "No files selected! Please choose files to convert.",
         false,
         ""},
        {"only message rows",
         2,
         {},
         [](FormModel&) {},
         true,
         RunStart::Action::Refuse,
         "Drop in a book or choose a file first.",
         false,
         ""},
        {"beside each source",
         1,
         {"/b/Series/v1.cbz"},
         [](FormModel&) {},
         true,
         RunStart::Action::Start,
         "",
         false,
         ""},
        {"the chosen folder",
         1,
         {"/b/Series/v1.cbz"},
         [](FormModel& m) { m.targetDirectory = "/out"; },
         true,
         RunStart::Action::Start,
         "",
         false,
         "/out"},
        {"partially checked: beside the first source",
         2,
         {"/b/Series/v1.cbz", "/c/v2.cbz"},
         [](FormModel& m) { m.setCheckState("defaultOutputFolderBox", PartiallyChecked); },
         true,
         RunStart::Action::Start,
         "",
         false,
         "/b/Series/Series"},
        {"custom size not given",
         1,
         {"/b/v1.cbz"},
         [](FormModel& m) {
             // In mode 3, a width without a height refuses the run and asks for the list to be
             // cleared.
             m.modeChange(3);
             m.setValue("widthBox", 1000);
         },
         true,
         RunStart::Action::Refuse,
         "Target resolution is not set!",
         true,
         ""},
        {"custom size given",
         1,
         {"/b/v1.cbz"},
         [](FormModel& m) {
             m.modeChange(3);
             m.setValue("widthBox", 1000);
             m.setValue("heightBox", 1400);
         },
         true,
         RunStart::Action::Start,
         "",
         false,
         ""},
        {"MOBI without KindleGen",
         1,
         {"/b/v1.cbz"},
         [](FormModel&) {},
         false,
         RunStart::Action::FindKindleGen,
         "",
         false,
         ""},
        {"EPUB without KindleGen",
         1,
         {"/b/v1.cbz"},
         [](FormModel& m) { m.changeFormat(1); },
         false,
         RunStart::Action::Start,
         "",
         false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form form;
        c.set(form.model);
        // The partial output-folder case shows how the target is built: the first source's folder
        // plus that folder's name, so /b/Series/v1.cbz gives /b/Series/Series.
        const RunStart start = gui::decideRunStart(c.rows, c.sources, form.model, c.kindleGen);
        EXPECT_EQ(start.action, c.action);
        EXPECT_EQ(start.refusal, c.refusal);
        EXPECT_EQ(start.clearList, c.clearList);
        // A refused run has no target, so the target is checked only for the other actions.
        if (c.action != RunStart::Action::Refuse) {
            EXPECT_EQ(start.targetDirectory, c.target);
        }
    }
}

}  // namespace
