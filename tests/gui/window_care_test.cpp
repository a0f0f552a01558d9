// The window as a person meets it after a run and around it: where the books went and
// "Open folder", the question before deleting originals (never carried into the next
// session), quitting during a run, the latest status in STEP 3 and the list in view,
// Enter on a focused button, the format offered without KindleGen, the folder dialogs
// open in, a book handed over to a minimised window, the spread tool finding nothing
// and the metadata editor naming its file and confirming a save.
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <functional>

#include "gui/core/device_table.h"
#include "gui/metadata_editor.h"
#include "gui_fixture.h"
#include "imaging/codec.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"
#include "tools/kindlegen/standin.h"

namespace {

namespace fs = std::filesystem;
using guitest::Window;
using guitest::whenModal;

QAbstractButton* buttonOf(QWidget* box, const QString& text) {
    for (QAbstractButton* b : qobject_cast<QMessageBox*>(box)->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

void chooseFormat(Window& w, const std::string& value) {
    const auto& list = gui::formats();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].value == value) {
            w.ui().formatBox->setCurrentIndex(static_cast<int>(i));
            emit w.ui().formatBox->activated(static_cast<int>(i));
        }
    ASSERT_EQ(w.gui->currentFormatValue().toStdString(), value);
}

void waitFor(const std::function<bool()>& done, int ms = 120000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool tmpEmpty() {
    return QDir(qEnvironmentVariable("TMPDIR"))
        .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Receives the URLs the window hands to the desktop instead of a file manager.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler("file"); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST(WhereTheBookWent, ARowPerBookItsTakenNameAndOpenFolder) {
    const QString folder = guitest::scratch("went");
    fftest::writeSourcePages(fs::path(folder.toStdString()) / "scan10", 2);
    Window w;
    auto* open = w.find<QPushButton>("openFolderButton");
    ASSERT_TRUE(open);
    // Before any run there is no book folder, so the button starts hidden.
    EXPECT_FALSE(open->isVisibleTo(w.window.get())) << "nothing to open before a book exists";
    chooseFormat(w, "CBZ");
    // Two identical runs on the same source make the second one find the first run's scan10.cbz
    // already written, which produces the taken-name row checked below.
    for (int run = 0; run < 2; ++run) {
        // The list is emptied between runs so that each run converts the one source exactly once.
        w.gui->clearJobs();
        w.gui->addSource(folder + "/scan10");
        w.gui->session().needClean = false;
        w.gui->convertStart();
        // waitForRun returns when the run has ended, and processEvents then lets queued row and
        // button updates land before the rows and the button's visibility are read.
        w.gui->waitForRun();
        QCoreApplication::processEvents();
    }
    // The second book is expected under this other name, and its row must give both the new path
    // and the name that was taken.
    const QString second = folder + "/scan10_ozm0.cbz";
    EXPECT_TRUE(
        w.rows().contains("READY: Wrote " + second +
                          " (scan10.cbz was already there, so the book took another name) Open folder"))
        << w.rows().join("\n").toStdString();
    EXPECT_TRUE(w.rows().last().startsWith(QString::fromUtf8("INFO: Your book is ready")));
    ASSERT_TRUE(open->isVisibleTo(w.window.get()));
    EXPECT_EQ(w.gui->lastBookFolder(), folder);
    EXPECT_FALSE(open->accessibleName().isEmpty());
    // The catcher is created only after the runs, so the single URL it collects comes from the key
    // press on Open folder.
    UrlCatcher catcher;
    open->setFocus();
    QTest::keyClick(open, Qt::Key_Return);  // Enter presses the focused button
    // The handler may be reached through the event loop, so the test waits up to two seconds for
    // it rather than checking at once.
    waitFor([&] { return !catcher.urls.isEmpty(); }, 2000);
    ASSERT_EQ(catcher.urls.size(), 1);
    // The URL is the folder that holds the book, the same one lastBookFolder reported.
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(folder));
}

TEST(DeleteOriginals, AskedOnceNamingTheSourcesSaidInTheRowsAndNotKept) {
    // The store is cleared so that no saved tick or answer from an earlier test reaches this
    // window.
    guitest::store()->clear();
    const QString folder = guitest::scratch("delete");
    const fs::path root(folder.toStdString());
    fftest::writeSourcePages(root / "First", 1);
    fftest::writeSourcePages(root / "Second", 1);
    {
        Window w;
        chooseFormat(w, "CBZ");
        // With the delete box ticked, convertStart asks before it starts anything.
        w.ui().deleteBox->setChecked(true);
        w.gui->addSource(folder + "/First");
        w.gui->session().needClean = false;

        // Keeping the originals starts nothing.
        QString question;
        // whenModal is given its callback before convertStart, the call that opens the box, so the
        // callback can read the text and answer it.
        whenModal([&](QWidget* box) {
            question = qobject_cast<QMessageBox*>(box)->text();
            EXPECT_EQ(qobject_cast<QMessageBox*>(box)->defaultButton()->text(), "Keep the originals");
            buttonOf(box, "Keep the originals")->click();
        });
        w.gui->convertStart();
        EXPECT_TRUE(question.contains(folder + "/First")) << question.toStdString();
        // The "Keep" answer leaves no run active and the source folder in place.
        EXPECT_FALSE(w.gui->runActive());
        EXPECT_TRUE(fs::exists(root / "First"));

        // This start answers "Delete after conversion", so First is converted to First.cbz and
        // then removed.
        whenModal([&](QWidget* box) { buttonOf(box, "Delete after conversion")->click(); });
        w.gui->convertStart();
        w.gui->waitForRun();
        QCoreApplication::processEvents();
        EXPECT_FALSE(fs::exists(root / "First"));
        EXPECT_TRUE(fs::exists(root / "First.cbz"));
        EXPECT_TRUE(w.rows().contains("INFO: Deleted the original " + folder + "/First, as asked."))
            << w.rows().join("\n").toStdString();

        // Asked once in a session: the next run goes without a question.
        bool asked = false;
        whenModal([&](QWidget* box) {
            asked = true;
            buttonOf(box, "Keep the originals")->click();
        });
        w.gui->clearJobs();
        w.gui->addSource(folder + "/Second");
        w.gui->session().needClean = false;
        w.gui->convertStart();
        w.gui->waitForRun();
        QCoreApplication::processEvents();
        // No question was asked, yet Second is still deleted: the earlier answer holds for the
        // rest of the session.
        EXPECT_FALSE(asked);
        EXPECT_FALSE(fs::exists(root / "Second"));
        w.w().close();
    }
    // A new window reads the settings again, and the delete tick must not come back from them.
    Window next;
    EXPECT_FALSE(next.ui().deleteBox->isChecked()) << "the next session starts unticked";
}

// Closing during a run asks once; a second close while the question is up stops the run,
// leaves nothing half-written and closes the window once the run has ended.
TEST(QuitDuringRun, AskedOnceThenStoppedCleanAndClosed) {
    const QString folder = guitest::scratch("quit");
    // Two hundred pages keep the run going long enough to close the window while it works.
    fftest::writeSourcePages(fs::path(folder.toStdString()) / "Big", 200);
    // Each pass stops the run a different way: false clicks "Stop and quit", true closes the
    // window a second time while the question is still open.
    for (const bool secondClose : {false, true}) {
        Window w;
        w.w().show();
        chooseFormat(w, "EPUB");
        w.gui->addSource(folder + "/Big");
        w.gui->session().needClean = false;
        w.gui->convertStart();
        // The close waits until progress reaches 3, so the run has begun its work before the
        // window is closed.
        waitFor([&] { return w.ui().progressBar->value() >= 3; });
        ASSERT_TRUE(w.gui->runActive());
        // The first close is held back, and the window keeps the question it shows as
        // quitQuestion().
        w.w().close();
        ASSERT_TRUE(w.gui->quitQuestion()) << "a close during a run asks first";
        EXPECT_EQ(w.gui->quitQuestion()->text(), "Stop the conversion and quit?");
        EXPECT_EQ(w.gui->quitQuestion()->defaultButton()->text(), "Stop and quit");
        EXPECT_TRUE(w.w().isVisible());
        if (secondClose)
            w.w().close();
        else
            w.gui->quitQuestion()->defaultButton()->click();
        // The window must hide by itself once the run has ended; the wait allows up to the
        // two-minute default.
        waitFor([&] { return !w.w().isVisible(); });
        EXPECT_FALSE(w.w().isVisible()) << (secondClose ? "second close" : "Stop and quit");
        EXPECT_FALSE(w.gui->runActive());
        EXPECT_FALSE(QFile::exists(folder + "/Big.epub"));
        // A stopped run must leave neither the book nor anything under TMPDIR.
        EXPECT_TRUE(tmpEmpty()) << "the work folder is removed";
    }
}

TEST(QuitDuringRun, KeepConvertingLeavesTheRunGoing) {
    const QString folder = guitest::scratch("keep");
    fftest::writeSourcePages(fs::path(folder.toStdString()) / "Book", 100);
    Window w;
    w.w().show();
    chooseFormat(w, "CBZ");
    w.gui->addSource(folder + "/Book");
    w.gui->session().needClean = false;
    w.gui->convertStart();
    // The close comes straight after the start, while the run is still active.
    w.w().close();
    ASSERT_TRUE(w.gui->quitQuestion());
    buttonOf(w.gui->quitQuestion(), "Keep converting")->click();
    w.gui->waitForRun();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.w().isVisible());
    // After "Keep converting" the run finishes normally and writes the whole book.
    EXPECT_TRUE(QFile::exists(folder + "/Book.cbz"));
}

TEST(MessagesInSight, ErrorsBringTheListIntoViewAndStep3ShowsTheLatestLine) {
    Window w;
    // With a fixed size and the advanced panel open, the content is taller than the viewport, so
    // scrolling to the bottom takes the list out of view, as the ASSERT_FALSE below confirms.
    w.w().resize(860, 720);
    w.w().show();
    QCoreApplication::processEvents();
    auto* scroll = w.find<QScrollArea>("mainScroll");
    w.find<QPushButton>("advancedButton")->setChecked(true);
    QCoreApplication::processEvents();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    // The list's rectangle is mapped into the scrolled widget's coordinates and compared with the
    // visible band, which starts at the scroll bar value; with value 400 and a viewport 700 high,
    // the band covers y 400 to 1100.
    auto listInView = [&] {
        const QRect list(w.ui().jobList->mapTo(scroll->widget(), QPoint(0, 0)), w.ui().jobList->size());
        const QRect seen(QPoint(0, scroll->verticalScrollBar()->value()), scroll->viewport()->size());
        return seen.intersects(list);
    };
    ASSERT_FALSE(listInView());
    // "Other" asks for a size; a run without one is refused with an error.
    w.ui().deviceBox->setCurrentIndex(22);
    emit w.ui().deviceBox->activated(22);
    // A width of zero leaves the target resolution unset.
    w.ui().widthBox->setValue(0);
    // A source is added so that the refusal comes from the missing size and not from an empty
    // list.
    w.gui->addSource(guitest::scratch("sight"));
    w.gui->session().needClean = false;
    // The view is scrolled to the bottom again right before the start, so only the error itself
    // can bring the list back into view.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    w.gui->convertStart();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.rows().last(), "ERROR: Target resolution is not set!");
    EXPECT_TRUE(listInView()) << "the error is not left out of sight";
    // The status line in STEP 3 repeats the latest row.
    EXPECT_EQ(w.gui->statusLine(), "ERROR: Target resolution is not set!");
}

TEST(Keyboard, EnterAndReturnPressTheFocusedButton) {
    Window w;
    w.w().show();
    auto* more = w.find<QPushButton>("advancedButton");
    more->setFocus();
    // The button is checkable, so each key press toggles its checked state.
    QTest::keyClick(more, Qt::Key_Return);
    waitFor([&] { return more->isChecked(); }, 2000);
    EXPECT_TRUE(more->isChecked()) << "Return";
    // Key_Enter is the keypad key, distinct from Return, and must toggle the button back.
    QTest::keyClick(more, Qt::Key_Enter);
    waitFor([&] { return !more->isChecked(); }, 2000);
    EXPECT_FALSE(more->isChecked()) << "Enter on the keypad";
    // "Make my book" with an empty list says so.
    w.ui().convertButton->setFocus();
    QTest::keyClick(w.ui().convertButton, Qt::Key_Return);
    waitFor([&] { return w.rows().last().contains("No files selected"); }, 2000);
    EXPECT_EQ(w.rows().last(), "ERROR: No files selected! Please choose files to convert.");
}

TEST(KindleGenMissing, AKindleStartsOnAzw3WithARowAndASavedChoiceStays) {
    // A cleared store means there is no saved format, which makes this a first start.
    guitest::store()->clear();
    {
        standin::NoKindleGenOnPath none;
        Window w;
        // With no converter tool on the search path, the default device starts on AZW3 and adds
        // exactly one row saying why.
        EXPECT_EQ(w.gui->currentFormatValue(), "AZW3") << "Paperwhite, first start, no KindleGen";
        EXPECT_EQ(w.rows().filter("KindleGen was not found, so the Forge chose AZW3").size(), 1)
            << w.rows().join("\n").toStdString();
        w.w().close();
    }
    {
        // The format saved by the last session is the person's choice: it stays.
        standin::NoKindleGenOnPath none;
        // Index 0 saved as the last format is expected to come back as MOBI, and no explaining row
        // is added.
        guitest::store()->setValue("currentFormat", 0);
        Window w;
        EXPECT_EQ(w.gui->currentFormatValue(), "MOBI");
        EXPECT_TRUE(w.rows().filter("KindleGen was not found").isEmpty());
    }
    guitest::store()->clear();
    {
        // With the tool on the search path, the default stays and no row is written.
        standin::KindleGenOnPath kg;
        Window w;
        EXPECT_EQ(w.gui->currentFormatValue(), "MOBI") << "with KindleGen the Kindle default stays";
        EXPECT_TRUE(w.rows().filter("KindleGen was not found").isEmpty());
    }
}

TEST(Dialogs, OpenInTheHomeFolderThenTheLastOneUsed) {
    guitest::store()->clear();
    Window w;
    // With an empty store and no last path, dialogs open in the home folder.
    EXPECT_EQ(w.gui->dialogFolder(), QDir::homePath());
    const QString used = guitest::scratch("used");
    w.gui->session().lastPath = used.toStdString();
    EXPECT_EQ(w.gui->dialogFolder(), used);
    // A remembered folder that no longer exists falls back to home.
    w.gui->session().lastPath = (used + "/gone").toStdString();
    EXPECT_EQ(w.gui->dialogFolder(), QDir::homePath()) << "a folder that is gone";
}

TEST(HandOver, AMinimisedWindowComesBackWithTheBook) {
    Window w;
    w.w().show();
    w.w().showMinimized();
    QCoreApplication::processEvents();
    const QString folder = guitest::scratch("handed");
    // The path arrives as UTF-8 bytes, the way a message to the running window carries it.
    w.gui->handleMessage(folder.toUtf8());
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.sources().contains(folder));
    // Receiving the book must restore the minimised window as well as add the source.
    EXPECT_FALSE(w.w().isMinimized());
    EXPECT_TRUE(w.w().isVisible());
}

TEST(SpreadTool, ABookWithoutAPairSaysSo) {
    Window w;
    const fs::path book = fs::path(guitest::scratch("plain").toStdString()) / "Plain";
    // Four white pages with artwork in the middle only: no facing edges carry any.
    for (int i = 0; i < 4; ++i) {
        // Each page is a 100 by 120 grey-level image filled with 255, which is white.
        imaging::Image page(100, 120, imaging::Mode::L, 255);
        // A black 40 by 40 square covers x 30 to 69 and y 40 to 79, leaving 30 white columns at
        // both the left and right edges, where two facing pages would meet.
        for (int y = 40; y < 80; ++y)
            for (int x = 30; x < 70; ++x) *page.at(x, y) = 0;
        fftest::writeFile(book / ("p" + std::to_string(i + 1) + ".png"), imaging::encodePng(page));
    }
    w.gui->addSource(QString::fromStdString(book.string()));
    bool dialog = false;
    // Any dialog that appears sets the flag and is closed, so the test cannot hang on it.
    whenModal([&](QWidget* modal) {
        dialog = true;
        modal->close();
    });
    w.ui().labelSpreadsButton->click();
    w.gui->waitForRun();
    QCoreApplication::processEvents();
    // Finding nothing is reported in a row, not in a dialog.
    EXPECT_FALSE(dialog);
    EXPECT_EQ(w.rows().last(), "INFO: No two-page artwork found in Plain");
}

TEST(MetadataEditor, TheTitleNamesTheFileAndASaveIsConfirmedInARow) {
    Window w;
    const fs::path folder = fs::path(guitest::scratch("details").toStdString()) / "Vol 1";
    // Only the folder is created; the ComicInfo.xml path is passed to loadData whether or not the
    // file exists.
    fs::create_directories(folder);
    const QString file = QString::fromStdString((folder / "ComicInfo.xml").string());
    auto* editor = w.gui->metaEditor();
    editor->loadData({file});
    EXPECT_EQ(editor->windowTitle(), QString::fromUtf8("Metadata editor — ") + file);
    editor->seriesLine->setText("Series");
    editor->saveData();
    // The save's work is waited for before the row is read.
    editor->waitForWork();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.rows().last(), "READY: Saved the book details of " + file);
}

}  // namespace

#include "window_care_test.moc"
