#include "gui/ozmgui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QListWidget>
#include <QScreen>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QUrl>

#include "gui/branding.h"
#include "gui/device_table.h"
#include "gui/messaging.h"
#include "gui/worker_thread.h"
#include "model/version.h"
#include "platform/temp_dir.h"
#include "sources/archive_tools.h"
#include "ui_main_window.h"

namespace gui {

OZMGUI::OZMGUI(QApplication* application, QMainWindowOZM* window)
    : QObject(window), application_(application), window_(window), ui_(std::make_unique<Ui::mainWindow>()) {
    ui_->setupUi(window_);
    _buildModernShell();

    icons_ = std::make_unique<Icons>();
    settings_ = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            branding::SETTINGS_ORGANIZATION, branding::SETTINGS_APPLICATION);
    readSettings();

    tray_ = new QSystemTrayIcon(this);
    conversionAlive = false;
    needClean = true;
    kindleGen = false;
    gammaValue = 1.0;
    croppingPowerValue = 1.0;
    currentMode = 1;
    targetDirectory.clear();

#if defined(Q_OS_WIN) || defined(Q_OS_LINUX)
    application_->setStyle(QStyleFactory::create("Fusion"));
#endif
#if defined(Q_OS_LINUX) || defined(Q_OS_MACOS)
    if (savedWindowSize_ == "0x0") window_->resize(860, 860);
#endif
#if defined(Q_OS_MACOS)
    // The native controls bring their own sizes and spacing on macOS.
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui_->editorButton, ui_->defaultOutputFolderButton, ui_->clearButton,
                                         ui_->fileButton, ui_->deviceBox, ui_->convertButton, ui_->formatBox})
        w->setMinimumSize(0, 0);
    for (QLayout* l : std::initializer_list<QLayout*>{ui_->gridLayout_2, ui_->gridLayout_3, ui_->gridLayout_4,
                                                      ui_->gridLayout_6, ui_->horizontalLayout_2}) {
        QMargins m = l->contentsMargins();
        m.setTop(0);
        m.setBottom(0);
        l->setContentsMargins(m);
    }
#endif

    addMessage(
        QString::fromUtf8(
            "<b>Start here:</b> Drop a manga, book, PDF, comic archive, or page folder into this box."),
        "info");
    addMessage(QString::fromUtf8(
                   "<b>No-fuss defaults are already on.</b> Pick your reader, then click “Make my book.”"),
               "info");

    tar = sources::archiveToolAvailable(sources::TAR);
    sevenzip = sources::archiveToolAvailable(sources::SEVENZIP);
    if (!tar && !sevenzip)
        addMessage(
            QString("<a href=\"%1\">Install 7-Zip from the official site</a> only if you use CBR, RAR, "
                    "CB7, or 7Z. EPUB, CBZ, ZIP, and PDF already work.")
                .arg(branding::SEVEN_ZIP_URL),
            "warning");

    wireSignals();
    modeChange(1);
    detectKindleGen();

    fillLists();
    restoreSettings();

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_->setIcon(icons_->programIcon);
        connect(tray_, &QSystemTrayIcon::activated, this, [this] {
            window_->showNormal();
            window_->raise();
            window_->activateWindow();
        });
        tray_->show();
    }

    // Leftovers of earlier runs; the folders of a job that is still running are locked
    // and stay.
    platform::sweepTempDirs("OZM-");

    const QStringList size = savedWindowSize_.split('x');
    if (savedWindowSize_ != "0x0" && size.size() == 2) {
        QSize wanted(size[0].toInt(), size[1].toInt());
        // A size saved on a larger screen must not push the window off this one.
        if (const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen())
            wanted = wanted.boundedTo(screen->availableGeometry().size());
        if (wanted.isValid()) window_->resize(wanted);
    }

    _applyModernTheme();
    window_->setWindowIcon(icons_->programIcon);
    brandIcon->setPixmap(
        icons_->programIcon.pixmap(128, 128).scaled(70, 70, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    window_->setWindowTitle(branding::APP_NAME + " " + QString::fromStdString(model::kVersion));
    window_->show();
    window_->raise();
}

OZMGUI::~OZMGUI() {
    if (worker_) {
        worker_->sync(false);
        worker_->wait();
    }
    if (preflightScanner_) preflightScanner_->wait();
}

void OZMGUI::wireSignals() {
    auto& u = *ui_;
    if (auto* messaging = qobject_cast<QApplicationMessaging*>(application_))
        connect(messaging, &QApplicationMessaging::messageFromOtherInstance, this, &OZMGUI::handleMessage);
    connect(u.defaultOutputFolderButton, &QPushButton::clicked, this, &OZMGUI::selectDefaultOutputFolder);
    connect(u.clearButton, &QPushButton::clicked, this, &OZMGUI::clearJobs);
    connect(u.fileButton, &QPushButton::clicked, this, &OZMGUI::selectFile);
    connect(u.directoryButton, &QPushButton::clicked, this, &OZMGUI::selectDir);
    connect(u.editorButton, &QPushButton::clicked, this, [this] { emit metadataEditorRequested({}); });
    connect(this, &OZMGUI::metadataEditorRequested, this, &OZMGUI::selectFileMetaEditor);
    connect(u.labelSpreadsButton, &QPushButton::clicked, this, &OZMGUI::labelSpreadsStart);
    const std::vector<std::pair<QPushButton*, QString>> links = {
        {u.anilistButton, branding::ANILIST_URL},
        {u.linkedInButton, branding::LINKEDIN_URL},
        {buyMeACoffeeButton, branding::BUY_ME_A_COFFEE_URL},
        {redditMangaButton, branding::REDDIT_MANGA_URL},
        {redditKindleButton, branding::REDDIT_KINDLE_URL},
        {redditCollectorsButton, branding::REDDIT_COLLECTORS_URL},
        {supportButton, branding::BUY_ME_A_COFFEE_URL},
    };
    for (const auto& [button, url] : links)
        connect(button, &QPushButton::clicked, this, [url = url] { QDesktopServices::openUrl(QUrl(url)); });
    connect(helpButton, &QPushButton::clicked, this, &OZMGUI::openFriendlyHelp);
    connect(preflightButton, &QPushButton::clicked, this, &OZMGUI::scanSelectedSources);
    connect(advancedButton, &QPushButton::toggled, this, &OZMGUI::_toggleAdvanced);
    connect(u.convertButton, &QPushButton::clicked, this, &OZMGUI::convertStart);
    connect(u.gammaSlider, &QSlider::valueChanged, this, &OZMGUI::changeGamma);
    connect(u.croppingPowerSlider, &QSlider::valueChanged, this, &OZMGUI::changeCroppingPower);
    connect(u.gammaBox, &QCheckBox::stateChanged, this, &OZMGUI::togglegammaBox);
    connect(u.croppingBox, &QCheckBox::stateChanged, this, &OZMGUI::togglecroppingBox);
    connect(u.jpegQualityBox, &QCheckBox::stateChanged, this, &OZMGUI::togglejpegqualityBox);
    connect(u.webtoonBox, &QCheckBox::stateChanged, this, &OZMGUI::togglewebtoonBox);
    connect(u.qualityBox, &QCheckBox::stateChanged, this, &OZMGUI::togglequalityBox);
    connect(u.mozJpegBox, &QCheckBox::stateChanged, this, &OZMGUI::toggleImageFormatBox);
    connect(u.chunkSizeCheckBox, &QCheckBox::stateChanged, this, &OZMGUI::togglechunkSizeCheckBox);
    connect(u.fileFusionBox, &QCheckBox::stateChanged, this, &OZMGUI::togglefileFusionBox);
    connect(u.metadataTitleBox, &QCheckBox::stateChanged, this, &OZMGUI::togglemetadataTitleBox);
    connect(u.deviceBox, &QComboBox::activated, this, [this] { changeDevice(); });
    connect(u.formatBox, &QComboBox::activated, this, [this](int index) { changeFormat(index); });
    connect(u.titleEdit, &QLineEdit::textChanged, this, &OZMGUI::toggletitleEdit);
    connect(u.jobList, &QListWidget::itemDoubleClicked, this, &OZMGUI::editSourceMetadata);

    connect(window_, &QMainWindowOZM::modeConvert, this, &OZMGUI::modeConvert);
    connect(window_, &QMainWindowOZM::addMessage, this, &OZMGUI::addMessage);
    connect(window_, &QMainWindowOZM::progressBarTick, this, &OZMGUI::updateProgressbar);
    connect(window_, &QMainWindowOZM::hideProgressBar, this, &OZMGUI::hideProgressBar);
    window_->closeHandler = [this](QCloseEvent* event) { saveSettings(event); };
}

void OZMGUI::fillLists() {
    auto& u = *ui_;
    u.formatBox->clear();
    for (const auto& f : formats()) u.formatBox->addItem(icons_->format(f.icon), f.text);
    u.deviceBox->clear();
    for (const auto& d : profiles()) {
        if (d.isSeparator())
            u.deviceBox->insertSeparator(u.deviceBox->count());
        else
            u.deviceBox->addItem(icons_->device(deviceIconName(d)), d.text);
    }
}

void OZMGUI::modeConvert(int mode) {
    auto& u = *ui_;
    const bool idle = mode >= 1;
    for (QWidget* w : std::initializer_list<QWidget*>{
             static_cast<QWidget*>(u.editorButton), static_cast<QWidget*>(u.deviceBox),
             static_cast<QWidget*>(u.defaultOutputFolderButton), static_cast<QWidget*>(u.clearButton),
             static_cast<QWidget*>(u.fileButton), static_cast<QWidget*>(u.directoryButton),
             static_cast<QWidget*>(preflightButton), static_cast<QWidget*>(u.formatBox), u.optionWidget,
             u.gammaWidget, u.customWidget})
        w->setEnabled(idle);
    u.convertButton->setEnabled(true);
    conversionAlive = !idle;
    if (worker_ && idle) worker_->sync(false);
    if (idle) {
        u.convertButton->setText("Make my book");
        u.convertButton->setIcon(QIcon());
        u.centralWidget->setAcceptDrops(true);
    } else {
        u.convertButton->setText("Stop");
        u.centralWidget->setAcceptDrops(false);
    }
}

void OZMGUI::hideProgressBar() {
    ui_->progressBar->hide();
    ui_->toolWidget->show();
}

void OZMGUI::updateProgressbar(const QString& command) {
    auto* bar = ui_->progressBar;
    bool digits = !command.isEmpty();
    for (QChar c : command) digits = digits && c.isDigit();
    if (command == "tick") {
        bar->setValue(bar->value() + 1);
    } else if (digits) {
        bar->setMaximum(command.toInt() - 1);
        ui_->toolWidget->hide();
        bar->reset();
        bar->show();
    } else {
        bar->setFormat(command);
    }
}

}  // namespace gui
