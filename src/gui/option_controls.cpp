/*
 * Translates the main window's option controls into ConversionOptions and keeps related controls
 * consistent with each other. get_options starts from the command-line parser's defaults and
 * overlays every control. Many boxes are tri-state, and their partial and full states select two
 * different options. The toggle and change slots enable, disable or set other controls when one
 * changes. The slider slots keep gammaValue and croppingPowerValue, and modeChange keeps
 * currentMode; get_options reads all of these members.
 */
#include <QComboBox>
#include <cmath>

#include "gui/device_table.h"
#include "gui/ozmgui.h"
#include "jobs/options.h"
#include "ui_main_window.h"

namespace gui {

namespace {
// True for both partial and full check.
bool on(const QCheckBox* box) {
    return box->checkState() != Qt::Unchecked;
}
bool partial(const QCheckBox* box) {
    return box->checkState() == Qt::PartiallyChecked;
}
bool checked(const QCheckBox* box) {
    return box->checkState() == Qt::Checked;
}
// Slider values snap to steps of 5 and read as hundredths.
int snap(int value) {
    // Rounds to the nearest multiple of 5. Example: 112 gives 22.4, rounded to 22, so 110; 113
    // gives 22.6, rounded to 23, so 115.
    return 5 * static_cast<int>(std::lround(value / 5.0));
}
}  // namespace

int OZMGUI::spread_splitter_mode(Qt::CheckState state) {
    // Partial maps to 2, full to 1, unchecked to 0; note this order is the reverse of the cropping
    // mapping below.
    return state == Qt::PartiallyChecked ? 2 : state == Qt::Checked ? 1 : 0;
}

QVariantMap OZMGUI::default_gui_options() {
    // Slider values are in hundredths, so 100 means 1.00. Box values are Qt check states, so 2 is
    // Qt::Checked and 0 is unchecked.
    return {{"gammaSlider", 0}, {"croppingBox", 0}, {"croppingPowerSlider", 100},
            {"rotateBox", 2},   {"mangaBox", 2},    {"blankPageScanBox", 2}};
}

const DeviceEntry& OZMGUI::currentDevice() const {
    // An index out of range, such as -1 with nothing selected, falls back to the first entry. An
    // empty list still makes at() throw.
    const int index = ui_->deviceBox->currentIndex();
    const auto& list = profiles();
    return list.at(index >= 0 && index < static_cast<int>(list.size()) ? index : 0);
}

QString OZMGUI::currentFormatValue() const {
    const int index = ui_->formatBox->currentIndex();
    const auto& list = formats();
    return list.at(index >= 0 && index < static_cast<int>(list.size()) ? index : 0).value;
}

std::pair<model::ConversionOptions, QString> OZMGUI::get_options() const {
    const auto& u = *ui_;
    // The command line's parser gives the defaults, so both faces start from one record.
    auto parser = jobs::makeParser();
    // Parsing no arguments leaves every option at its default, and the lines below change only
    // what the controls set.
    parser->parse({});
    model::ConversionOptions o = parser->options();
    const QString format = currentFormatValue();
    o.profile = currentDevice().code.toStdString();
    o.format = format.toStdString();
    // Only an unchecked box changes preflight; otherwise the parser's default stands.
    if (!on(blankPageScanBox)) o.preflight = false;
    if (on(u.mangaBox)) o.righttoleft = true;
    if (on(u.lightnovelBox)) o.lightnovel = true;
    if (on(u.ebokBox)) o.ebok = true;
    if (on(u.invertDirectionBox)) o.invertdirection = true;
    o.splitter = spread_splitter_mode(u.rotateBox->checkState());
    if (partial(u.qualityBox)) o.autoscale = true;
    if (checked(u.qualityBox)) o.hq = true;
    if (on(u.vertical4PanelBox)) o.vertical4panel = true;
    if (on(u.webtoonBox)) o.webtoon = true;
    if (partial(u.upscaleBox)) o.stretch = true;
    if (checked(u.upscaleBox)) o.upscale = true;
    // Gamma is passed only above 0.09. At or below that the label reads "Gamma: Auto" and the
    // default stays.
    if (on(u.gammaBox) && gammaValue > 0.09) o.gamma = gammaValue;
    if (on(u.autoLevelBox)) o.autolevel = true;
    if (partial(u.autocontrastBox)) o.noautocontrast = true;
    if (checked(u.autocontrastBox)) o.colorautocontrast = true;
    // Partial gives 1 and full gives 2. The strength and margin below are passed only while
    // cropping is on.
    o.cropping = partial(u.croppingBox) ? 1 : checked(u.croppingBox) ? 2 : 0;
    if (on(u.croppingBox)) {
        o.croppingp = croppingPowerValue;
        o.preservemargin = u.preserveMarginBox->value();
    }
    o.interpanelcrop = partial(u.interPanelCropBox) ? 1 : checked(u.interPanelCropBox) ? 2 : 0;
    if (partial(u.borderBox)) o.white_borders = true;
    if (checked(u.borderBox)) o.black_borders = true;
    if (on(u.outputSplit)) o.batchsplit = 2;
    if (on(u.colorBox)) o.forcecolor = true;
    if (on(u.eraseRainbowBox)) o.eraserainbow = true;
    if (on(u.maximizeStrips)) o.maximizestrips = true;
    if (on(u.disableProcessingBox)) o.noprocessing = true;
    if (on(u.legacyExtractBox)) o.legacyextract = true;
    if (on(u.pdfWidthBox)) o.pdfwidth = true;
    if (on(u.smartCoverCropBox)) o.smartcovercrop = true;
    if (on(u.coverFillBox)) o.coverfill = true;
    if (partial(u.metadataTitleBox)) o.metadatatitle = 1;
    if (checked(u.metadataTitleBox)) o.metadatatitle = 2;
    if (on(u.keepComicInfoBox)) o.keepcomicinfo = true;
    if (on(u.deleteBox)) o.delete_ = true;
    if (on(u.tempDirBox)) o.tempdir = true;
    if (on(u.spreadShiftBox)) o.spreadshift = true;
    if (on(u.onePageLandscapeBox)) o.onepagelandscape = true;
    // Assigned outright and true only when fully checked, so a partial check counts as off here.
    o.filefusion = checked(u.fileFusionBox);
    if (on(u.noRotateBox)) o.norotate = true;
    if (on(u.rotateRightBox)) o.rotateright = true;
    if (on(u.rotateFirstBox)) o.rotatefirst = true;
    if (on(u.forcePngRgbBox)) o.force_png_rgb = true;
    if (partial(u.mozJpegBox)) o.forcepng = true;
    if (checked(u.mozJpegBox)) o.mozjpeg = true;
    if (on(u.webpBox)) o.webp = true;
    if (on(u.pngLegacyBox)) o.pnglegacy = true;
    if (on(u.noQuantizeBox)) o.noquantize = true;
    // The spin box's value is used only while its box is on.
    if (on(u.jpegQualityBox)) o.jpegquality = u.jpegQualitySpinBox->value();
    // Custom width and height apply only in mode 3, the mode that shows their widget.
    if (currentMode == 3) {
        o.customwidth = u.widthBox->value();
        o.customheight = u.heightBox->value();
    }
    // Empty fields leave the parser's default in place.
    if (!targetDirectory.isEmpty()) o.output = targetDirectory.toStdString();
    if (!u.titleEdit->text().isEmpty()) o.title = u.titleEdit->text().toStdString();
    if (!u.authorEdit->text().isEmpty()) o.author = u.authorEdit->text().toStdString();
    if (!u.languageEdit->text().isEmpty()) o.language = u.languageEdit->text().toStdString();
    if (on(u.chunkSizeCheckBox)) o.targetsize = u.chunkSizeBox->value();
    return {o, format};
}

void OZMGUI::changeGamma(int value) {
    const int snapped = snap(value);
    // The stored value is read back from the rounded text, so it always matches the label.
    // Example: 7 snaps to 5, giving "0.05", so the label reads "Gamma: Auto"; 182 snaps to 180 and
    // reads "Gamma: 1.80".
    const QString text = QString::number(snapped / 100.0, 'f', 2);
    ui_->gammaLabel->setText(text.toDouble() <= 0.09 ? QString("Gamma: Auto") : "Gamma: " + text);
    // Moves the slider onto the snapped step.
    ui_->gammaSlider->setValue(snapped);
    gammaValue = text.toDouble();
}

void OZMGUI::changeCroppingPower(int value) {
    const int snapped = snap(value);
    const QString text = QString::number(snapped / 100.0, 'f', 2);
    // Same snapping as gamma; for example 97 snaps to 95 and shows "0.95".
    ui_->croppingPowerLabel->setText("Border trimming strength: " + text);
    ui_->croppingPowerSlider->setValue(snapped);
    croppingPowerValue = text.toDouble();
}

void OZMGUI::modeChange(int mode) {
    // Mode 1 hides both widgets, mode 2 shows gamma, and mode 3 shows gamma and the custom size
    // fields.
    ui_->gammaWidget->setVisible(mode >= 2);
    ui_->customWidget->setVisible(mode == 3);
    currentMode = mode;
}

void OZMGUI::togglegammaBox(int state) {
    // Mode 3 stays as it is; the gamma box only switches between modes 1 and 2.
    if (currentMode == 3) return;
    modeChange(state != Qt::Unchecked ? 2 : 1);
}

void OZMGUI::togglecroppingBox(int state) {
    if (state != Qt::Unchecked) {
        ui_->croppingWidget->show();
    } else {
        ui_->croppingWidget->hide();
        // Turning cropping off resets the strength to 1.00.
        changeCroppingPower(100);
    }
}

void OZMGUI::togglejpegqualityBox(int state) {
    ui_->jpegQualityWidget->setVisible(state != Qt::Unchecked);
}

void OZMGUI::togglechunkSizeCheckBox(int state) {
    ui_->chunkSizeWidget->setVisible(state != Qt::Unchecked);
}

void OZMGUI::togglewebtoonBox(int state) {
    auto& u = *ui_;
    if (state != Qt::Unchecked) {
        addMessage("You can choose a taller device profile to get taller cuts in webtoon mode.", "info");
        addMessage("Try reading webtoon panels side by side in landscape!", "info");
        // With webtoon on, these six boxes are disabled and unchecked. The rotate box is disabled
        // but keeps its state, and the border box is forced to partial.
        for (QCheckBox* box :
             std::initializer_list<QCheckBox*>{u.qualityBox, u.mangaBox, u.croppingBox, u.interPanelCropBox,
                                               u.autoLevelBox, u.autocontrastBox}) {
            box->setEnabled(false);
            box->setCheckState(Qt::Unchecked);
        }
        u.rotateBox->setEnabled(false);
        u.borderBox->setEnabled(false);
        u.borderBox->setCheckState(Qt::PartiallyChecked);
    } else {
        // Turning webtoon off re-enables the boxes but restores none of their former states; the
        // quality box comes back only for devices with PVOptions.
        u.qualityBox->setEnabled(currentDevice().PVOptions);
        for (QCheckBox* box : std::initializer_list<QCheckBox*>{
                 u.mangaBox, u.rotateBox, u.borderBox, u.upscaleBox, u.croppingBox, u.interPanelCropBox,
                 u.autoLevelBox, u.autocontrastBox})
            box->setEnabled(true);
    }
}

void OZMGUI::togglequalityBox(int state) {
    auto& u = *ui_;
    if (state == Qt::Checked) {
        const QString code = currentDevice().code;
        // The warnings appear for every device code except the three listed.
        if (code != "K57" && code != "KPW" && code != "K810") {
            addMessage("This option is intended for older Kindle models.", "warning");
            addMessage("On this device, there will be conversion speed and quality issues.", "warning");
            addMessage("Use the Kindle Scribe profile if you want higher resolution when zooming.",
                       "warning");
        }
        // Full quality locks upscaling on; any other state unlocks it and restores the device's
        // default.
        u.upscaleBox->setEnabled(false);
        u.upscaleBox->setChecked(true);
    } else {
        u.upscaleBox->setEnabled(true);
        u.upscaleBox->setChecked(currentDevice().DefaultUpscale);
    }
}

void OZMGUI::toggleImageFormatBox(int state) {
    auto& u = *ui_;
    // The partial state means PNG. The three PNG-only boxes are enabled only then, and a device
    // code starting with "KS" with a MOBI or EPUB format adds a warning.
    const bool png = state == Qt::PartiallyChecked;
    if (png) {
        const QString format = currentFormatValue();
        if (currentDevice().code.startsWith("KS") && (format.contains("MOBI") || format.contains("EPUB")))
            addMessage(
                "Scribe PNG MOBI/EPUB has a lot of problems like blank pages/sections. Use JPG instead.",
                "warning");
    }
    for (QCheckBox* box :
         std::initializer_list<QCheckBox*>{u.pngLegacyBox, u.noQuantizeBox, u.forcePngRgbBox})
        box->setEnabled(png);
}

void OZMGUI::toggletitleEdit(const QString& text) {
    // The title text and the title-from-metadata box are kept exclusive: typing a title unchecks
    // the box, and checking the box clears the title.
    if (!text.isEmpty()) ui_->metadataTitleBox->setCheckState(Qt::Unchecked);
}

void OZMGUI::togglefileFusionBox(int state) {
    // File fusion unchecks and locks the title-from-metadata box until fusion is turned off.
    if (state != Qt::Unchecked) {
        ui_->metadataTitleBox->setCheckState(Qt::Unchecked);
        ui_->metadataTitleBox->setEnabled(false);
    } else {
        ui_->metadataTitleBox->setEnabled(true);
    }
}

void OZMGUI::togglemetadataTitleBox(int state) {
    if (state != Qt::Unchecked) ui_->titleEdit->clear();
}

void OZMGUI::changeDevice() {
    auto& u = *ui_;
    const DeviceEntry& device = currentDevice();
    // A device that forces expert mode gets mode 3; otherwise the gamma box chooses mode 2 or 1.
    if (device.ForceExpert)
        modeChange(3);
    else if (on(u.gammaBox))
        modeChange(2);
    else
        modeChange(1);
    u.colorBox->setChecked(device.ForceColor);
    // This runs before the upscale line below, so the device default wins over the check
    // changeFormat sets for KFX. For example, a KFX-default device with DefaultUpscale false ends
    // unchecked.
    changeFormat();
    if (!on(u.webtoonBox)) u.qualityBox->setEnabled(device.PVOptions);
    u.upscaleBox->setChecked(device.DefaultUpscale);
    u.upscaleBox->setEnabled(true);
    if (device.code == "KCS") {
        const QString format = currentFormatValue();
        if (format.contains("MOBI") || format.contains("EPUB"))
            addMessage(
                "Colorsoft MOBI/EPUB can have blank pages. Just go back a few pages, exit, and reenter book.",
                "info");
    } else if (device.code == "KDX") {
        // Presets for the device code "KDX": partial image-format box, partial border box, and the
        // legacy PNG box checked.
        u.mozJpegBox->setCheckState(Qt::PartiallyChecked);
        u.borderBox->setCheckState(Qt::PartiallyChecked);
        u.pngLegacyBox->setCheckState(Qt::Checked);
    }
    // A device without PVOptions clears the quality box.
    if (!device.PVOptions) u.qualityBox->setCheckState(Qt::Unchecked);
    if (device.text == "Other")
        addMessage("For an unlisted reader, open More choices and enter its screen width and height.",
                   "info");
}

void OZMGUI::changeFormat(std::optional<int> index) {
    auto& u = *ui_;
    // An explicit index wins; otherwise the device's default format is selected.
    u.formatBox->setCurrentIndex(index ? *index : currentDevice().DefaultFormat);
    if (!on(u.webtoonBox)) u.qualityBox->setEnabled(currentDevice().PVOptions);
    const QString format = currentFormatValue();
    // Only MOBI allows output splitting. Other formats uncheck it, so get_options never sets
    // batchsplit for them.
    if (format == "MOBI") {
        u.outputSplit->setEnabled(true);
    } else {
        u.outputSplit->setEnabled(false);
        u.outputSplit->setChecked(false);
    }
    if (format == "KFX") {
        u.mozJpegBox->setCheckState(Qt::PartiallyChecked);
        u.upscaleBox->setCheckState(Qt::Checked);
    }
    // Outside webtoon mode, CBZ and PDF set the border box to partial. Any other case, webtoon
    // included, unchecks it.
    if ((format == "CBZ" || format == "PDF") && !on(u.webtoonBox)) {
        addMessage("Partially check W/B Margins if you don't want the Forge to extend the image margins.",
                   "info");
        u.borderBox->setCheckState(Qt::PartiallyChecked);
    } else {
        u.borderBox->setCheckState(Qt::Unchecked);
    }
}

}  // namespace gui
