// The run as the window shows it: progress commands, badges, controls during a run, the
// caption rule, notifications, a real run and a stopped one, the safety-scan view and
// the format list.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "gui/core/device_table.h"
#include "gui_fixture.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"
#include "tools/kindlegen/standin.h"

namespace {

namespace fs = std::filesystem;
using guitest::Window;

TEST(RunWindow, ProgressCommandsDriveTheBar) {
    Window w;
    auto* bar = w.ui().progressBar;
    w.gui->updateProgressbar("5");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 4);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(w.ui().toolWidget->isHidden());
    w.gui->updateProgressbar("tick");
    w.gui->updateProgressbar("tick");
    EXPECT_EQ(bar->value(), 1);
    w.gui->updateProgressbar("[1/2] Processing images");
    EXPECT_EQ(bar->format(), "[1/2] Processing images");
    w.gui->updateProgressbar("1");
    EXPECT_EQ(bar->maximum(), 0) << "busy indicator";
    w.gui->hideProgressBar();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(w.ui().toolWidget->isHidden());
}

TEST(RunWindow, BadgesAndTheCaptionRowRule) {
    Window w;
    w.gui->clearJobs();
    for (const char* kind : {"info", "warning", "error", "success", "other", ""})
        w.gui->addMessage("m", kind);
    EXPECT_EQ(w.rows(), (QStringList{"INFO: m", "CHECK: m", "ERROR: m", "READY: m", "NOTE: m", "m"}));
    w.gui->clearJobs();
    w.gui->addRunMessage("Creating EPUB files", "info", false);
    w.gui->addRunMessage("Creating EPUB files.", "info", true);
    EXPECT_EQ(w.rows(), QStringList{"INFO: Creating EPUB files."});
    // A row the window added itself (the stop warning) is never replaced by the run; the
    // run's row that it replaces goes from where it was, so none stays behind.
    w.gui->addMessage("The process will be interrupted. Please wait.", "warning");
    w.gui->addRunMessage("Creating EPUB files..", "info", true);
    EXPECT_EQ(w.rows(), (QStringList{"CHECK: The process will be interrupted. Please wait.",
                                     "INFO: Creating EPUB files.."}));
    w.gui->addRunMessage("Creating EPUB files... Done!", "info", true);
    w.gui->addRunMessage("A row that stays.", "info", false);
    w.gui->addRunMessage("The next step", "info", false);
    EXPECT_EQ(w.rows(), (QStringList{"CHECK: The process will be interrupted. Please wait.",
                                     "INFO: Creating EPUB files... Done!", "INFO: A row that stays.",
                                     "INFO: The next step"}));
}

TEST(RunWindow, ControlsDuringARunAndNoNotificationWhileActive) {
    Window w;
    w.gui->modeConvert(0);
    auto& u = w.ui();
    for (QWidget* c : std::initializer_list<QWidget*>{
             u.editorButton, u.deviceBox, u.defaultOutputFolderButton, u.clearButton, u.fileButton,
             u.directoryButton, w.find<QPushButton>("preflightButton"), u.formatBox, u.optionWidget,
             u.gammaWidget, u.customWidget})
        EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    EXPECT_TRUE(u.convertButton->isEnabled());
    EXPECT_EQ(u.convertButton->text(), "Stop");
    EXPECT_FALSE(u.centralWidget->acceptDrops());
    w.gui->modeConvert(1);
    EXPECT_TRUE(u.formatBox->isEnabled());
    EXPECT_EQ(u.convertButton->text(), "Make my book");
    EXPECT_TRUE(u.centralWidget->acceptDrops());
    w.w().activateWindow();
    w.gui->addTrayMessage("Your book is ready!", "Information");  // no tray here: nothing, no crash
    EXPECT_EQ(w.gui->trayNotifications, 0);
}

// Selects the format whose value is `value`.
void chooseFormat(Window& w, const QString& value) {
    const auto& list = gui::formats();
    for (size_t i = 0; i < list.size(); ++i)
        if (QString::fromStdString(list[i].value) == value) w.gui->changeFormat(static_cast<int>(i));
    ASSERT_EQ(w.gui->currentFormatValue(), value);
}

TEST(RunWindow, ARealRunEndsWithTheReadyLineAndAStoppedOneLeavesNothing) {
    const QString folder = guitest::scratch("run");
    fftest::writeSourcePages(fs::path(folder.toStdString()) / "Book", 2);
    fftest::writeSourcePages(fs::path(folder.toStdString()) / "Big", 200);
    Window w;
    chooseFormat(w, "CBZ");
    w.gui->addSource(folder + "/Book");
    w.gui->session().needClean = false;
    w.gui->convertStart();
    EXPECT_TRUE(w.gui->runActive());
    w.gui->waitForRun();
    QCoreApplication::processEvents();
    ASSERT_FALSE(w.rows().isEmpty());
    EXPECT_TRUE(w.rows().last().startsWith(QString::fromUtf8("INFO: Your book is ready — happy reading!")))
        << w.rows().join("\n").toStdString();
    EXPECT_TRUE(w.rows().contains("INFO: Creating CBZ files... Done!")) << w.rows().join("\n").toStdString();
    EXPECT_TRUE(QFile::exists(folder + "/Book.cbz"));
    EXPECT_EQ(w.ui().convertButton->text(), "Make my book");
    EXPECT_TRUE(w.ui().formatBox->isEnabled());
    EXPECT_TRUE(w.gui->session().needClean);

    chooseFormat(w, "EPUB");
    w.gui->clearJobs();
    w.gui->addSource(folder + "/Big");
    w.gui->session().needClean = false;
    w.gui->convertStart();
    // Wait until the page pool is busy, then press Stop.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 120000 && w.ui().progressBar->value() < 3) QCoreApplication::processEvents();
    EXPECT_FALSE(w.ui().formatBox->isEnabled());
    w.gui->convertStart();
    EXPECT_FALSE(w.ui().convertButton->isEnabled()) << "the button waits for the run to end";
    w.gui->waitForRun();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.rows().last(), "INFO: Stopped.");
    EXPECT_EQ(w.ui().convertButton->text(), "Make my book");
    EXPECT_TRUE(w.ui().convertButton->isEnabled());
    EXPECT_FALSE(QFile::exists(folder + "/Big.epub"));
    EXPECT_TRUE(
        QDir(qEnvironmentVariable("TMPDIR")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST(RunWindow, AMobiRunWithoutKindleGenIsRefused) {
    qputenv("PATH", guitest::scratch("empty-path").toUtf8());
    Window w;
    EXPECT_FALSE(w.gui->session().tools.kindleGen);
    const QStringList before = w.rows();
    EXPECT_FALSE(before.join("\n").contains("Kindle Previewer")) << "nothing is said at start";
    chooseFormat(w, "MOBI");
    w.gui->addSource(guitest::scratch("mobi") + "/Book");
    w.gui->session().needClean = false;
    w.gui->convertStart();
    // KindleGen is looked for again on a worker; the run is refused when it answers.
    w.gui->waitForRun();
    EXPECT_FALSE(w.gui->runActive());
    ASSERT_EQ(w.rows().size(), 1);
    EXPECT_TRUE(w.rows()[0].startsWith("ERROR: Older Kindle/MOBI files need the free tools included with"));
    // The way out that needs no download: the window's own Kindle book.
    EXPECT_TRUE(w.rows()[0].contains(QString::fromUtf8("Kindle book, no extra tools — AZW3")))
        << w.rows()[0].toStdString();
}

TEST(KindleGenDetection, AnOutdatedVersionIsSaidOnceAtStart) {
    for (const char* version : {"2.8", "2.9"}) {
        standin::KindleGenOnPath kg;
        kg.set("FF_KINDLEGEN_VERSION", version);
        Window w;
        EXPECT_TRUE(w.gui->session().tools.kindleGen);
        const qsizetype warnings =
            w.rows().filter("CHECK: Your KindleGen is outdated! MOBI conversion might fail.").size();
        EXPECT_EQ(warnings, std::string(version) == "2.8" ? 1 : 0) << version;
    }
}

// Detection makes the installed KindleGen executable only when it is a regular file of
// this user: another user's file, a link and a folder keep their modes.
TEST(KindleGenDetection, OnlyTheUsersOwnFileIsMadeExecutable) {
    standin::NoKindleGenOnPath none;
    const fs::path folder = guitest::scratch("install").toStdString();
    auto mode = [](const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    Window w;
    struct Case {
        std::string name;
        std::function<bool(const fs::path&)> make;  // false: not possible for this user
        bool changed;
    };
    const std::vector<Case> cases = {
        {"own", [](const fs::path& p) { return fftest::writeFile(p, "x"), true; }, true},
        {"other",
         [](const fs::path& p) {
             fftest::writeFile(p, "x");
             return ::chown(p.c_str(), 65534, 65534) == 0;
         },
         false},
        {"folder", [](const fs::path& p) { return fs::create_directories(p); }, false},
    };
    for (const Case& c : cases) {
        const fs::path p = folder / c.name;
        if (!c.make(p)) continue;
        ::chmod(p.c_str(), 0600);
        w.gui->kindleGenInstallPath = p.string();
        w.gui->detectKindleGen();
        w.gui->waitForRun();
        EXPECT_EQ(mode(p), c.changed ? 0755u : 0600u) << c.name;
    }
    // A link to the user's own file is not followed.
    fftest::writeFile(folder / "target", "x");
    ::chmod((folder / "target").c_str(), 0600);
    fs::create_symlink(folder / "target", folder / "link");
    w.gui->kindleGenInstallPath = (folder / "link").string();
    w.gui->detectKindleGen();
    w.gui->waitForRun();
    EXPECT_EQ(mode(folder / "target"), 0600u);
    EXPECT_FALSE(w.gui->session().tools.kindleGen);
}

preflight::PreflightReport reportWith(int issues) {
    preflight::PreflightReport r("/books/Series/vol1.cbz/");
    for (int i = 0; i < issues; ++i)
        r.add("warning", "TINY_IMAGE", "A page image is tiny.", "p" + std::to_string(i));
    return r;
}

TEST(ScanView, ShowsEightIssuesThenHowManyMore) {
    Window w;
    w.gui->clearJobs();
    w.gui->showPreflightResults({reportWith(11)});
    const QStringList rows = w.rows();
    ASSERT_EQ(rows.size(), 1 + 8 + 1 + 1);
    EXPECT_TRUE(rows[0].startsWith("CHECK: vol1.cbz: ")) << rows[0].toStdString();
    EXPECT_EQ(rows[9], QString::fromUtf8("CHECK: …and 3 more issue(s)."));
    EXPECT_EQ(rows[10], "CHECK: Scan passed: review 11 possible issue(s) before conversion.");
    EXPECT_EQ(w.find<QPushButton>("preflightButton")->text(), "Check pages now");
}

TEST(ScanView, AScanThatFailsBlocksAndAnEmptyListStartsNothing) {
    Window w;
    w.gui->clearJobs();
    w.gui->scanSelectedSources();
    EXPECT_EQ(w.rows(), QStringList{"CHECK: Add one or more source files before running the safety scan."});

    const QString missing = guitest::scratch("scan") + "/missing.cbz";
    w.gui->addSource(missing);
    w.gui->scanSelectedSources();
    EXPECT_FALSE(w.find<QPushButton>("preflightButton")->isEnabled());
    w.gui->waitForRun();
    QCoreApplication::processEvents();
    const QStringList rows = w.rows();
    EXPECT_TRUE(w.find<QPushButton>("preflightButton")->isEnabled());
    EXPECT_EQ(rows.last(), "ERROR: Scan blocked: 1 issue(s) must be fixed before safe conversion.")
        << rows.join("\n").toStdString();
    // A source that is not there is the scan's own finding, named with the file.
    EXPECT_TRUE(rows.contains("ERROR: ERROR: The archive cannot be opened: No such file (missing.cbz)"))
        << rows.join("\n").toStdString();

    // A PDF is left to the conversion: one summary line and a passed scan.
    const fs::path pdf = fs::path(guitest::scratch("scan").toStdString()) / "book.pdf";
    fftest::writePdf(pdf, {fftest::PdfPage{300, 400, std::nullopt, "Page"}});
    w.gui->clearJobs();
    w.gui->addSource(QString::fromStdString(pdf.string()));
    w.gui->scanSelectedSources();
    w.gui->waitForRun();
    QCoreApplication::processEvents();
    const QStringList pdfRows = w.rows();
    ASSERT_EQ(pdfRows.size(), 5) << pdfRows.join("\n").toStdString();
    EXPECT_TRUE(pdfRows[2].startsWith("INFO: book.pdf: ")) << pdfRows[2].toStdString();
    EXPECT_EQ(
        pdfRows[3],
        "INFO: INFO: This format is scanned after its pages are extracted during conversion. (book.pdf)");
    EXPECT_EQ(pdfRows[4], "INFO: Scan passed: no likely blank-page causes found.");
}

TEST(FormatList, SavedIndicesKeepTheirFormatAndAzw3IsLast) {
    const auto& list = gui::formats();
    const QStringList values = [&] {
        QStringList v;
        for (const auto& f : list) v << QString::fromStdString(f.value);
        return v;
    }();
    EXPECT_EQ(values, (QStringList{"MOBI", "EPUB", "CBZ", "PDF", "KFX", "MOBI-PASSTHROUGH", "AZW3"}));
    for (int index : {5, 6}) {
        {
            auto s = guitest::store();
            s->setValue("lastDevice", 0);
            s->setValue("currentFormat", index);
            s->sync();
        }
        Window w;
        EXPECT_EQ(w.ui().formatBox->currentIndex(), index);
        EXPECT_EQ(w.gui->currentFormatValue(), values[index]);
    }
}

TEST(Help, TheDialogTextHoldsEverySection) {
    const QString text = gui::OZMGUI::helpText();
    for (const char* heading : {"Help without the tech talk", "What can I drop in?",
                                "Why would pages appear blank?", "Where does the finished book go?",
                                "Can the Forge zoom into panels?", "Want to support Folioforge?"})
        EXPECT_TRUE(text.contains(heading)) << heading;
    EXPECT_TRUE(text.contains(gui::branding::SEVEN_ZIP_URL));
    EXPECT_TRUE(text.contains("<i>Please only convert books you own or have permission to use.</i>"));
    // The AZW3 choice says what it is for, in the words of the format list, and the
    // window's help suggests no command-line option.
    EXPECT_TRUE(text.contains(QString::fromUtf8("Kindle book, no extra tools — AZW3")));
    EXPECT_TRUE(text.contains("without KindleGen or Kindle Previewer"));
    EXPECT_FALSE(text.contains("--"));
}

}  // namespace

namespace {

struct DeleteCase {
    const char* label;
    const char* added;   // how the source is handed over, relative to the scratch folder
    int saveBox;         // state of the save-folder box
    const char* chosen;  // the chosen save folder, relative to the scratch folder
    const char* book;    // where the book ends up
    bool sourceStays;
};

// "Delete originals" never takes a finished book with it: a source given with a trailing
// separator is the folder itself, and a source that holds the save folder stays, with a
// row that says why.
// Answers the question before a run that deletes its sources: delete.
void agreeToDelete() {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        timer->stop();
        timer->deleteLater();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Delete after conversion") b->click();
    });
    timer->start(20);
}

TEST(RunWindow, DeleteOriginalsNeverTakesTheBookWithTheSource) {
    for (const DeleteCase& c : std::vector<DeleteCase>{
             {"trailing separator, folder beside the source", "Book/", Qt::PartiallyChecked, "", "@/Book.cbz",
              false},
             {"chosen folder inside the source", "Book", Qt::Checked, "Book/out", "Book/out/Book.cbz", true},
         }) {
        SCOPED_TRACE(c.label);
        const QString folder = guitest::scratch(c.label);
        fftest::writeSourcePages(fs::path(folder.toStdString()) / "Book", 2);
        Window w;
        chooseFormat(w, "CBZ");
        w.ui().deleteBox->setChecked(true);
        w.ui().defaultOutputFolderBox->setCheckState(static_cast<Qt::CheckState>(c.saveBox));
        if (*c.chosen) {
            QDir(folder).mkpath(c.chosen);
            w.gui->session().defaultOutputFolder = QDir(folder).filePath(c.chosen).toStdString();
        }
        w.gui->handleMessageText(folder + "/" + c.added);
        ASSERT_EQ(w.sources(), QStringList{folder + "/Book"});
        agreeToDelete();
        w.gui->convertStart();
        w.gui->waitForRun();
        QString book = c.book;
        book.replace("@", QFileInfo(folder).fileName());
        EXPECT_TRUE(QFile::exists(QDir(folder).filePath(book))) << w.rows().join("\n").toStdString();
        EXPECT_EQ(QFileInfo::exists(folder + "/Book"), c.sourceStays);
        const QStringList warnings =
            w.rows().filter("CHECK: The source \"" + folder + "/Book\" was not deleted");
        EXPECT_EQ(warnings.size(), c.sourceStays ? 1 : 0) << w.rows().join("\n").toStdString();
        EXPECT_TRUE(w.rows().last().startsWith(QString::fromUtf8("INFO: Your book is ready")));
    }
}

// Names that look like markup are shown as they are in the rows of a run.
TEST(RunWindow, ASourceNamedLikeMarkupIsShownLiterally) {
    const QString folder = guitest::scratch("markup");
    const QString source = folder + "/Vol <i>1";
    fftest::writeSourcePages(fs::path(source.toStdString()), 1);
    Window w;
    chooseFormat(w, "CBZ");
    w.gui->handleMessageText(source);
    w.gui->convertStart();
    w.gui->waitForRun();
    EXPECT_TRUE(w.rows().contains("INFO: [1/1] Source: " + source)) << w.rows().join("\n").toStdString();
}

// A shutdown writes the settings, stops the run through its token and ends the event loop.
TEST(RunWindow, AShutdownStopsTheRunAndEndsTheEventLoop) {
    const QString folder = guitest::scratch("shutdown");
    fftest::writeSourcePages(fs::path(folder.toStdString()) / "Big", 200);
    Window w;
    chooseFormat(w, "EPUB");
    w.gui->handleMessageText(folder + "/Big");
    w.gui->convertStart();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 120000 && w.ui().progressBar->value() < 3) QCoreApplication::processEvents();
    ASSERT_TRUE(w.gui->runActive());
    QEventLoop loop;
    QTimer::singleShot(0, w.window.get(), [&] { emit w.window->forceShutdown(); });
    EXPECT_EQ(loop.exec(), 0);
    w.gui->waitForRun();
    EXPECT_FALSE(w.gui->runActive());
    EXPECT_EQ(guitest::store()->value("startNumber").toInt(), 1) << "the settings were written";
    EXPECT_FALSE(QFile::exists(folder + "/Big.epub"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/Big"));
}

}  // namespace
