// The real window on a real (virtual) X screen: screenshots for people to look at, and
// the theme's colours read back from the screen's pixels.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QListView>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>

#include "gui/core/device_table.h"
#include "gui/messaging.h"
#include "gui/metadata_editor.h"
#include "gui/spread_label.h"
#include "gui_fixture.h"
#include "imaging/codec.h"
#include "support/kf8_reader.h"
#include "support/scan_page.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"

extern char** environ;

namespace {

bool g_haveScreen = false;
// The size of the virtual screen, from FF_SCREEN ("1366x768"); the window is tried on
// several, each run of the program on one.
QSize g_screen(1280, 1024);

QString sizeName() {
    return QString("%1x%2").arg(g_screen.width()).arg(g_screen.height());
}

// Starts Xvfb on a display it picks itself (it reports the number through a pipe).
pid_t startXvfb(QString& display) {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) return -1;
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const std::string program = xvfb.toStdString(), fd = std::to_string(fds[1]);
    const std::string screen = sizeName().toStdString() + "x24";
    std::vector<std::string> args = {program, "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    display = ":" + QString::fromStdString(number);
    return pid;
}

QString screenshotPath(const QString& name) {
    const QString folder = QString(FF_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);
    return folder + "/" + name;
}

// Shows the window at its first-start size and waits until it is on the screen.
void showAndSettle(guitest::Window& w) {
    w.w().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));
    QTest::qWait(300);
}

QImage shoot(guitest::Window& w, const QString& name) {
    const QImage image = w.w().screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const QString path = screenshotPath(name);
    image.save(path);
    std::cout << "Screenshot: " << path.toStdString() << std::endl;
    return image;
}

// The screen pixel under a point of a widget.
QColor at(const QImage& screen, const QWidget* widget, QPoint p) {
    return screen.pixelColor(widget->mapToGlobal(p));
}

::testing::AssertionResult near(const QColor& got, const char* want) {
    const QColor w(want);
    if (std::abs(got.red() - w.red()) <= 2 && std::abs(got.green() - w.green()) <= 2 &&
        std::abs(got.blue() - w.blue()) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "screen shows " << got.name().toStdString() << ", theme says " << want;
}

TEST(Screen, FirstStartAt860ShowsTheTheme) {
    if (!g_haveScreen) GTEST_SKIP() << "Xvfb is not installed: the window is not shown on a screen";
    guitest::Window w;
    showAndSettle(w);
    EXPECT_EQ(w.w().size(), QSize(860, 860));
    const QImage screen = shoot(w, "window-860x860.png");
    auto* header = w.find<QFrame>("brandHeader");
    auto* drop = w.find<QFrame>("dropCard");
    auto* action = w.find<QFrame>("actionCard");
    EXPECT_TRUE(near(at(screen, w.find<QWidget>("mainPage"), {6, 6}), "#0E0F10")) << "canvas";
    EXPECT_TRUE(near(at(screen, header, {header->width() / 2, 5}), "#18191A")) << "brand header";
    EXPECT_TRUE(near(at(screen, drop, {drop->width() / 2, 8}), "#F3F2EE")) << "drop card";
    EXPECT_TRUE(near(at(screen, action, {action->width() / 2, 6}), "#F3F2EE")) << "action card";
    auto* list = w.ui().jobList;
    EXPECT_TRUE(near(at(screen, list, {list->width() - 12, list->height() - 12}), "#FAFAF7")) << "job list";
    auto* convert = w.ui().convertButton;
    EXPECT_TRUE(near(at(screen, convert, {6, convert->height() / 2}), "#111214")) << "convert button";
    EXPECT_TRUE(near(at(screen, w.ui().fileButton, {6, w.ui().fileButton->height() / 2}), "#FAFAF7"))
        << "paper button";

    // The format list shows its icon beside the entry: the MOBI icon's ember frame.
    auto* format = w.ui().formatBox;
    bool ember = false;
    for (int x = 0; x < 40 && !ember; ++x)
        for (int y = 0; y < format->height() && !ember; ++y)
            ember = near(at(screen, format, {x, y}), "#E87828");
    EXPECT_TRUE(ember) << "no MOBI icon in the format box";
}

TEST(Screen, MoreChoicesOpenAndTheDeviceList) {
    if (!g_haveScreen) GTEST_SKIP() << "Xvfb is not installed: the window is not shown on a screen";
    guitest::Window w;
    showAndSettle(w);
    w.find<QPushButton>("advancedButton")->click();
    QTest::qWait(300);
    EXPECT_EQ(w.find<QPushButton>("advancedButton")->text(), QString::fromUtf8("Fewer choices  ▴"));
    const QImage screen = shoot(w, "window-more-choices.png");
    auto* panel = w.find<QFrame>("advancedPanel");
    ASSERT_TRUE(panel->isVisible());
    // Scrolled so that the panel is in view.
    const QRect visible = panel->visibleRegion().boundingRect();
    ASSERT_FALSE(visible.isEmpty());
    EXPECT_TRUE(near(at(screen, panel, visible.topLeft() + QPoint(visible.width() / 2, 6)), "#E8E7E2"))
        << "advanced panel";

    w.find<QScrollArea>("mainScroll")->ensureWidgetVisible(w.ui().deviceBox);
    QTest::qWait(100);
    w.ui().deviceBox->showPopup();
    QTest::qWait(300);
    const QImage popup = shoot(w, "device-list.png");
    auto* view = w.ui().deviceBox->view();
    ASSERT_TRUE(view->isVisible());
    // The selected Kindle entry carries the reader icon: its dark frame beside the text.
    bool frame = false;
    const QRect row = view->visualRect(view->model()->index(w.ui().deviceBox->currentIndex(), 0));
    for (int x = row.left(); x < row.left() + 40 && !frame; ++x)
        for (int y = row.top(); y < row.bottom() && !frame; ++y) {
            const QColor c = popup.pixelColor(view->viewport()->mapToGlobal(QPoint(x, y)));
            frame = c.red() < 60 && c.green() < 60 && c.blue() < 60;
        }
    EXPECT_TRUE(frame) << "no device icon in the list";
    w.ui().deviceBox->hidePopup();
}

// Waits, keeping the window alive, until `done` holds or two minutes pass.
template <typename F>
bool waitFor(F done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 120000) QTest::qWait(20);
    return done();
}

TEST(Screen, AKoboBookFromAForwardedCbzAndAStoppedSecondRun) {
    if (!g_haveScreen) GTEST_SKIP() << "Xvfb is not installed: the window is not shown on a screen";
    namespace fs = std::filesystem;
    const fs::path folder = guitest::scratch("screen-run").toStdString();
    std::vector<std::pair<std::string, std::string>> pages;
    for (int i = 1; i <= 6; ++i)
        pages.emplace_back("page-" + std::to_string(i) + ".jpg", fftest::sourcePageJpeg(i, 1000, 1400));
    fftest::writeZip(folder / "Vol 1.cbz", pages);
    fftest::writeSourcePages(folder / "Big", 200, 1000, 1400);

    guitest::Window w;
    showAndSettle(w);
    auto& u = w.ui();
    u.deviceBox->setCurrentIndex(9);  // Kobo Clara 2E
    w.gui->changeDevice();
    ASSERT_EQ(w.gui->currentFormatValue(), "EPUB");
    // What a second launch hands over through the single-instance channel.
    auto* app = qobject_cast<gui::QApplicationMessaging*>(qApp);
    ASSERT_NE(app, nullptr);
    emit app->messageFromOtherInstance(QString::fromStdString((folder / "Vol 1.cbz").string()).toUtf8());
    ASSERT_EQ(w.sources(), QStringList{QString::fromStdString((folder / "Vol 1.cbz").string())});

    u.convertButton->click();
    ASSERT_TRUE(waitFor([&] { return !u.progressBar->isHidden(); }));
    shoot(w, "run-during.png");
    ASSERT_TRUE(waitFor([&] { return !w.gui->runActive(); }));
    QTest::qWait(300);
    shoot(w, "run-after.png");
    ASSERT_FALSE(w.rows().isEmpty());
    EXPECT_TRUE(w.rows().last().startsWith(QString::fromUtf8("INFO: Your book is ready — happy reading!")))
        << w.rows().join("\n").toStdString();
    fs::path epub;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".epub") epub = e.path();
    ASSERT_FALSE(epub.empty()) << "no EPUB beside the source";
    if (QFile::exists("/usr/share/java/epubcheck.jar")) {
        const auto r = fftest::run({"java", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1", "-jar",
                                    "/usr/share/java/epubcheck.jar", epub.string()});
        // Debian's epubcheck 4.2 does not know Kobo's page-spread properties (OPF-027).
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if ((line.rfind("ERROR", 0) == 0 || line.rfind("FATAL", 0) == 0) &&
                line.find("OPF-027") == std::string::npos)
                ADD_FAILURE() << line;
    }

    // A second run, stopped while its pages are processed, leaves nothing behind.
    emit app->messageFromOtherInstance(QString::fromStdString((folder / "Big").string()).toUtf8());
    u.convertButton->click();
    ASSERT_TRUE(waitFor([&] { return u.progressBar->value() >= 3 || !w.gui->runActive(); }));
    ASSERT_TRUE(w.gui->runActive());
    u.convertButton->click();
    ASSERT_TRUE(waitFor([&] { return !w.gui->runActive(); }));
    QTest::qWait(300);
    shoot(w, "run-stopped.png");
    EXPECT_EQ(w.rows().last(), "INFO: Stopped.");
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_TRUE(e.path() == epub || e.path().extension() != ".epub") << e.path();
    EXPECT_TRUE(fs::exists(folder / "Big"));
    EXPECT_TRUE(
        QDir(qEnvironmentVariable("TMPDIR")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// The AZW3 entry with the window's defaults on a book of ordinary scans: every page
// fits the image limit as it is, the book is written beside the source, and no row of
// the window names a work file or suggests a command-line option.
TEST(Screen, AnAzw3FromASixtyPageScanBookWithTheDefaults) {
    if (!g_haveScreen) GTEST_SKIP() << "Xvfb is not installed: the window is not shown on a screen";
    namespace fs = std::filesystem;
    const fs::path folder = guitest::scratch("screen-azw3").toStdString();
    std::vector<std::pair<std::string, std::string>> pages;
    for (int i = 1; i <= 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "scan-%02d.jpg", i);
        pages.emplace_back(
            name, imaging::encodeJpeg(fftest::scanPage(1800, 2700, static_cast<std::uint32_t>(i), false),
                                      {90, true}));
    }
    fftest::writeZip(folder / "Scans.cbz", pages);

    guitest::Window w;
    showAndSettle(w);
    auto& u = w.ui();
    u.deviceBox->setCurrentIndex(5);  // Kindle Paperwhite 11
    w.gui->changeDevice();
    w.gui->changeFormat(6);
    ASSERT_EQ(w.gui->currentFormatValue(), "AZW3");
    // As a second launch hands it over.
    auto* app = qobject_cast<gui::QApplicationMessaging*>(qApp);
    ASSERT_NE(app, nullptr);
    emit app->messageFromOtherInstance(QString::fromStdString((folder / "Scans.cbz").string()).toUtf8());
    ASSERT_EQ(w.sources(), QStringList{QString::fromStdString((folder / "Scans.cbz").string())});
    u.convertButton->click();
    ASSERT_TRUE(waitFor([&] { return !u.progressBar->isHidden(); })) << w.rows().join("\n").toStdString();
    shoot(w, "azw3-during.png");
    ASSERT_TRUE(waitFor([&] { return !w.gui->runActive(); }));
    QTest::qWait(300);
    shoot(w, "azw3-after.png");
    const QStringList rows = w.rows();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_TRUE(rows.last().startsWith(QString::fromUtf8("INFO: Your book is ready — happy reading!")))
        << rows.join("\n").toStdString();
    for (const QString& row : rows) {
        EXPECT_FALSE(row.contains("--")) << row.toStdString();
        EXPECT_FALSE(row.contains("ozm-")) << row.toStdString();
        EXPECT_FALSE(row.startsWith("CHECK") || row.startsWith("ERROR")) << row.toStdString();
    }
    const fs::path book = folder / "Scans.azw3";
    ASSERT_TRUE(fs::exists(book)) << rows.join("\n").toStdString();
    EXPECT_EQ(fftest::run({"mobitool", book.string()}).status, 0);
    const fftest::kf8::Book b = fftest::kf8::readBook(book);
    const auto problems = fftest::kf8::structuralProblems(b);
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(b.resources.size(), 63u) << "cover, 60 pages, thumbnail, RESC";
    for (std::size_t i = 0; i + 2 < b.resources.size(); ++i)
        EXPECT_LE(b.resources[i].size(), 800u * 1024) << i;
}

// Runs `act` on the next modal dialog once it is shown and has settled on the screen.
void whenModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        QTest::qWait(400);
        act(modal);
    });
    timer->start(50);
}

QImage shootDialog(QWidget* dialog, const QString& name) {
    const QImage image = dialog->screen()
                             ->grabWindow(0, dialog->x(), dialog->y(), dialog->frameGeometry().width(),
                                          dialog->frameGeometry().height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QString path = screenshotPath(name);
    image.save(path);
    std::cout << "Screenshot: " << path.toStdString() << std::endl;
    return image;
}

// A white page; with artwork on an edge, black stripes down the outer tenth on that side.
void writeEdgePage(const std::filesystem::path& path, bool leftArt, bool rightArt) {
    imaging::Image page(300, 400, imaging::Mode::L, 255);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 30; ++x)
            if ((y / 40) % 2 == 0) {
                if (leftArt) *page.at(x, y) = 0;
                if (rightArt) *page.at(299 - x, y) = 0;
            }
    fftest::writeFile(path, imaging::encodePng(page));
}

TEST(Screen, MetadataEditorAndSpreadLabellingFromTheWindow) {
    if (!g_haveScreen) GTEST_SKIP() << "Xvfb is not installed: the window is not shown on a screen";
    guitest::Window w;
    showAndSettle(w);
    const std::filesystem::path book = guitest::scratch("Moon Harbour").toStdString();
    for (int i = 0; i < 6; ++i) writeEdgePage(book / ("p" + std::to_string(i + 1) + ".png"), i == 2, i == 3);
    fftest::writeFile(book / "ComicInfo.xml",
                      "<?xml version=\"1.0\"?><ComicInfo><Series>Moon Harbour</Series><Volume>3</Volume>"
                      "<Writer>Ann Example, Bob Example</Writer></ComicInfo>");
    w.gui->addSource(QString::fromStdString(book.string()));
    auto* list = w.ui().jobList;
    QListWidgetItem* row = list->item(list->count() - 1);

    bool editorSeen = false;
    whenModal([&](QWidget* modal) {
        auto* editor = qobject_cast<gui::OZMGUI_MetaEditor*>(modal);
        ASSERT_NE(editor, nullptr);
        editorSeen = true;
        EXPECT_EQ(editor->seriesLine->text(), "Moon Harbour");
        EXPECT_EQ(editor->writerLine->text(), "Ann Example, Bob Example");
        const QImage shot = shootDialog(editor, "metadata-editor.png");
        // The line edits are drawn: the Series field holds dark text on a light ground.
        const QRect field(editor->seriesLine->mapTo(editor, QPoint(0, 0)) +
                              (editor->geometry().topLeft() - editor->frameGeometry().topLeft()),
                          editor->seriesLine->size());
        int dark = 0;
        for (int x = field.left() + 2; x < field.right() - 2; ++x)
            for (int y = field.top() + 2; y < field.bottom() - 2; ++y) dark += qGray(shot.pixel(x, y)) < 100;
        EXPECT_GT(dark, 20) << "no text in the Series field";
        editor->reject();
    });
    emit list->itemDoubleClicked(row);
    // The source is read on a worker; the editor opens when it has been.
    w.gui->waitForRun();
    EXPECT_TRUE(editorSeen);

    int previews = 0;
    whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<gui::LabelSpreadsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        previews = static_cast<int>(dialog->images.size());
        QTest::keyClick(dialog, Qt::Key_Space);
        QTest::qWait(200);
        const QImage shot = shootDialog(dialog, "spread-labelling.png");
        EXPECT_EQ(dialog->stateLabel->text(), "spread");
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    w.ui().labelSpreadsButton->click();
    w.gui->waitForRun();
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(fftest::readFile(book.string() + ".json"), "{\"spreads\": [2]}");
}

// The title the window system shows for a window, read from the X server.
QString windowSystemTitle(const QWidget* window) {
    const auto r = fftest::run({"xprop", "-id", std::to_string(window->winId()), "_NET_WM_NAME"});
    const std::string out = r.out;
    const auto open = out.find('"'), close = out.rfind('"');
    if (r.status != 0 || open == std::string::npos || close <= open) return {};
    return QString::fromStdString(out.substr(open + 1, close - open - 1));
}

// On each screen size the first window fits the screen's free area, "Make my book" is on
// the screen, and the window system shows the title the window gives itself.
TEST(Screens, TheFirstWindowFitsAndMakeMyBookIsOnTheScreen) {
    if (!g_haveScreen) GTEST_SKIP() << "Xvfb is not installed: the window is not shown on a screen";
    guitest::Window w;
    showAndSettle(w);
    const QRect available = w.w().screen()->availableGeometry();
    EXPECT_LE(w.w().height(), available.height());
    EXPECT_LE(w.w().width(), available.width());
    EXPECT_GE(w.w().width(), std::min(860, available.width()));
    EXPECT_GE(w.w().height(), std::min(720, available.height()));
    const QRect convert(w.ui().convertButton->mapToGlobal(QPoint(0, 0)), w.ui().convertButton->size());
    EXPECT_TRUE(available.contains(convert)) << "Make my book lies outside the screen";
    shoot(w, "first-start-" + sizeName() + ".png");

    if (QStandardPaths::findExecutable("xprop").isEmpty()) GTEST_SKIP() << "xprop is not installed";
    EXPECT_EQ(windowSystemTitle(w.window.get()), "Folioforge 11.0.1");
    QString helpTitle;
    whenModal([&](QWidget* modal) {
        helpTitle = windowSystemTitle(modal);
        modal->close();
    });
    w.find<QPushButton>("helpButton")->click();
    EXPECT_EQ(helpTitle, QString::fromUtf8("Folioforge — Help & FAQ"));
}

// The launched program's window carries the class its desktop entry names (X11's
// WM_CLASS), so the desktop shows the running window under the entry and its icon.
TEST(WindowSystem, TheLaunchedWindowHasTheClassItsDesktopEntryNames) {
    if (!g_haveScreen) GTEST_SKIP() << "Xvfb is not installed: the window is not shown on a screen";
    if (QStandardPaths::findExecutable("xwininfo").isEmpty()) GTEST_SKIP() << "xwininfo is not installed";
    std::string entryClass;
    std::istringstream entry(fftest::readFile(std::filesystem::path(FF_SOURCE_DIR) / "packaging" /
                                              (std::string(gui::branding::DESKTOP_ID) + ".desktop")));
    for (std::string line; std::getline(entry, line);)
        if (line.starts_with("StartupWMClass=")) entryClass = line.substr(15);
    ASSERT_FALSE(entryClass.empty());

    // A runtime folder of its own: this test process already holds the single-instance channel.
    const QString runtime = guitest::scratch("class-runtime");
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("XDG_CONFIG_HOME", guitest::scratch("class-config"));
    env.insert("TMPDIR", guitest::scratch("class-tmp"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(FF_FOLIO_FORGE, {});
    ASSERT_TRUE(program.waitForStarted());
    // xwininfo lists each window as: 0x... "title": ("instance" "class") ...
    const std::string title = "\"Folioforge " FF_VERSION "\": (";
    std::string classes;
    QElapsedTimer clock;
    clock.start();
    while (classes.empty() && clock.elapsed() < 15000) {
        QTest::qWait(200);
        std::istringstream tree(fftest::run({"xwininfo", "-root", "-tree"}).out);
        for (std::string line; std::getline(tree, line);)
            if (const auto at = line.find(title); at != std::string::npos)
                classes = line.substr(at + title.size(), line.find(')', at) - at - title.size());
    }
    program.terminate();
    if (!program.waitForFinished(3000)) program.kill();
    program.waitForFinished();
    EXPECT_EQ(classes, "\"" + std::string(gui::branding::PROGRAM_NAME) + "\" \"" + entryClass + "\"");
}

// WCAG contrast of two colours.
double contrast(const QColor& a, const QColor& b) {
    auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    auto luminance = [&](const QColor& c) {
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The caption of the progress bar stays readable where the fill has passed under it and
// where it has not, during a real run.
TEST(Screens, TheProgressCaptionReadsOverTheFillAndTheTrack) {
    if (!g_haveScreen) GTEST_SKIP() << "Xvfb is not installed: the window is not shown on a screen";
    namespace fs = std::filesystem;
    const fs::path folder = guitest::scratch("progress").toStdString();
    fftest::writeSourcePages(folder / "Book", 120, 1000, 1400);
    // One page at a time: the bar moves slowly enough to be seen half full.
    qputenv("FF_WORKERS", "1");
    guitest::Window w;
    showAndSettle(w);
    auto& u = w.ui();
    u.deviceBox->setCurrentIndex(9);  // Kobo Clara 2E: an EPUB, no KindleGen needed
    w.gui->changeDevice();
    w.gui->handleMessageText(QString::fromStdString((folder / "Book").string()));
    u.convertButton->click();
    auto* bar = u.progressBar;
    // Where the fill ends now, and the caption's extent on the screen.
    auto fillEdge = [bar] {
        return bar->maximum() > 0 ? 1 + (bar->width() - 2) * bar->value() / bar->maximum() : -1;
    };
    auto captionSpan = [bar] {
        const int width = QFontMetrics(bar->font()).horizontalAdvance(bar->text());
        return std::pair{(bar->width() - width) / 2, (bar->width() + width) / 2};
    };
    QElapsedTimer clock;
    clock.start();
    bool halfway = false;
    while (!halfway && clock.elapsed() < 120000 && (w.gui->runActive() || !bar->isHidden())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto [left, right] = captionSpan();
        halfway =
            bar->isVisible() && !bar->text().isEmpty() && fillEdge() > left + 20 && fillEdge() < right - 20;
    }
    ASSERT_TRUE(halfway) << "the run ended before its bar was seen half full";
    bar->repaint();
    const QImage screen = w.w().screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = bar->mapToGlobal(QPoint(0, 0));
    auto* action = w.find<QFrame>("actionCard");
    const QRect card(action->mapToGlobal(QPoint(0, 0)), action->size());
    screen.copy(card).save(screenshotPath("progress-" + sizeName() + ".png"));
    std::cout << "Screenshot: " << screenshotPath("progress-" + sizeName() + ".png").toStdString()
              << std::endl;

    const int edge = fillEdge();
    const auto [left, right] = captionSpan();
    const int middle = bar->height() / 2;
    const QColor fill = screen.pixelColor(origin + QPoint(8, middle));
    const QColor track = screen.pixelColor(origin + QPoint(bar->width() - 8, middle));
    EXPECT_GT(contrast(fill, track), 4.5) << "fill and track look alike";
    // The text pixel that differs most from what lies under it, on each side of the edge.
    double overFill = 1, overTrack = 1;
    for (int x = left; x < right; ++x)
        for (int y = middle - 7; y <= middle + 7; ++y) {
            const QColor c = screen.pixelColor(origin + QPoint(x, y));
            if (x < edge - 4) overFill = std::max(overFill, contrast(c, fill));
            if (x > edge + 4) overTrack = std::max(overTrack, contrast(c, track));
        }
    EXPECT_GE(overFill, 4.5) << "the caption over the fill";
    EXPECT_GE(overTrack, 4.5) << "the caption over the track";

    u.convertButton->click();  // Stop: the rest of the book is not needed
    w.gui->waitForRun();
    qunsetenv("FF_WORKERS");
}

// A disabled "Check pages now" looks disabled.
TEST(Screens, ADisabledCheckButtonLooksDisabled) {
    if (!g_haveScreen) GTEST_SKIP() << "Xvfb is not installed: the window is not shown on a screen";
    guitest::Window w;
    showAndSettle(w);
    auto* check = w.find<QPushButton>("preflightButton");
    const QImage before = shoot(w, "check-enabled-" + sizeName() + ".png");
    const QColor enabled = at(before, check, {6, check->height() / 2});
    check->setEnabled(false);
    QTest::qWait(200);
    const QImage after = shoot(w, "check-disabled-" + sizeName() + ".png");
    EXPECT_TRUE(near(at(after, check, {6, check->height() / 2}), "#DDDDD8"));
    EXPECT_NE(enabled.name(), at(after, check, {6, check->height() / 2}).name());
}

}  // namespace

// A small window manager on the virtual screen for the tests that need frames,
// minimising and activation as a desktop has them. Openbox sets _NET_FRAME_EXTENTS.
class WindowManager {
public:
    WindowManager() {
        const QString openbox = QStandardPaths::findExecutable("openbox");
        if (openbox.isEmpty() || QStandardPaths::findExecutable("xprop").isEmpty()) return;
        // A window manager that ran before leaves its mark on the root window: it goes
        // first, so that the mark says this one is ready.
        QProcess::execute("xprop", {"-root", "-remove", "_NET_SUPPORTING_WM_CHECK"});
        const std::string program = openbox.toStdString();
        std::vector<std::string> args = {program, "--sm-disable"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        // Running once it names itself on the root window.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            QProcess xprop;
            xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
            xprop.waitForFinished(2000);
            if (QString::fromUtf8(xprop.readAllStandardOutput()).contains("window id")) {
                running_ = true;
                break;
            }
            QThread::msleep(50);
        }
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

// Waits until the window manager has framed the window and the window has fitted itself.
QRect framedGeometry(guitest::Window& w) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000 && w.w().windowHandle()->frameMargins().isNull()) QTest::qWait(50);
    QTest::qWait(400);
    return w.w().frameGeometry();
}

// The first window with the window manager's frame lies on the screen, its title bar and
// the bottom of STEP 3 included, on every screen size tried.
TEST(Screens, WithAWindowManagerTheFramedWindowFits) {
    if (!g_haveScreen) GTEST_SKIP() << "Xvfb is not installed: the window is not shown on a screen";
    WindowManager wm;
    if (!wm.running()) GTEST_SKIP() << "openbox (a window manager that draws frames) is not installed";
    guitest::Window w;
    showAndSettle(w);
    const QRect framed = framedGeometry(w);
    ASSERT_FALSE(w.w().windowHandle()->frameMargins().isNull()) << "the window manager drew no frame";
    const QRect available = w.w().screen()->availableGeometry();
    EXPECT_TRUE(available.contains(framed))
        << "frame " << framed.x() << "," << framed.y() << " " << framed.width() << "x" << framed.height();
    const QRect convert(w.ui().convertButton->mapToGlobal(QPoint(0, 0)), w.ui().convertButton->size());
    EXPECT_TRUE(available.contains(convert)) << "Make my book lies outside the screen";
    auto* action = w.find<QFrame>("actionCard");
    const QRect card(action->mapToGlobal(QPoint(0, 0)), action->size());
    EXPECT_TRUE(available.contains(card)) << "the bottom of STEP 3 is off-screen";
    EXPECT_GE(w.w().height(), std::min(720, available.height() - w.w().windowHandle()->frameMargins().top() -
                                                w.w().windowHandle()->frameMargins().bottom()));
    shoot(w, "framed-" + sizeName() + ".png");
}

// Every focused button shows a ring of at least 3:1 against what is around it; on the
// dark "Make my book" the ring stands out from the button's ink and the card's paper.
TEST(Screen, TheFocusRingIsSeenOnEveryButtonAndEnterPressesIt) {
    if (!g_haveScreen) GTEST_SKIP() << "Xvfb is not installed: the window is not shown on a screen";
    WindowManager wm;
    if (!wm.running()) GTEST_SKIP() << "openbox (a window manager that gives focus) is not installed";
    guitest::Window w;
    showAndSettle(w);
    w.w().activateWindow();
    QTest::qWait(200);
    struct Probe {
        const char* name;
        int ring;  // the ring's width in pixels
    };
    for (const Probe& p : {Probe{"convertButton", 3}, Probe{"fileButton", 2}, Probe{"preflightButton", 2},
                           Probe{"helpButton", 2}, Probe{"anilistButton", 2}}) {
        auto* button = w.find<QPushButton>(p.name);
        ASSERT_TRUE(button) << p.name;
        w.find<QScrollArea>("mainScroll")->ensureWidgetVisible(button);
        button->setFocus(Qt::TabFocusReason);
        QTest::qWait(250);
        ASSERT_TRUE(button->hasFocus()) << p.name;
        const QImage screen = shoot(w, QString("focus-%1.png").arg(p.name));
        const int y = button->height() / 2;
        const QColor ring = at(screen, button, {1, y});
        const QColor inside = at(screen, button, {p.ring + 3, y});
        const QColor outside = at(screen, button, {-3, y});
        EXPECT_GE(contrast(ring, outside), 3.0) << p.name << ": ring " << ring.name().toStdString()
                                                << " around it " << outside.name().toStdString();
        if (std::string(p.name) == "convertButton") {
            EXPECT_GE(contrast(ring, inside), 3.0)
                << "ring " << ring.name().toStdString() << " on the button " << inside.name().toStdString();
        }
    }
    // Enter presses the focused button, here "More choices".
    auto* more = w.find<QPushButton>("advancedButton");
    w.find<QScrollArea>("mainScroll")->ensureWidgetVisible(more);
    more->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::qWait(300);
    EXPECT_TRUE(more->isChecked());
    EXPECT_TRUE(w.find<QFrame>("advancedPanel")->isVisible());
    shoot(w, "enter-opens-more-choices.png");
}

// A book handed over by a later launch brings a minimised window back to the front.
TEST(Screen, AHandOverUnminimisesAndRaisesTheWindow) {
    if (!g_haveScreen) GTEST_SKIP() << "Xvfb is not installed: the window is not shown on a screen";
    WindowManager wm;
    if (!wm.running()) GTEST_SKIP() << "openbox (a window manager that minimises) is not installed";
    guitest::Window w;
    showAndSettle(w);
    w.w().showMinimized();
    QElapsedTimer clock;
    clock.start();
    while (!w.w().isMinimized() && clock.elapsed() < 3000) QTest::qWait(50);
    ASSERT_TRUE(w.w().isMinimized());
    const QString book = guitest::scratch("handed-over");
    w.gui->handleMessage(book.toUtf8());
    clock.restart();
    while ((w.w().isMinimized() || !w.w().isActiveWindow()) && clock.elapsed() < 3000) QTest::qWait(50);
    EXPECT_FALSE(w.w().isMinimized());
    EXPECT_TRUE(w.w().isActiveWindow()) << "brought to the front";
    EXPECT_TRUE(w.sources().contains(book));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));
    QTest::qWait(400);
    shoot(w, "handed-over.png");
}

int main(int argc, char** argv) {
    guitest::usePrivateFolders();
    ::testing::InitGoogleTest(&argc, argv);
    if (const QStringList size = qEnvironmentVariable("FF_SCREEN").split('x'); size.size() == 2)
        g_screen = QSize(size[0].toInt(), size[1].toInt());
    QString display;
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    const pid_t xvfb = listing ? -1 : startXvfb(display);
    g_haveScreen = xvfb > 0;
    if (g_haveScreen) {
        qputenv("DISPLAY", display.toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        if (!listing)
            std::cout << "Xvfb is not installed or did not start; the screen tests are skipped." << std::endl;
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int status = 0;
    {
        gui::QApplicationMessaging app(argc, argv);
        QApplication::setApplicationName(QString::fromUtf8(gui::branding::PROGRAM_NAME));
        status = RUN_ALL_TESTS();
    }
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    return status;
}
