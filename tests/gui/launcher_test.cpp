/*
 * Checks the launcher's pure helpers with fixed inputs, and fakeEnv feeds the environment lookup
 * so that Windows search paths can be tested on any host. It also checks that the compiled-in
 * icons load and reach the window, and that a controller destroyed before its window leaves the
 * window able to go.
 */
#include <gtest/gtest.h>

#include <QIcon>

#include "gui/launcher.h"
#include "gui_fixture.h"

namespace {

std::string fakeEnv(const char* name) {
    const std::string n = name;
    // Only LOCALAPPDATA and UserProfile have values; any other name gives an empty string.
    return n == "LOCALAPPDATA" ? "C:\\Users\\A\\AppData\\Local" : n == "UserProfile" ? "C:\\Users\\A" : "";
}

TEST(Launcher, RelativeArgumentsNameFilesOfTheStartFolder) {
    const auto out =
        gui::absoluteArguments({"Book.cbz", "../Other/b.cbz", "/abs/c.pdf", "./d"}, "/home/u/Manga");
    EXPECT_EQ(out, (std::vector<std::string>{"/home/u/Manga/Book.cbz", "/home/u/Other/b.cbz", "/abs/c.pdf",
                                             "/home/u/Manga/d"}));
}

TEST(Launcher, SearchPathAdditionsPerPlatform) {
    using gui::Platform;
    // With the flag false Linux adds nothing; with it true, the five folders below are added in
    // this order.
    EXPECT_TRUE(gui::searchPathAdditions(Platform::Linux, false, "/home/u", fakeEnv).empty());
    EXPECT_EQ(gui::searchPathAdditions(Platform::Linux, true, "/home/u", fakeEnv),
              (std::vector<std::string>{"/home/u/.local/bin", "/opt/homebrew/bin", "/usr/local/bin",
                                        "/usr/bin", "/bin"}));
    EXPECT_EQ(gui::searchPathAdditions(Platform::MacOS, false, "/Users/u", fakeEnv).size(), 2u);
    EXPECT_EQ(gui::searchPathAdditions(Platform::MacOS, true, "/Users/u", fakeEnv).size(), 6u);
    const auto windows = gui::searchPathAdditions(Platform::Windows, false, "", fakeEnv);
    ASSERT_EQ(windows.size(), 9u);
    // Entry 0 is built from LOCALAPPDATA and entry 2 from UserProfile, so both fake values are
    // exercised.
    EXPECT_EQ(windows[0], "C:\\Users\\A\\AppData\\Local\\Amazon\\KC2");
    EXPECT_EQ(windows[2], "C:\\Users\\A\\Kindle Previewer 3\\lib\\fc\\bin");
    EXPECT_EQ(windows[8], "E:\\Program Files\\7-Zip");
}

TEST(Icons, TheCompiledInSetLoads) {
    for (const char* path :
         {":/Icon/icons/folio-forge.png", ":/Devices/icons/Kindle.png", ":/Devices/icons/Kobo.png",
          ":/Devices/icons/Rmk.png", ":/Devices/icons/Other.png", ":/Formats/icons/MOBI.png",
          ":/Formats/icons/EPUB.png", ":/Formats/icons/CBZ.png", ":/Formats/icons/KFX.png",
          ":/Status/icons/info.png", ":/Status/icons/warning.png", ":/Status/icons/error.png",
          ":/Other/icons/editor.png", ":/Other/icons/folder_new.png"}) {
        const QPixmap pixmap(path);
        EXPECT_FALSE(pixmap.isNull()) << path;
    }
    guitest::Window w;
    EXPECT_FALSE(w.w().windowIcon().isNull());
    EXPECT_EQ(w.w().windowTitle(), "Folioforge 11.0.1");
    ASSERT_NE(w.find<QLabel>("brandIcon")->pixmap().width(), 0);
    // The brand icon must be scaled to exactly 70 by 70, whatever size the resource has.
    EXPECT_EQ(w.find<QLabel>("brandIcon")->pixmap().size(), QSize(70, 70));
    EXPECT_FALSE(w.ui().editorButton->icon().isNull());
    EXPECT_TRUE(w.ui().convertButton->icon().isNull());
}

}  // namespace

namespace {

// The program's own order: the controller on the stack after its window, so it goes
// first; the window, going later, must not call back into it.
TEST(Launcher, TheControllerMayGoBeforeItsWindow) {
    // Each round destroys the controller before the window, because it is declared after it. The
    // second round also closes the window while both still live.
    for (int i = 0; i < 2; ++i) {
        gui::QMainWindowOZM window;
        gui::OZMGUI controller(qApp, &window);
        controller.waitForRun();
        if (i == 1) window.close();
    }
    SUCCEED();
}

}  // namespace
