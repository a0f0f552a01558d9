/*
 * Builds the main window's controller and connects its widgets, settings, tray icon and background
 * work. The constructor's order matters: settings are read before the lists are filled and the
 * saved form is restored, and the window is shown only after sizing and theming. Background jobs
 * are Task threads kept in tasks_. runTask delivers their results on the window's thread through
 * QThread::finished and then frees them. Actions that need the tool probe's answer wait in
 * waitingForTools_ until toolsProbed runs them. The run's worker reaches the window only through
 * queued signals of QMainWindowOZM.
 */
#include "gui/ozmgui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QScreen>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include "gui/core/branding.h"
#include "gui/core/device_table.h"
#include "gui/core/rows.h"
#include "gui/core/window_geometry.h"
#include "gui/core/window_rules.h"
#include "gui/form_binding.h"
#include "gui/messaging.h"
#include "gui/qt_text.h"
#include "gui/task.h"
#include "gui/worker_thread.h"
#include "model/version.h"
#include "platform/temp_dir.h"
#include "ui_main_window.h"

namespace gui {

namespace {

// Uses the screen the window is on, else the primary screen; with no screen at all it returns a
// value-initialised WindowSize, which the sizing rules then receive as the available size.
WindowSize availableSize(const QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return {};
    const QSize size = screen->availableGeometry().size();
    return {size.width(), size.height()};
}

}  // namespace

OZMGUI::OZMGUI(QApplication* application, QMainWindowOZM* window)
    : QObject(window), application_(application), window_(window), ui_(std::make_unique<Ui::mainWindow>()) {
    // The generated widgets exist only after setupUi, and every later step reaches them through
    // ui_.
    ui_->setupUi(window_);
    _buildModernShell();
    // Messages raised by the form model go to the same list as the controller's own rows,
    // converted from std::string.
    form_.onMessage(
        [this](const std::string& message, const std::string& kind) { addMessage(qt(message), qt(kind)); });

    icons_ = std::make_unique<Icons>();
    settings_ =
        std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                    qt(branding::SETTINGS_ORGANIZATION), qt(branding::SETTINGS_APPLICATION));
    journal_ = std::make_unique<SaveJournal>((QFileInfo(settings_->fileName()).absolutePath() + "/" +
                                              qt(branding::SETTINGS_APPLICATION) + ".saves")
                                                 .toStdString());
    // Must come before fillLists, form_.restore and sizeWindow, which read savedDevice_,
    // savedFormat_, savedOptions_ and savedWindowSize_.
    readSettings();
    // The tray icon is parented to the controller and always created, but it is shown only where a
    // system tray exists.
    tray_ = new QSystemTrayIcon(this);

#if defined(Q_OS_WIN) || defined(Q_OS_LINUX)
    application_->setStyle(QStyleFactory::create("Fusion"));
#endif
#if defined(Q_OS_MACOS)
    // The native controls bring their own sizes and spacing on macOS.
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui_->editorButton, ui_->defaultOutputFolderButton, ui_->clearButton,
                                         ui_->fileButton, ui_->deviceBox, ui_->convertButton, ui_->formatBox})
        w->setMinimumSize(0, 0);
    // Only the top and bottom margins are dropped; left and right margins stay as the layout set
    // them.
    for (QLayout* l : std::initializer_list<QLayout*>{ui_->gridLayout_2, ui_->gridLayout_3, ui_->gridLayout_4,
                                                      ui_->gridLayout_6, ui_->horizontalLayout_2}) {
        QMargins m = l->contentsMargins();
        m.setTop(0);
        m.setBottom(0);
        l->setContentsMargins(m);
    }
#endif

    addMessage("<b>Start here:</b> Drop a manga, book, PDF, comic archive, or page folder into this box.",
               "info");
    addMessage(QString::fromUtf8(
                   "<b>No-fuss defaults are already on.</b> Pick your reader, then click “Make my book.”"),
               "info");
    // The programs are asked on a worker: the window is up at once, and what arrives
    // before they have answered waits for them.
    probeTools();

    wireSignals();
    modeChange(1);
    // The combo boxes are filled before restore so that the saved indices land on existing
    // entries.
    fillLists();
    form_.restore(savedDevice_, savedFormat_, [this]() -> std::optional<StoredOptions> {
        if (!savedOptions_.isValid() || !savedOptions_.canConvert<QVariantMap>()) return std::nullopt;
        StoredOptions options;
        const QVariantMap map = savedOptions_.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            options[it.key().toStdString()] = {it.value().toInt(), it.value().toDouble(),
                                               it.value().toString().toStdString()};
        return options;
    }());
    // Each change of form_ here is followed by binding_->push(), as modeChange, changeDevice and
    // changeFormat also do.
    binding_->push();

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_->setIcon(icons_->programIcon);
        // A click on the tray icon brings the window back from a minimised or hidden state and
        // gives it focus.
        connect(tray_, &QSystemTrayIcon::activated, this, [this] {
            window_->showNormal();
            window_->raise();
            window_->activateWindow();
        });
        tray_->show();
    }

    sizeWindow();
    _applyModernTheme();
    window_->setWindowIcon(icons_->programIcon);
    // The icon is drawn at 128 pixels and smoothly scaled down to 70, keeping its aspect ratio.
    brandIcon_->setPixmap(
        icons_->programIcon.pixmap(128, 128).scaled(70, 70, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    window_->setWindowTitle(qt(branding::APP_NAME) + " " + QString::fromStdString(model::kVersion));
    // The welcome lines are the list's own; STEP 3 shows what happens from now on.
    showStatusLine({});
    installEnterOnButtons();
    window_->show();
    window_->raise();
    // The window manager frames the window once it is shown: then it is fitted again.
    fitToFrame();
}

OZMGUI::~OZMGUI() {
    // A controller that goes before its window leaves the window nothing to call back.
    if (!windowGone_) {
        // destroyHandler sets windowGone_ once the window is destroyed; only while the window
        // still exists are its callbacks into this object cleared.
        window_->closeHandler = nullptr;
        window_->destroyHandler = nullptr;
    }
    // The worker and the safety scanner are stopped and then waited for before anything they use
    // goes away; the tasks in tasks_ are asked to stop, then their objects are destroyed by
    // clear().
    stopBackgroundWork();
    if (worker_) worker_->wait();
    if (preflightScanner_) preflightScanner_->wait();
    tasks_.clear();
}

void OZMGUI::wireSignals() {
    auto& u = *ui_;
    // Messages from another running instance arrive only when the application object is a
    // QApplicationMessaging.
    if (auto* messaging = qobject_cast<QApplicationMessaging*>(application_))
        connect(messaging, &QApplicationMessaging::messageFromOtherInstance, this, &OZMGUI::handleMessage);
    connect(u.defaultOutputFolderButton, &QPushButton::clicked, this, &OZMGUI::selectDefaultOutputFolder);
    connect(u.clearButton, &QPushButton::clicked, this, &OZMGUI::clearJobs);
    connect(u.fileButton, &QPushButton::clicked, this, &OZMGUI::selectFile);
    connect(u.directoryButton, &QPushButton::clicked, this, &OZMGUI::selectDir);
    // The editor button goes through the same signal as other requests, with an empty path.
    connect(u.editorButton, &QPushButton::clicked, this, [this] { emit metadataEditorRequested({}); });
    connect(this, &OZMGUI::metadataEditorRequested, this, &OZMGUI::selectFileMetaEditor);
    connect(u.labelSpreadsButton, &QPushButton::clicked, this, &OZMGUI::labelSpreadsStart);
    // The community buttons and the supporter button open their pages.
    const std::vector<std::pair<const char*, const char*>> links = {
        {"anilistButton", branding::ANILIST_URL},
        {"linkedInButton", branding::LINKEDIN_URL},
        {"buyMeACoffeeButton", branding::BUY_ME_A_COFFEE_URL},
        {"redditMangaButton", branding::REDDIT_MANGA_URL},
        {"redditKindleButton", branding::REDDIT_KINDLE_URL},
        {"redditCollectorsButton", branding::REDDIT_COLLECTORS_URL},
        {"supportButton", branding::BUY_ME_A_COFFEE_URL},
    };
    // These buttons are found by object name through the form binding, not through ui_.
    auto button = [this](const char* name) { return static_cast<QPushButton*>(binding_->widget(name)); };
    for (const auto& [name, address] : links) {
        const QUrl url(QString::fromUtf8(address));
        // Each connection captures its own copy of the URL.
        connect(button(name), &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
    }
    connect(button("helpButton"), &QPushButton::clicked, this, &OZMGUI::openFriendlyHelp);
    connect(button("preflightButton"), &QPushButton::clicked, this, &OZMGUI::scanSelectedSources);
    connect(u.convertButton, &QPushButton::clicked, this, &OZMGUI::convertStart);
    connect(openFolderButton_, &QPushButton::clicked, this, &OZMGUI::openBookFolder);
    connect(u.jobList, &QListWidget::itemDoubleClicked, this, &OZMGUI::editSourceMetadata);
    // Among the bound controls, only a change of advancedButton needs action here: it opens or
    // closes the advanced panel.
    binding_->changed = [this](const std::string& name) {
        if (name == "advancedButton") _toggleAdvanced(form_.on("advancedButton"));
    };

    // The one way background threads reach the window: the window's signals, always
    // queued, so that rows emitted on the window's own thread (the animation) keep their
    // place among those of the worker.
    const auto queued = Qt::QueuedConnection;
    connect(window_, &QMainWindowOZM::modeConvert, this, &OZMGUI::modeConvert, queued);
    connect(window_, &QMainWindowOZM::addMessage, this, &OZMGUI::addRunMessage, queued);
    connect(window_, &QMainWindowOZM::progressBarTick, this, &OZMGUI::updateProgressbar, queued);
    connect(window_, &QMainWindowOZM::hideProgressBar, this, &OZMGUI::hideProgressBar, queued);
    connect(window_, &QMainWindowOZM::addTrayMessage, this, &OZMGUI::addTrayMessage, queued);
    connect(window_, &QMainWindowOZM::showDialog, this, &OZMGUI::showDialog, queued);
    connect(window_, &QMainWindowOZM::forceShutdown, this, &OZMGUI::forceShutdown, queued);
    connect(window_, &QMainWindowOZM::bookWritten, this, &OZMGUI::bookWritten, queued);
    // Closing the window saves the settings, and the handler receives the close event.
    window_->closeHandler = [this](QCloseEvent* event) { saveSettings(event); };
    // Marks the window as gone so that the destructor leaves it alone, then stops the background
    // work and waits for the worker.
    window_->destroyHandler = [this] {
        windowGone_ = true;
        stopBackgroundWork();
        if (worker_) worker_->wait();
    };
}

void OZMGUI::fillLists() {
    auto& u = *ui_;
    // Blocks the boxes' signals so that clearing and refilling them fires no device or format
    // change.
    const QSignalBlocker deviceBlock(u.deviceBox), formatBlock(u.formatBox);
    u.formatBox->clear();
    for (const auto& f : formats()) u.formatBox->addItem(icons_->format(qt(f.icon)), qt(f.text));
    u.deviceBox->clear();
    for (const auto& d : profiles()) {
        // Profile separators become combo separators, and these take up indices of their own in
        // deviceBox.
        if (d.isSeparator())
            u.deviceBox->insertSeparator(u.deviceBox->count());
        else
            u.deviceBox->addItem(icons_->device(qt(deviceIconName(d))), qt(d.text));
    }
}

void OZMGUI::sizeWindow() {
    const WindowSize available = availableSize(window_);
    const WindowSize least = minimumWindowSize(available);
    window_->setMinimumSize(least.width, least.height);
    // A size saved on a larger screen must not push the window off this one, and a first
    // start must not put "Make my book" below a small screen's edge.
    const WindowSize size = openingWindowSize(parseWindowSize(savedWindowSize_.toStdString()), available);
    window_->resize(size.width, size.height);
}

void OZMGUI::probeTools() {
    // The report is shared by the worker and the completion callback. The install path is copied
    // so that the worker never reads a member.
    auto report = std::make_shared<ToolReport>();
    const std::string install = kindleGenInstallPath;
    SaveJournal* journal = journal_.get();
    runTask(new Task([report, install, journal](std::stop_token stop) {
                // Leftovers of earlier runs and of saves a crash cut short; the folders of
                // a job that is still running are locked and stay.
                platform::sweepTempDirs("OZM-");
                // Order on the worker: sweep stale temporary folders, sweep the save journal,
                // probe the archive tools, then probe KindleGen, which may be cut short by the
                // stop token within kProbeLimit.
                journal->sweep();
                probeArchiveTools(*report);
                probeKindleGen(*report, install, kProbeLimit, stop);
            }),
            [this, report] { toolsProbed(*report); });
}

void OZMGUI::toolsProbed(const ToolReport& report) {
    session_.tools.tar = report.tar;
    session_.tools.sevenzip = report.sevenzip;
    session_.toolsKnown = true;
    // Warns only when tar and 7-Zip are both missing.
    if (!report.tar && !report.sevenzip) addMessage(qt(sevenZipMissingRow()), "warning");
    kindleGenProbed(report);
    // Without KindleGen a Kindle's default MOBI would fail: the Forge's own AZW3 is
    // offered instead, unless the person chose a format in an earlier session.
    const int preset = form_.value("formatBox");
    const int defaultIndex = form_.currentDevice().DefaultFormat;
    // The format switches only if KindleGen is missing, no format came from saved settings, the
    // box still shows the device's default, the fallback differs from that default and no
    // conversion is alive. If the default is d and defaultFormatIndex(d, true) gives e with e ≠ d,
    // the box moves to e.
    if (!report.kindleGen && !savedFormatChosen_ && preset == defaultIndex &&
        defaultFormatIndex(defaultIndex, true) != defaultIndex && !form_.conversionAlive()) {
        changeFormat(defaultFormatIndex(defaultIndex, true));
        addMessage(qt(plainText(azw3InsteadOfMobiSentence())), "info");
    }
    // The queue is moved out before it is run. toolsKnown is already true, so an action that calls
    // whenToolsKnown runs at once and does not add to the list being walked.
    auto waiting = std::move(waitingForTools_);
    waitingForTools_.clear();
    for (auto& action : waiting) action();
}

void OZMGUI::kindleGenProbed(const ToolReport& report) {
    session_.tools.kindleGen = report.kindleGen;
    // form_ learns that KindleGen is missing; the outdated warning appears only when KindleGen was
    // found.
    form_.kindleGenMissing = !report.kindleGen;
    session_.tools.kindleGenOutdated = report.kindleGenOutdated;
    if (report.kindleGen && report.kindleGenOutdated) addMessage(qt(kindleGenOutdatedRow()), "warning");
}

void OZMGUI::probeKindleGenThen(std::function<void()> done) {
    auto report = std::make_shared<ToolReport>();
    const std::string install = kindleGenInstallPath;
    runTask(new Task([report, install](std::stop_token stop) {
                probeKindleGen(*report, install, kProbeLimit, stop);
            }),
            [this, report, done = std::move(done)] {
                kindleGenProbed(*report);
                // done is optional here.
                if (done) done();
            });
}

void OZMGUI::whenToolsKnown(std::function<void()> action) {
    if (session_.toolsKnown)
        action();
    else
        waitingForTools_.push_back(std::move(action));
}

void OZMGUI::runTask(Task* task, std::function<void()> done, std::function<void()> always) {
    // tasks_ owns the task until its finished signal.
    tasks_.emplace_back(task);
    connect(task, &QThread::finished, this, [this, task, done = std::move(done), always = std::move(always)] {
        // Delivered after the work returned; a stopped task ends without its result.
        if (always) always();
        // always runs even for a stopped task, before done; done runs only when no stop was
        // requested.
        if (!task->stopRequested()) done();
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
            if (it->get() == task) {
                // The task is released from its owner and deleted later, because this code runs
                // inside its own finished signal.
                it->release()->deleteLater();
                tasks_.erase(it);
                break;
            }
    });
    task->start();
}

void OZMGUI::stopBackgroundWork() {
    // The worker gets sync(false), as modeConvert gives it when it goes idle; the scanner and
    // every task are only asked to stop, never waited for here.
    if (worker_) worker_->sync(false);
    if (preflightScanner_) preflightScanner_->requestStop();
    for (auto& task : tasks_) task->requestStop();
}

void OZMGUI::setBusy(bool busy) {
    // busy_ counts nested busy calls. Each setBusy(true) pushes a busy cursor, and a matching
    // setBusy(false) is needed to pop it.
    busy_ += busy ? 1 : -1;
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

void OZMGUI::modeChange(int mode) {
    form_.modeChange(mode);
    binding_->push();
}

void OZMGUI::changeDevice() {
    form_.changeDevice();
    binding_->push();
}

void OZMGUI::changeFormat(std::optional<int> index) {
    form_.changeFormat(index);
    binding_->push();
}

std::pair<model::ConversionOptions, QString> OZMGUI::get_options() const {
    auto [options, format] = form_.get_options();
    return {options, qt(format)};
}

QString OZMGUI::currentFormatValue() const {
    return qt(form_.currentFormatValue());
}

void OZMGUI::modeConvert(int mode) {
    // Any mode of 1 or more counts as idle.
    const bool idle = mode >= 1;
    // An idle window after a run: its rows are leftovers for the next source to clear.
    if (idle && worker_) {
        session_.needClean = true;
        if (animator_) animator_->stop();
        // The run was stopped so that the window could close: it closes now.
        if (quitPending_)
            QTimer::singleShot(0, window_, [this] {
                // The run's last report is its idle mode: its thread ends right after.
                if (worker_) worker_->wait();
                window_->close();
            });
    }
    form_.modeConvert(mode);
    binding_->push();
    if (worker_ && idle) worker_->sync(false);
    ui_->convertButton->setIcon(QIcon());
    // Drops into the window are accepted only while idle.
    ui_->centralWidget->setAcceptDrops(idle);
}

void OZMGUI::hideProgressBar() {
    ui_->progressBar->hide();
    ui_->toolWidget->show();
}

void OZMGUI::updateProgressbar(const QString& command) {
    auto* bar = ui_->progressBar;
    const ProgressCommand c = parseProgressCommand(command.toStdString());
    switch (c.kind) {
        case ProgressCommand::Tick:
            // A tick advances the bar by exactly one step toward the maximum set by Start.
            bar->setValue(bar->value() + 1);
            break;
        case ProgressCommand::Start:
            bar->setMaximum(c.maximum);
            // Start swaps the tool row for a reset progress bar; hideProgressBar swaps them back.
            ui_->toolWidget->hide();
            bar->reset();
            bar->show();
            break;
        case ProgressCommand::Caption:
            bar->setFormat(qt(progressFormat(c.caption)));
            break;
    }
}

}  // namespace gui
