// Sources arriving by drops, forwarded paths and launch arguments.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "gui_fixture.h"
#include "platform/temp_dir.h"
#include "support/temp_folders.h"

namespace {

using guitest::Window;

QString touch(const QString& folder, const QString& name) {
    QFile f(QDir(folder).filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return f.fileName();
}

// Drops the paths on a widget the way a file manager does.
void drop(QWidget* target, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST(JobList, StartsWithTheWelcomeLines) {
    Window w;
    const QStringList rows = w.rows();
    ASSERT_GE(rows.size(), 2);
    EXPECT_EQ(rows[0],
              "INFO: Start here: Drop a manga, book, PDF, comic archive, or page folder into this box.");
    EXPECT_EQ(rows[1],
              QString::fromUtf8(
                  "INFO: No-fuss defaults are already on. Pick your reader, then click “Make my book.”"));
    EXPECT_TRUE(w.sources().isEmpty());
}

TEST(JobList, WithoutArchiveProgramsTheSevenZipLineIsThird) {
    // Nothing can be started from an empty search path.
    qputenv("PATH", guitest::scratch("empty-path").toUtf8());
    Window w;
    // The fourth says why a Kindle starts on AZW3: KindleGen is not on this path either.
    ASSERT_EQ(w.rows().size(), 4);
    EXPECT_EQ(w.rows()[2],
              "CHECK: Install 7-Zip from the official site only if you use CBR, RAR, CB7, or 7Z. "
              "EPUB, CBZ, ZIP, and PDF already work.");
    EXPECT_TRUE(w.rows()[3].startsWith("INFO: KindleGen was not found, so the Forge chose AZW3"));
    EXPECT_FALSE(w.gui->session().tools.tar);
    EXPECT_FALSE(w.gui->session().tools.sevenzip);
}

TEST(JobList, DropsAcceptWhatTheToolsCanOpen) {
    const QString dir = guitest::scratch("drops");
    QDir(dir).mkpath("Pages");
    const QString folder = QDir(dir).filePath("Pages");
    const QString upper = touch(dir, "Book.CBZ");
    const QString text = touch(dir, "notes.txt");
    const QString rar = touch(dir, "Old.cbr");

    Window w;
    w.gui->session().tools.tar = false;
    w.gui->session().tools.sevenzip = false;
    drop(w.ui().jobList->viewport(), {folder, upper, text, rar, QDir(dir).filePath("missing.cbz")});
    EXPECT_EQ(w.sources(), (QStringList{folder, upper}));
    // The welcome lines went with the first source.
    EXPECT_EQ(w.rows(), (QStringList{"Pages", "Book.CBZ", "ERROR: Unsupported file type for " + text,
                                     "ERROR: Unsupported file type for " + rar}));
    // The source row keeps the full path for the tool tip.
    EXPECT_EQ(w.ui().jobList->item(1)->toolTip(), upper);

    // With 7-Zip the same archive is taken; a second drop of a source adds nothing.
    w.gui->session().tools.sevenzip = true;
    for (QWidget* target : {static_cast<QWidget*>(w.find<QFrame>("dropCard")), w.find<QWidget>("mainPage"),
                            static_cast<QWidget*>(w.ui().centralWidget)})
        drop(target, {rar, upper});
    EXPECT_EQ(w.sources(), (QStringList{folder, upper, rar}));
}

TEST(JobList, ForwardedPathsWhileARunGoesAreIgnored) {
    const QString dir = guitest::scratch("running");
    const QString book = touch(dir, "a.cbz");
    Window w;
    w.gui->modeConvert(0);
    w.gui->handleMessage(book.toUtf8());
    EXPECT_TRUE(w.sources().isEmpty());
    w.gui->modeConvert(1);
    w.gui->handleMessage(book.toUtf8());
    w.gui->handleMessage("ARISE");
    EXPECT_EQ(w.sources(), QStringList{book});
}

TEST(JobList, KindleFoldersAreRefusedAsOutput) {
    const QString root = guitest::scratch("kindle");
    QDir(root).mkpath("documents/Manga");
    QDir(root).mkpath("system/thumbnails");
    QDir(root).mkpath("elsewhere/documents");
    Window w;
    EXPECT_TRUE(w.gui->is_directory_on_kindle(root + "/documents"));
    EXPECT_TRUE(w.gui->is_directory_on_kindle(root + "/documents/Manga"));
    EXPECT_TRUE(w.rows().contains("ERROR: Cannot select Kindle as output directory"));
    EXPECT_FALSE(w.gui->is_directory_on_kindle(root + "/elsewhere/documents"));
    EXPECT_FALSE(w.gui->is_directory_on_kindle(root));
}

TEST(JobList, DoubleClickOpensTheEditorOnSourcesOnly) {
    const QString dir = guitest::scratch("editor");
    QDir(dir).mkpath("Series");
    const QString book = touch(dir, "b.cbz");
    Window w;
    QSignalSpy spy(w.gui, &gui::OZMGUI::metadataEditorRequested);
    w.gui->editSourceMetadata(w.ui().jobList->item(0));  // a welcome line
    EXPECT_EQ(spy.count(), 0);
    w.gui->handleMessageText(QDir(dir).filePath("Series"));
    w.gui->handleMessageText(book);
    // The editor opens on the folder's ComicInfo.xml; the empty "b.cbz" cannot be read,
    // so its double-click ends in the error box. Each modal window is closed once seen.
    QStringList seen;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            seen << (box ? box->text().section('\n', 0, 0) : modal->windowTitle());
            modal->reject();
        }
    });
    closer.start(20);
    // The files are read on a worker; the editor (or the error box) comes when they are.
    emit w.ui().jobList->itemDoubleClicked(w.ui().jobList->item(0));
    w.gui->waitForRun();
    emit w.ui().jobList->itemDoubleClicked(w.ui().jobList->item(1));
    w.gui->waitForRun();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toString(), QDir(dir).filePath("Series/ComicInfo.xml"));
    EXPECT_EQ(spy[1][0].toString(), book);
    // The editor's title names the file it edits.
    EXPECT_EQ(seen, (QStringList{
                        QString::fromUtf8("Metadata editor — ") + QDir(dir).filePath("Series/ComicInfo.xml"),
                        "Failed to parse metadata!"}));
}

TEST(JobList, ConvertWithoutSourcesSaysWhatToDo) {
    Window w;
    w.ui().convertButton->click();
    EXPECT_EQ(w.rows(), QStringList{"ERROR: No files selected! Please choose files to convert."});
    w.gui->session().needClean = false;
    w.gui->addMessage("a line", "");
    w.ui().convertButton->click();
    EXPECT_EQ(w.rows().last(), "ERROR: Drop in a book or choose a file first.");
}

}  // namespace

namespace {

TEST(JobList, LeftoversAreSweptAtStartButALiveJobsFolderStays) {
    const std::filesystem::path temp = platform::systemTempDir();
    const std::filesystem::path leftover = fftest::leftoverOfAnEndedProcess("OZM-");
    std::filesystem::create_directories(leftover / "OEBPS");
    std::filesystem::create_directories(temp / "KEEP-mine");
    std::filesystem::create_directories(temp / "OZM-mine");
    platform::TempDirGuard live(std::string("OZM-"));
    guitest::Window w;
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(temp / "KEEP-mine"));
    EXPECT_TRUE(std::filesystem::exists(temp / "OZM-mine")) << "a user's folder that only shares the prefix";
    EXPECT_TRUE(std::filesystem::exists(live.path()));
}

}  // namespace

namespace {

// Every path enters the list in one form, so a source is listed once and its folder is
// its real folder, however the path was typed.
TEST(JobList, PathsEnterInOneForm) {
    const QString dir = guitest::scratch("forms");
    QDir(dir).mkpath("Book");
    const QString book = QDir(dir).filePath("Book");
    Window w;
    for (const QString& given : {book + "/", book + "//", dir + "/./Book", dir + "/x/../Book/", book})
        w.gui->handleMessageText(given);
    EXPECT_EQ(w.sources(), QStringList{book});
    EXPECT_EQ(w.rows(), QStringList{"Book"});
}

// Names that look like markup are shown as the characters they are, in rows and tool tips.
TEST(JobList, HostileNamesAreShownLiterally) {
    const QString dir = guitest::scratch("hostile");
    // File names cannot hold "/": an anchor without its end tag still makes a link.
    const QStringList names = {"p3<i>x.txt", "<a href=\"https:example.com\">x.txt", "<b>bold<b>",
                               "a &amp; b.txt"};
    Window w;
    for (const QString& name : names) {
        if (name.endsWith(".txt"))
            touch(dir, name);
        else
            QDir(dir).mkpath(name);
        w.gui->handleMessageText(QDir(dir).filePath(name));
    }
    const QStringList rows = w.rows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], "ERROR: Unsupported file type for " + QDir(dir).filePath(names[0]));
    EXPECT_EQ(rows[1], "ERROR: Unsupported file type for " + QDir(dir).filePath(names[1]));
    EXPECT_EQ(rows[2], "<b>bold<b>");
    EXPECT_EQ(rows[3], "ERROR: Unsupported file type for " + QDir(dir).filePath(names[3]));
    // No row carries a link of outside text.
    for (int i = 0; i < w.ui().jobList->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(w.ui().jobList->itemWidget(w.ui().jobList->item(i)))) {
            EXPECT_FALSE(label->text().contains("<a href=\"https:example.com\""))
                << label->text().toStdString();
        }
    }
    // The source row's tool tip shows the path as it is.
    const QString tip = w.ui().jobList->item(2)->toolTip();
    EXPECT_EQ(QTextDocumentFragment::fromHtml(tip).toPlainText(), QDir(dir).filePath(names[2]));
}

}  // namespace
