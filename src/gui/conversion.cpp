// The conversion run as the window sees it: starting and stopping it, the rows and the
// bar it drives, notifications, KindleGen detection, the safety-scan view and help.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/core/branding.h"
#include "gui/core/rows.h"
#include "gui/core/run_start.h"
#include "gui/form_binding.h"
#include "gui/metadata_editor.h"
#include "gui/ozmgui.h"
#include "gui/qt_text.h"
#include "gui/task.h"
#include "gui/worker_thread.h"
#include "platform/cancel.h"
#include "preflight/scans.h"
#include "ui_main_window.h"

namespace gui {

// A balloon is shown only when a tray with message support exists and the window is not active,
// and each shown balloon is counted in trayNotifications. "Critical" selects the critical icon;
// any other value selects the information icon.
void OZMGUI::addTrayMessage(const QString& message, const QString& icon) {
    if (!tray_ || !QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) return;
    if (window_->isActiveWindow()) return;
    ++trayNotifications;
    tray_->showMessage(qt(branding::APP_NAME), message,
                       icon == "Critical" ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
}

// Only the "error" kind opens a box; every other kind returns without showing anything.
void OZMGUI::showDialog(const QString& message, const QString& kind) {
    if (kind != "error") return;
    QMessageBox box(QMessageBox::Critical, qt(branding::APP_NAME) + " - Error", message, QMessageBox::Ok,
                    window_);
    // The text quotes paths and program output: shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The settings are saved first, then the tray icon is hidden and background work is told to stop,
// all before the event loop is ended.
void OZMGUI::forceShutdown() {
    writeSettings();
    if (tray_) tray_->hide();
    stopBackgroundWork();
    // The event loop ends now, whatever a window would say to closing; the threads end
    // through their stop tokens and the controller waits for them as it goes.
    QCoreApplication::exit(0);
}

bool OZMGUI::runActive() const {
    // Active only while a worker exists and its thread is still running; a finished worker left in
    // place counts as inactive.
    return worker_ && worker_->isRunning();
}

void OZMGUI::requestStop() {
    // Marks the form as stopping, pushes that state to the widgets, then has the worker sync with
    // the form.
    form_.askStop();
    binding_->push();
    if (worker_) worker_->sync(false);
}

void OZMGUI::waitForRun() {
    // Repeats because the waits are followed by delivering posted events; it returns only once no
    // run, scan or task is left after such a round.
    for (;;) {
        if (worker_) worker_->wait();
        if (preflightScanner_) preflightScanner_->wait();
        std::vector<Task*> running;
        // Waiting on a copy of the pointers keeps this loop independent of changes to tasks_ made
        // while the waits go on.
        for (auto& task : tasks_) running.push_back(task.get());
        for (Task* task : running) task->wait();
        if (metaEditor_) metaEditor_->waitForWork();
        QCoreApplication::sendPostedEvents();
        const bool scanning = preflightScanner_ && preflightScanner_->isRunning();
        if (!runActive() && !scanning && tasks_.empty()) break;
    }
}

// Optionally empties the job list, posts the refusal as an error row, and marks the session for
// cleaning before the next run.
void OZMGUI::refuseRun(const QString& message, bool clearList) {
    if (clearList) ui_->jobList->clear();
    addMessage(message, "error");
    session_.needClean = true;
}

void OZMGUI::convertStart() {
    // One button both starts and stops: while a conversion is alive, a press asks it to stop.
    if (form_.conversionAlive()) {
        requestStop();
        return;
    }
    // A run that was asked to stop is still ending, or the window waits for KindleGen:
    // the press waits for that.
    if (runActive() || busy_) return;
    // Shift has to be the only modifier held; Shift together with Ctrl starts a normal run.
    const bool shift = QGuiApplication::queryKeyboardModifiers() == Qt::ShiftModifier;
    // The target is chosen only once the tools are known; the Shift state is captured at the press
    // itself.
    whenToolsKnown([this, shift] {
        if (shift) {
            // A cancelled or empty folder choice ends the press without starting a run.
            const std::optional<QString> folder = selectOutputFolder();
            if (!folder || folder->isEmpty()) return;
        } else if (form_.on("defaultOutputFolderBox")) {
            form_.targetDirectory = session_.defaultOutputFolder;
        } else {
            form_.targetDirectory.clear();
        }
        startRun();
    });
}

void OZMGUI::startRun() {
    clearIfNeeded();
    const QStringList sources = sourcePaths();
    std::vector<std::string> paths;
    for (const QString& s : sources) paths.push_back(s.toStdString());
    // Decides from the list's row count, the source paths, the form and whether the MOBI tool is
    // known: refuse, look for the tool again, or go ahead, along with the target folder.
    const RunStart start = decideRunStart(ui_->jobList->count(), paths, form_, session_.tools.kindleGen);
    if (start.action == RunStart::Action::Refuse) return refuseRun(qt(start.refusal), start.clearList);
    // The deletion question comes after the refusal check, so a refused run never asks it;
    // declining leaves the target unset.
    if (!confirmDeletion(sources)) return;
    form_.targetDirectory = start.targetDirectory;
    // The folder is made before any tool search, so it exists even when the run is later refused
    // because the tool is missing.
    if (start.makeTargetDirectory) QDir().mkpath(qt(start.targetDirectory));
    if (start.action == RunStart::Action::FindKindleGen) {
        // Looked for again, on a worker: the window answers meanwhile (a press waits),
        // and the run starts, or is refused, when the answer comes.
        setBusy(true);
        probeKindleGenThen([this] {
            // Busy is cleared before the decision, so a refused run leaves the button answering
            // presses again.
            setBusy(false);
            if (!session_.tools.kindleGen) return refuseMobiRun();
            launchRun();
        });
        return;
    }
    launchRun();
}

void OZMGUI::launchRun() {
    auto& u = *ui_;
    RunSnapshot snapshot;
    // The run works from this snapshot, which is handed to the worker, so later edits in the
    // window do not change the running job.
    auto [options, format] = form_.get_options();
    snapshot.options = std::move(options);
    snapshot.format = format;
    for (const QString& s : sourcePaths()) snapshot.sources.emplace_back(s.toStdString());
    snapshot.targetDirectory = form_.targetDirectory;
    // Partitions are copied only when they are set.
    if (partitions) snapshot.partitions = partitions;
    u.jobList->clear();
    // The run's rows are where a person looks: the list comes into view.
    bringJobListIntoView();
    openFolderButton_->hide();
    lastBookFolder_.clear();

    // The previous worker's thread is waited for, because its object is destroyed by the
    // assignment below.
    if (worker_) worker_->wait();
    worker_ = std::make_unique<WorkerThread>(window_, std::move(snapshot));
    // The timer is created once and reused; every run drops the old connections so that only the
    // new worker is animated each second.
    if (!animator_) {
        animator_ = new QTimer(this);
        animator_->setInterval(1000);
    }
    animator_->disconnect();
    // The lambda holds the raw pointer of the worker just created; the next run disconnects it
    // right after that worker is replaced.
    connect(animator_, &QTimer::timeout, this, [w = worker_.get()] { w->conversion().animate(); });
    animator_->start();
    worker_->start();
}

void OZMGUI::detectKindleGen() {
    // Probes with an empty continuation, so only the session's tool state is refreshed.
    probeKindleGenThen({});
}

void OZMGUI::refuseMobiRun() {
    // Same outcome as refuseRun: an empty list, an error row about the tool, and the session
    // marked for cleaning.
    ui_->jobList->clear();
    display_kindlegen_missing();
    session_.needClean = true;
}

void OZMGUI::display_kindlegen_missing() {
    addMessage(qt(kindleGenMissingRow()), "error");
}

// --- safety-scan view ---

SourcePreflightThread::SourcePreflightThread(QStringList sources, QString profile, QString output_format,
                                             QObject* parent)
    : QThread(parent),
      sources(std::move(sources)),
      profile(std::move(profile)),
      output_format(std::move(output_format)) {}

// Stops and joins in the destructor, so the thread never outlives its object; run checks the token
// between sources.
SourcePreflightThread::~SourcePreflightThread() {
    requestStop();
    wait();
}

void SourcePreflightThread::run() {
    QList<preflight::PreflightReport> reports;
    const std::stop_token stop = stop_.get_token();
    for (const QString& source : sources) {
        // Checked before each source, so a stop skips the rest; a stopped scan returns without
        // emitting, and no partial results reach the window.
        if (stop.stop_requested()) return;
        try {
            reports.append(preflight::scan_source(source.toStdString(), profile.toStdString(),
                                                  output_format.toStdString(), stop));
        } catch (const platform::Cancelled&) {
            return;
        } catch (const std::exception& e) {
            // Any other failure becomes a one-entry error report for that source, and scanning
            // goes on with the next one.
            preflight::PreflightReport report(source.toStdString());
            report.add("error", "SCAN_FAILED",
                       std::string("The safety scan could not inspect this source: ") + e.what());
            reports.append(report);
        }
    }
    if (!stop.stop_requested()) emit resultsReady(reports);
}

void OZMGUI::scanSelectedSources() {
    const QStringList sources = sourcePaths();
    // With no sources, only a warning row is posted and no thread starts.
    if (sources.isEmpty()) {
        addMessage("Add one or more source files before running the safety scan.", "warning");
        return;
    }
    // A press while a scan is running is ignored instead of starting a second scan.
    if (preflightScanner_ && preflightScanner_->isRunning()) return;
    form_.scanStarted();
    binding_->push();
    addMessage("<b>Blank-page safety scan started.</b>", "info");
    // The old scanner has finished by now; resetting it runs its destructor, which requests a stop
    // and waits.
    preflightScanner_.reset();
    preflightScanner_ = std::make_unique<SourcePreflightThread>(sources, qt(form_.currentDevice().code),
                                                                currentFormatValue());
    // Queued, because resultsReady is emitted on the scan thread and the reports have to be
    // handled on the window's thread.
    connect(preflightScanner_.get(), &SourcePreflightThread::resultsReady, this,
            &OZMGUI::showPreflightResults, Qt::QueuedConnection);
    preflightScanner_->start();
}

void OZMGUI::showPreflightResults(const QList<preflight::PreflightReport>& reports) {
    // The form leaves its scanning state and the widgets are updated before the result rows are
    // added.
    form_.scanEnded();
    binding_->push();
    for (const Row& row : scanResultRows({reports.begin(), reports.end()}))
        addMessage(qt(row.text), qt(row.kind));
}

// --- help ---

QString OZMGUI::helpText() {
    // Builds an anchor from an address and a caption; the caption is inserted as HTML without
    // escaping.
    auto link = [](const std::string& url, const QString& text) {
        return QString("<a href=\"%1\">%2</a>").arg(qt(url), text);
    };
    QString t;
    t += "<h2>Help without the tech talk</h2>";
    t += "<p><b>The easy recipe:</b> Drop in a book, pick your reader, choose what to make, and click "
         "<b>Make my "
         "book</b>. The safety check is already on.</p>";
    t += "<h3>What can I drop in?</h3>";
    t += "<p>EPUB, PDF, CBZ, ZIP, or a folder full of JPG/PNG page images. CBR, RAR, CB7, and 7Z also work "
         "after "
         "installing " +
         link(branding::SEVEN_ZIP_URL, "7-Zip from its official website") + ".</p>";
    t += "<h3>Which finished file should I choose?</h3><ul>";
    // fromUtf8 is used because this block holds non-ASCII dashes and an arrow.
    t += QString::fromUtf8(
        "<li><b>Kindle manga — best fit:</b> for manga/comic pages read by USB on Kindle.</li>"
        "<li><b>Send to Kindle — EPUB:</b> a convenient modern choice for Amazon's Send to Kindle "
        "service.</li>"
        "<li><b>Kindle book, no extra tools — AZW3:</b> a Kindle book that the Forge makes on its own, "
        "without KindleGen or Kindle Previewer. Copy it to your Kindle by USB. Very large page images are "
        "made a little smaller so that every Kindle can open them; the Forge tells you when it did.</li>"
        "<li><b>EPUB book → MOBI:</b> for ordinary text EPUBs when you need the older MOBI format.</li>"
        "<li><b>EPUB, CBZ, or PDF:</b> useful for other readers and apps.</li></ul>");
    t += "<h3>Why would pages appear blank?</h3>";
    t += "<p>Common causes include a damaged archive, a missing image, a nearly empty page image, mismatched "
         "file-name capitalization, huge images, or a PNG/device combination that a Kindle struggles to "
         "decode. "
         "The Forge checks these before it starts and validates the finished EPUB again.</p>";
    t += "<h3>Why does MOBI ask for Kindle Previewer?</h3>";
    t += "<p>The older MOBI maker comes with " +
         link(branding::KINDLE_PREVIEWER_URL, "Amazon Kindle Previewer") +
         ". Install it, reopen the Forge, and try again. EPUB, CBZ, PDF, and the AZW3 Kindle book do not "
         "need it.</p>";
    t += "<h3>Where does the finished book go?</h3>";
    t += "<p>Beside the original file by default. Turn on <b>Save finished files in my chosen folder</b> if "
         "you "
         "want one familiar destination.</p>";
    t += "<h3>Can the Forge zoom into panels?</h3>";
    t += "<p>Yes. Turn on <b>Find the panels of every page</b> under More choices: on a Kindle, panel view "
         "then zooms into each panel in reading order. <b>Add a page for each panel</b> also follows every "
         "page of two or more panels with a page for each panel, enlarged to the screen, for readers "
         "without panel view.</p>";
    t += "<h3>Where can I find manga recommendations?</h3>";
    t += "<p>Try " + link(branding::ANILIST_URL, "AniList") + " for recommendations and tracking, " +
         link(branding::REDDIT_MANGA_URL, "r/manga") + " for discussion, " +
         link(branding::REDDIT_KINDLE_URL, "r/kindle") + " for device help, or " +
         link(branding::REDDIT_COLLECTORS_URL, "r/MangaCollectors") + " for collecting.</p>";
    t += "<h3>Who made this friendly edition?</h3>";
    t += "<p>Follow or connect with " + link(branding::LINKEDIN_URL, "Corvain on LinkedIn") + ".</p>";
    t += "<h3>Want to support Folioforge?</h3>";
    t +=
        "<p>" + link(branding::BUY_ME_A_COFFEE_URL, "Buy Me a Coffee") +
        " is an optional way to support continued work on the free app. Conversion features are never locked "
        "behind payment.</p>";
    t += "<p><i>Please only convert books you own or have permission to use.</i></p>";
    return t;
}

// The dialog lives on the stack; the layout, view and buttons are its children and go with it when
// exec returns.
void OZMGUI::openFriendlyHelp() {
    QDialog dialog(window_);
    dialog.setWindowTitle(qt(branding::APP_NAME) + QString::fromUtf8(" — Help & FAQ"));
    dialog.resize(660, 640);
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QTextBrowser(&dialog);
    // Links open in the system's browser instead of inside the view.
    view->setOpenExternalLinks(true);
    view->setHtml(helpText());
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    // Close carries the reject role, so pressing it closes the dialog.
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.exec();
}

}  // namespace gui
