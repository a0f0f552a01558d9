#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardItemModel>
#include <QSystemTrayIcon>

#include "gui/device_table.h"
#include "gui/ozmgui.h"
#include "model/version.h"
#include "ui_main_window.h"

namespace gui {

const QStringList& savedCheckBoxNames() {
    static const QStringList names = {
        "mangaBox",
        "lightnovelBox",
        "ebokBox",
        "invertDirectionBox",
        "rotateBox",
        "qualityBox",
        "vertical4PanelBox",
        "gammaBox",
        "autoLevelBox",
        "autocontrastBox",
        "croppingBox",
        "interPanelCropBox",
        "upscaleBox",
        "borderBox",
        "webtoonBox",
        "outputSplit",
        "colorBox",
        "eraseRainbowBox",
        "disableProcessingBox",
        "legacyExtractBox",
        "pdfWidthBox",
        "smartCoverCropBox",
        "coverFillBox",
        "metadataTitleBox",
        "keepComicInfoBox",
        "mozJpegBox",
        "forcePngRgbBox",
        "webpBox",
        "pngLegacyBox",
        "noQuantizeBox",
        "jpegQualityBox",
        "deleteBox",
        "tempDirBox",
        "spreadShiftBox",
        "onePageLandscapeBox",
        "fileFusionBox",
        "blankPageScanBox",
        "defaultOutputFolderBox",
        "noRotateBox",
        "rotateRightBox",
        "rotateFirstBox",
        "maximizeStrips",
        "chunkSizeCheckBox",
    };
    return names;
}

QCheckBox* OZMGUI::checkBoxNamed(const QString& name) const {
    if (name == "blankPageScanBox") return blankPageScanBox;
    return window_->findChild<QCheckBox*>(name);
}

void OZMGUI::readSettings() {
    auto& s = *settings_;
    s.value("settingsVersion").toString();
    lastPath = s.value("lastPath").toString();
    defaultOutputFolder = s.value("defaultOutputFolder").toString();
    if (!defaultOutputFolder.isEmpty() && !QFileInfo(defaultOutputFolder).isDir())
        defaultOutputFolder.clear();
    savedDevice_ = s.value("lastDevice", 3).toInt();
    savedFormat_ = s.value("currentFormat", 0).toInt();
    startNumber_ = s.value("startNumber", 0).toInt();
    savedWindowSize_ = s.value("windowSize", "0x0").toString();
    savedOptions_ = s.value("options");
}

void OZMGUI::restoreSettings() {
    auto& u = *ui_;
    const auto& devices = profiles();
    int device = savedDevice_;
    if (device < 0 || device >= static_cast<int>(devices.size()) || devices[device].isSeparator()) device = 0;
    int format = savedFormat_;
    if (format < 0 || format >= static_cast<int>(formats().size())) format = 0;
    u.deviceBox->setCurrentIndex(device);
    changeDevice();
    if (format != devices[device].DefaultFormat) changeFormat(format);

    QVariantMap options = default_gui_options();
    if (savedOptions_.isValid() && savedOptions_.canConvert<QVariantMap>()) options = savedOptions_.toMap();
    // QVariantMap is ordered by key, so the states are applied in ascending name order.
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        const QString& key = it.key();
        const QVariant& value = it.value();
        if (key == "widthBox") {
            u.widthBox->setValue(value.toInt());
        } else if (key == "heightBox") {
            u.heightBox->setValue(value.toInt());
        } else if (key == "languageEdit") {
            u.languageEdit->setText(value.toString());
        } else if (key == "gammaSlider") {
            if (u.gammaSlider->isEnabled()) {
                u.gammaSlider->setValue(static_cast<int>(value.toDouble()));
                changeGamma(static_cast<int>(value.toDouble()));
            }
        } else if (key == "croppingPowerSlider") {
            if (u.croppingPowerSlider->isEnabled()) {
                u.croppingPowerSlider->setValue(static_cast<int>(value.toDouble()));
                changeCroppingPower(static_cast<int>(value.toDouble()));
                u.preserveMarginBox->setValue(options.value("preserveMarginBox", 0).toInt());
            }
        } else if (key == "jpegQuality") {
            u.jpegQualitySpinBox->setValue(value.toInt());
        } else if (key == "chunkSizeBox") {
            u.chunkSizeBox->setValue(value.toInt());
        } else if (QCheckBox* box = checkBoxNamed(key); box && box->isEnabled()) {
            box->setCheckState(static_cast<Qt::CheckState>(value.toInt()));
        }
    }
}

void OZMGUI::writeSettings() {
    auto& u = *ui_;
    auto& s = *settings_;
    s.setValue("settingsVersion", QString::fromStdString(model::kVersion));
    s.setValue("lastPath", lastPath);
    s.setValue("defaultOutputFolder", defaultOutputFolder);
    s.setValue("lastDevice", u.deviceBox->currentIndex());
    s.setValue("currentFormat", u.formatBox->currentIndex());
    s.setValue("startNumber", startNumber_ + 1);
    s.setValue("windowSize", QString("%1x%2").arg(window_->width()).arg(window_->height()));
    QVariantMap options;
    for (const QString& name : savedCheckBoxNames())
        if (QCheckBox* box = checkBoxNamed(name)) options[name] = static_cast<int>(box->checkState());
    options["languageEdit"] = u.languageEdit->text();
    options["croppingPowerSlider"] = croppingPowerValue * 100;
    options["gammaSlider"] = gammaValue * 100;
    options["preserveMarginBox"] = u.preserveMarginBox->value();
    options["jpegQuality"] = u.jpegQualitySpinBox->value();
    options["widthBox"] = u.widthBox->value();
    options["heightBox"] = u.heightBox->value();
    options["chunkSizeBox"] = u.chunkSizeBox->value();
    s.setValue("options", options);

    // The store holds folder names of this user: only the owner may read it. A file that
    // exists keeps its mode when the store is rewritten, so it is made private first.
    const QString file = s.fileName();
    const auto privateMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!QFileInfo::exists(file)) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile create(file);
        if (create.open(QIODevice::WriteOnly)) create.close();
    }
    QFile::setPermissions(file, privateMode);
    s.sync();
    QFile::setPermissions(file, privateMode);
}

void OZMGUI::saveSettings(QCloseEvent* event) {
    auto& u = *ui_;
    bool refuse = false;
    if (conversionAlive) {
        u.convertButton->setEnabled(false);
        addMessage("The process will be interrupted. Please wait.", "warning");
        requestStop();
        refuse = true;
    } else if (!u.convertButton->isEnabled()) {
        refuse = true;
    }
    // A safety scan still running is waited for: it reads the sources the window lists.
    if (preflightScanner_) preflightScanner_->wait();
    writeSettings();
    tray_->hide();
    if (refuse)
        event->ignore();
    else
        event->accept();
}

}  // namespace gui
