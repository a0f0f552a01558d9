// The conversion run as the window sees it: starting and stopping it, the rows and the
// bar it drives, notifications, KindleGen detection, the safety-scan view and help.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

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

#include "gui/branding.h"
#include "gui/device_table.h"
#include "gui/ozmgui.h"
#include "gui/worker_thread.h"
#include "platform/subprocess.h"
#include "preflight/scans.h"
#include "ui_main_window.h"

namespace gui {

namespace {

// Marks the rows a run added, so that a run only ever replaces its own row.
constexpr int kRunRowRole = Qt::UserRole + 7;

QString escaped(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped();
}

}  // namespace

std::string readyLine() {
    return QString(
               "<b>Your book is ready — happy reading!</b> Find another manga on <a href=\"%1\">AniList</a>, "
               "or <a href=\"%2\">connect with Corvain on LinkedIn</a>. Enjoying the Forge? "
               "<a href=\"%3\">Support Folioforge</a>.")
        .arg(branding::ANILIST_URL, branding::LINKEDIN_URL, branding::BUY_ME_A_COFFEE_URL)
        .toStdString();
}

void OZMGUI::addRunMessage(const QString& message, const QString& kind, bool replace) {
    auto* list = ui_->jobList;
    if (replace && list->count() > 0 && list->item(list->count() - 1)->data(kRunRowRole).toBool())
        delete list->takeItem(list->count() - 1);
    addMessage(message, kind);
    list->item(list->count() - 1)->setData(kRunRowRole, true);
}

void OZMGUI::addTrayMessage(const QString& message, const QString& icon) {
    if (!tray_ || !QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) return;
    if (window_->isActiveWindow()) return;
    ++trayNotifications;
    tray_->showMessage(branding::APP_NAME, message,
                       icon == "Critical" ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
}

void OZMGUI::showDialog(const QString& message, const QString& kind) {
    if (kind != "error") return;
    QMessageBox box(QMessageBox::Critical, branding::APP_NAME + " - Error", message, QMessageBox::Ok,
                    window_);
    box.exec();
}

void OZMGUI::forceShutdown() {
    writeSettings();
    std::exit(0);
}

void OZMGUI::stopAnimation() {
    if (animator_) animator_->stop();
}

bool OZMGUI::runActive() const {
    return worker_ && worker_->isRunning();
}

void OZMGUI::requestStop() {
    conversionAlive = false;
    if (worker_) worker_->sync(false);
}

void OZMGUI::waitForRun() {
    if (worker_) worker_->wait();
    if (preflightScanner_) preflightScanner_->wait();
    QCoreApplication::sendPostedEvents(this);
}

void OZMGUI::convertStart() {
    auto& u = *ui_;
    if (conversionAlive) {
        u.convertButton->setEnabled(false);
        addMessage("The process will be interrupted. Please wait.", "warning");
        requestStop();
        return;
    }
    // A run that was asked to stop is still ending: the button stays off until it is.
    if (runActive()) return;
    if (QGuiApplication::queryKeyboardModifiers() == Qt::ShiftModifier) {
        const std::optional<QString> folder = selectOutputFolder();
        if (!folder || folder->isEmpty()) return;
        targetDirectory = *folder;
    } else if (u.defaultOutputFolderBox->checkState() != Qt::Unchecked) {
        targetDirectory = defaultOutputFolder;
    } else {
        targetDirectory.clear();
    }
    if (needClean) {
        u.jobList->clear();
        needClean = false;
    }
    if (u.jobList->count() == 0) {
        addMessage("No files selected! Please choose files to convert.", "error");
        needClean = true;
        return;
    }
    const QStringList sources = sourcePaths();
    if (sources.isEmpty()) {
        addMessage("Drop in a book or choose a file first.", "error");
        needClean = true;
        return;
    }
    if (u.defaultOutputFolderBox->checkState() == Qt::PartiallyChecked) {
        const QDir parent = QFileInfo(sources.front()).dir();
        targetDirectory = parent.filePath(parent.dirName());
        QDir().mkpath(targetDirectory);
    }
    if (currentMode == 3 && (u.widthBox->value() == 0 || u.heightBox->value() == 0)) {
        u.jobList->clear();
        addMessage("Target resolution is not set!", "error");
        needClean = true;
        return;
    }
    if (currentFormatValue().contains("MOBI") && !kindleGen) {
        detectKindleGen();
        if (!kindleGen) {
            u.jobList->clear();
            display_kindlegen_missing();
            needClean = true;
            return;
        }
    }

    RunSnapshot snapshot;
    auto [options, format] = get_options();
    snapshot.options = std::move(options);
    snapshot.format = format.toStdString();
    for (const QString& s : sources) snapshot.sources.emplace_back(s.toStdString());
    snapshot.targetDirectory = targetDirectory.toStdString();
    if (partitions) snapshot.partitions = partitions;
    u.jobList->clear();

    if (worker_) worker_->wait();
    worker_ = std::make_unique<WorkerThread>(this, std::move(snapshot));
    if (!animator_) {
        animator_ = new QTimer(this);
        animator_->setInterval(1000);
    }
    animator_->disconnect();
    connect(animator_, &QTimer::timeout, this, [w = worker_.get()] { w->conversion().animate(); });
    animator_->start();
    worker_->start();
}

void OZMGUI::detectKindleGen() {
#ifndef Q_OS_WIN
    // Only a regular file of this user is made executable: another user's file, a link
    // or a folder keeps its permissions.
    struct stat st {};
    if (::lstat(kindleGenInstallPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        ::chmod(kindleGenInstallPath.c_str(), 0755);
#endif
    try {
        platform::SubprocessSettings s;
        s.mergeStderr = true;
        const platform::CompletedProcess r = platform::subprocess_run({"kindlegen", "-locale", "en"}, s);
        if (r.status != 0) {
            kindleGen = false;
            return;
        }
        kindleGen = true;
        // Undecodable bytes are dropped.
        const std::string output = QString::fromUtf8(r.out.data(), static_cast<qsizetype>(r.out.size()))
                                       .remove(QChar::ReplacementCharacter)
                                       .toStdString();
        if (kindleGenOutdated(kindleGenVersion(output)))
            addMessage(QString("Your <a href=\"%1\">KindleGen</a> is outdated! MOBI conversion might fail.")
                           .arg(branding::KINDLEGEN_URL),
                       "warning");
    } catch (const std::exception&) {
        kindleGen = false;
    }
}

void OZMGUI::display_kindlegen_missing() {
    addMessage(
        QString("Older Kindle/MOBI files need the free tools included with <a href=\"%1\"><b>Amazon Kindle "
                "Previewer</b></a>. Install it and reopen the Forge, or choose an EPUB option instead.")
            .arg(branding::KINDLE_PREVIEWER_URL),
        "error");
}

// --- safety-scan view ---

SourcePreflightThread::SourcePreflightThread(QStringList sources, QString profile, QString output_format,
                                             QObject* parent)
    : QThread(parent),
      sources(std::move(sources)),
      profile(std::move(profile)),
      output_format(std::move(output_format)) {}

void SourcePreflightThread::run() {
    QList<preflight::PreflightReport> reports;
    for (const QString& source : sources) {
        try {
            reports.append(preflight::scan_source(source.toStdString(), profile.toStdString(),
                                                  output_format.toStdString()));
        } catch (const std::exception& e) {
            preflight::PreflightReport report(source.toStdString());
            report.add("error", "SCAN_FAILED",
                       std::string("The safety scan could not inspect this source: ") + e.what());
            reports.append(report);
        }
    }
    emit resultsReady(reports);
}

void OZMGUI::scanSelectedSources() {
    const QStringList sources = sourcePaths();
    if (sources.isEmpty()) {
        addMessage("Add one or more source files before running the safety scan.", "warning");
        return;
    }
    if (preflightScanner_ && preflightScanner_->isRunning()) return;
    preflightButton->setEnabled(false);
    preflightButton->setText(QString::fromUtf8("Scanning…"));
    addMessage("<b>Blank-page safety scan started.</b>", "info");
    if (preflightScanner_) preflightScanner_->wait();
    preflightScanner_ =
        std::make_unique<SourcePreflightThread>(sources, currentDevice().code, currentFormatValue());
    connect(preflightScanner_.get(), &SourcePreflightThread::resultsReady, this,
            &OZMGUI::showPreflightResults, Qt::QueuedConnection);
    preflightScanner_->start();
}

void OZMGUI::showPreflightResults(const QList<preflight::PreflightReport>& reports) {
    preflightButton->setEnabled(!conversionAlive);
    preflightButton->setText("Check pages now");
    size_t errors = 0, warnings = 0;
    for (const auto& report : reports) {
        const auto e = report.errors().size(), w = report.warnings().size();
        errors += e;
        warnings += w;
        const QString kind = e ? "error" : w ? "warning" : "info";
        QString name = QString::fromStdString(report.source);
        while (name.size() > 1 && (name.endsWith('/') || name.endsWith(QDir::separator()))) name.chop(1);
        name = QFileInfo(name).fileName();
        addMessage("<b>" + name.toHtmlEscaped() + "</b>: " + escaped(report.summary()), kind);
        const size_t shown = std::min<size_t>(report.issues.size(), 8);
        for (size_t i = 0; i < shown; ++i) {
            const auto& issue = report.issues[i];
            addMessage(escaped(issue.display()), QString::fromStdString(issue.severity));
        }
        if (report.issues.size() > shown)
            addMessage(QString::fromUtf8("…and %1 more issue(s).").arg(report.issues.size() - shown),
                       "warning");
    }
    if (errors > 0)
        addMessage(
            QString("<b>Scan blocked:</b> %1 issue(s) must be fixed before safe conversion.").arg(errors),
            "error");
    else if (warnings > 0)
        addMessage(
            QString("<b>Scan passed:</b> review %1 possible issue(s) before conversion.").arg(warnings),
            "warning");
    else
        addMessage("<b>Scan passed:</b> no likely blank-page causes found.", "info");
}

// --- help ---

QString OZMGUI::helpText() {
    auto link = [](const QString& url, const QString& text) {
        return QString("<a href=\"%1\">%2</a>").arg(url, text);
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
         ". Install it, reopen the Forge, and try again. EPUB, CBZ, PDF, and the AZW3 Kindle book do not need it.</p>";
    t += "<h3>Where does the finished book go?</h3>";
    t += "<p>Beside the original file by default. Turn on <b>Save finished files in my chosen folder</b> if "
         "you "
         "want one familiar destination.</p>";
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

void OZMGUI::openFriendlyHelp() {
    QDialog dialog(window_);
    dialog.setWindowTitle(branding::APP_NAME + QString::fromUtf8(" — Help & FAQ"));
    dialog.resize(660, 640);
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QTextBrowser(&dialog);
    view->setOpenExternalLinks(true);
    view->setHtml(helpText());
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.exec();
}

}  // namespace gui
