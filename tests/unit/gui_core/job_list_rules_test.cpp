// What the job list accepts and how it names it, the message rows, the progress
// commands, the scan-result lines and the window's opening size.
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/core/job_list_rules.h"
#include "gui/core/rows.h"
#include "gui/core/window_geometry.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Each source path is stored in one canonical form. Trailing and repeated separators go, "." and
// ".." are resolved by name, and relative paths are made absolute against the current directory.
// For example, "/x/y/../Book/." drops "y/.." and the final "." to give "/x/Book". An empty path
// stays empty rather than becoming the current directory.
TEST(JobListRules, EveryPathEntersInOneForm) {
    // The directory is read when the test runs, so the expected results for relative paths match
    // wherever the runner starts.
    const std::string cwd = fs::current_path().string();
    struct Case {
        std::string given, expected;
    };
    for (const Case& c : std::vector<Case>{
             {"/x/Book/", "/x/Book"},
             {"/x/Book//", "/x/Book"},
             {"/x/./Book", "/x/Book"},
             {"/x/y/../Book/.", "/x/Book"},
             {"//x///Book", "/x/Book"},
             {"/", "/"},
             {"Book/", cwd + "/Book"},
             {"./a/../Book.cbz", cwd + "/Book.cbz"},
             {"", ""},
         })
        EXPECT_EQ(gui::normalisedSourcePath(c.given), c.expected) << c.given;
}

// shortName gives the last path component and ignores a trailing separator, while the root keeps
// "/". besideFolder takes the source's parent folder and appends that parent's own name. So
// "/books/Series/vol1.cbz" has parent "/books/Series" and gives "/books/Series/Series". For
// "/x/Book/" the separator is dropped first, so the parent is "/x" and the result is "/x/x".
TEST(JobListRules, RowNamesAndTheSaveFolderBesideTheFirstSource) {
    EXPECT_EQ(gui::shortName("/books/Series/vol1.cbz"), "vol1.cbz");
    EXPECT_EQ(gui::shortName("/books/Series/"), "Series");
    EXPECT_EQ(gui::shortName("/"), "/");
    // The partially checked save box: the first source's folder inside itself, also for
    // a folder source given with a trailing separator (never a folder inside the source).
    EXPECT_EQ(gui::besideFolder("/books/Series/vol1.cbz"), "/books/Series/Series");
    EXPECT_EQ(gui::besideFolder("/x/Book/"), "/x/x");
}

// The second argument of judgeSource says whether the archive programs are available. A folder and
// the pdf, epub, cbz and zip extensions pass either way, and the extension check ignores case, as
// "Book.CBZ" shows. The cbr, 7z, cb7 and rar extensions pass only with that flag. A path that does
// not exist is reported as Missing even when its extension would be accepted.
TEST(JobListRules, AcceptedSourcesDependOnTheArchivePrograms) {
    fftest::TestDir dir;
    fs::create_directories(dir / "Pages");
    // Every file holds only "x", so an Accepted verdict here comes from the name and the file's
    // existence, not from valid archive contents.
    for (const char* name : {"Book.CBZ", "a.pdf", "b.epub", "c.zip", "Old.cbr", "d.7z", "e.cb7", "f.rar",
                             "notes.txt", "noextension"})
        fftest::writeFile(dir / name, "x");
    using V = gui::SourceVerdict;
    struct Case {
        std::string name;
        V without, with;
    };
    for (const Case& c : std::vector<Case>{{"Pages", V::Folder, V::Folder},
                                           {"Book.CBZ", V::Accepted, V::Accepted},
                                           {"a.pdf", V::Accepted, V::Accepted},
                                           {"b.epub", V::Accepted, V::Accepted},
                                           {"c.zip", V::Accepted, V::Accepted},
                                           {"Old.cbr", V::Unsupported, V::Accepted},
                                           {"d.7z", V::Unsupported, V::Accepted},
                                           {"e.cb7", V::Unsupported, V::Accepted},
                                           {"f.rar", V::Unsupported, V::Accepted},
                                           {"notes.txt", V::Unsupported, V::Unsupported},
                                           {"noextension", V::Unsupported, V::Unsupported},
                                           {"missing.cbz", V::Missing, V::Missing}}) {
        const std::string path = (dir / c.name).string();
        EXPECT_EQ(gui::judgeSource(path, false), c.without) << c.name;
        EXPECT_EQ(gui::judgeSource(path, true), c.with) << c.name;
    }
    // Without the programs the list is exactly these four extensions in this order. With the
    // programs it has eight entries.
    EXPECT_EQ(gui::acceptedExtensions(false), (std::vector<std::string>{".pdf", ".epub", ".cbz", ".zip"}));
    EXPECT_EQ(gui::acceptedExtensions(true).size(), 8u);
}

// A "documents" folder whose parent also holds "system" counts as on a Kindle, and so does a
// folder below it, even with a trailing separator. A "documents" folder without that sibling does
// not count, and neither does the device root itself.
TEST(JobListRules, AKindleIsNoSaveFolder) {
    fftest::TestDir dir;
    const fs::path kindle = dir / "kindle";
    fs::create_directories(kindle / "documents" / "Manga");
    fs::create_directories(kindle / "system" / "thumbnails");
    fs::create_directories(kindle / "elsewhere" / "documents");
    EXPECT_TRUE(gui::isDirectoryOnKindle((kindle / "documents").string()));
    EXPECT_TRUE(gui::isDirectoryOnKindle((kindle / "documents" / "Manga").string() + "/"));
    EXPECT_FALSE(gui::isDirectoryOnKindle((kindle / "elsewhere" / "documents").string()));
    EXPECT_FALSE(gui::isDirectoryOnKindle(kindle.string()));
}

// Unknown kinds fall back to the NOTE badge. An empty kind gets no badge, so rowMarkup returns the
// bare message instead of a bold prefix.
TEST(Rows, BadgesMarkupAndOutsideText) {
    struct Case {
        std::string kind, badge;
    };
    for (const Case& c : std::vector<Case>{{"info", "INFO"},
                                           {"warning", "CHECK"},
                                           {"error", "ERROR"},
                                           {"success", "READY"},
                                           {"other", "NOTE"},
                                           {"", ""}}) {
        EXPECT_EQ(gui::badge(c.kind), c.badge) << c.kind;
        EXPECT_EQ(gui::rowMarkup("m", c.kind), c.badge.empty() ? "m" : "<b>" + c.badge + ":</b> m");
    }
    // Names that look like markup are shown as the characters they are.
    struct Hostile {
        std::string text, shown;
    };
    // The characters <, >, & and " become entities. Text that is already escaped is escaped again,
    // so "&lt;" is shown literally as "&amp;lt;".
    for (const Hostile& h : std::vector<Hostile>{
             {"p3<i>x.png", "p3&lt;i&gt;x.png"},
             {"<a href=\"https://example.com\">click</a>",
              "&lt;a href=&quot;https://example.com&quot;&gt;click&lt;/a&gt;"},
             {"Tom & Jerry", "Tom &amp; Jerry"},
             {"&lt;already&gt;", "&amp;lt;already&amp;gt;"},
         })
        EXPECT_EQ(gui::plainText(h.text), h.shown) << h.text;
}

// "tick" advances the bar. A string made only of digits starts the bar with a maximum one below
// the number, so "5" gives 4 and "1" gives 0. Anything else, including "12a" and the empty string,
// becomes a caption. progressFormat doubles each percent sign so the bar does not read it as a
// placeholder.
TEST(Rows, ProgressCommands) {
    using K = gui::ProgressCommand;
    struct Case {
        std::string command;
        K::Kind kind;
        int maximum;
        std::string caption;
    };
    for (const Case& c :
         std::vector<Case>{{"tick", K::Tick, 0, ""},
                           {"5", K::Start, 4, ""},
                           {"1", K::Start, 0, ""},
                           {"[1/2] Processing images", K::Caption, 0, "[1/2] Processing images"},
                           {"12a", K::Caption, 0, "12a"},
                           {"", K::Caption, 0, ""}}) {
        const auto got = gui::parseProgressCommand(c.command);
        EXPECT_EQ(got.kind, c.kind) << c.command;
        EXPECT_EQ(got.maximum, c.maximum) << c.command;
        EXPECT_EQ(got.caption, c.caption) << c.command;
    }
    // The bar reads "%v" and "%p" as placeholders: a caption keeps its percent signs.
    EXPECT_EQ(gui::progressFormat("100%v done"), "100%%v done");
}

// Warnings are added before errors, with details numbered from p0 and e0. The error message
// contains "<b>" so the tests can check that it is escaped.
preflight::PreflightReport reportWith(const std::string& source, int warnings, int errors) {
    preflight::PreflightReport r(source);
    for (int i = 0; i < warnings; ++i)
        r.add("warning", "TINY_IMAGE", "A page image is tiny.", "p" + std::to_string(i));
    for (int i = 0; i < errors; ++i)
        r.add("error", "BROKEN_IMAGE", "A page <b> is broken.", "e" + std::to_string(i));
    return r;
}

// Judging by the expected counts, each report gets a row with its source name plus at most eight
// issue rows. Eleven warnings give eight issue rows and one "…and 3 more" row, and a final verdict
// row closes the list. The verdict counts only errors when blocking: two errors block, even though
// a warning sits in the other report.
TEST(Rows, ScanResultsShowEightIssuesThenTheVerdict) {
    struct Case {
        std::vector<preflight::PreflightReport> reports;
        size_t rows;
        std::string last;
    };
    const std::vector<Case> cases = {
        {{reportWith("/books/Series/vol1.cbz/", 11, 0)},
         1 + 8 + 1 + 1,
         "<b>Scan passed:</b> review 11 possible issue(s) before conversion."},
        {{reportWith("/a.cbz", 0, 0)}, 2, "<b>Scan passed:</b> no likely blank-page causes found."},
        {{reportWith("/a.cbz", 1, 0), reportWith("/b <i>.cbz", 0, 2)},
         2 + 3 + 1,
         "<b>Scan blocked:</b> 2 issue(s) must be fixed before safe conversion."},
    };
    for (const auto& c : cases) {
        const auto rows = gui::scanResultRows(c.reports);
        // ASSERT stops this case when the count is wrong, so rows.back() and the indexed reads
        // below never run on a list that is empty or too short.
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_EQ(rows.back().text, c.last);
    }
    const auto rows = gui::scanResultRows(cases[0].reports);
    EXPECT_EQ(rows[0].kind, "warning");
    // The source was given as "/books/Series/vol1.cbz/" with a trailing separator, yet the row
    // still names "vol1.cbz".
    EXPECT_EQ(rows[0].text.rfind("<b>vol1.cbz</b>: ", 0), 0u) << rows[0].text;
    EXPECT_EQ(rows[9].text, "…and 3 more issue(s).");
    EXPECT_EQ(rows[9].kind, "warning");
    // Source names and issue texts are text, not markup.
    const auto blocked = gui::scanResultRows(cases[2].reports);
    EXPECT_EQ(blocked[2].text.rfind("<b>b &lt;i&gt;.cbz</b>: ", 0), 0u) << blocked[2].text;
    EXPECT_NE(blocked[3].text.find("A page &lt;b&gt; is broken."), std::string::npos) << blocked[3].text;
    EXPECT_EQ(blocked[3].kind, "error");
}

// The default opening size is 860x860 and the minimum is 860x720, each clamped to the available
// screen, so 1366x740 opens at 860x740. A saved size is used when it fits. A size larger than the
// screen is cut down to the screen, and one below the minimum is raised to it, so 400x300 gives
// 860x720. An available size of 0x0 gives the unclamped defaults.
TEST(WindowGeometry, TheWindowFitsTheScreen) {
    using gui::WindowSize;
    struct Case {
        WindowSize available;
        std::optional<WindowSize> saved;
        WindowSize opening, minimum;
    };
    for (const Case& c : std::vector<Case>{
             {{1280, 1024}, std::nullopt, {860, 860}, {860, 720}},
             {{1366, 740}, std::nullopt, {860, 740}, {860, 720}},
             {{1024, 740}, std::nullopt, {860, 740}, {860, 720}},
             {{800, 600}, std::nullopt, {800, 600}, {800, 600}},
             {{1280, 1024}, WindowSize{900, 750}, {900, 750}, {860, 720}},
             {{1280, 1024}, WindowSize{20000, 30000}, {1280, 1024}, {860, 720}},
             {{1024, 740}, WindowSize{400, 300}, {860, 720}, {860, 720}},
             {{0, 0}, std::nullopt, {860, 860}, {860, 720}},
         }) {
        EXPECT_EQ(gui::openingWindowSize(c.saved, c.available), c.opening)
            << c.available.width << "x" << c.available.height;
        EXPECT_EQ(gui::minimumWindowSize(c.available), c.minimum);
    }
    struct Text {
        std::string text;
        std::optional<WindowSize> size;
    };
    // Only "WxH" with positive decimal numbers is parsed. A zero dimension, a missing part, a
    // stray letter or a minus sign gives no size. windowSizeText writes the same form back.
    for (const Text& t : std::vector<Text>{{"900x750", WindowSize{900, 750}},
                                           {"0x0", std::nullopt},
                                           {"900", std::nullopt},
                                           {"x750", std::nullopt},
                                           {"9a0x750", std::nullopt},
                                           {"-5x750", std::nullopt}})
        EXPECT_EQ(gui::parseWindowSize(t.text), t.size) << t.text;
    EXPECT_EQ(gui::windowSizeText({860, 740}), "860x740");
}

}  // namespace
