// The conversion run without a window: the real engine on generated books, the rows and
// notifications it reports, stopping, the MOBI step with the KindleGen stand-in, when a
// source may be deleted, and a run that meets an unexpected failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "gui/core/conversion_run.h"
#include "gui/core/outcome_rows.h"
#include "gui/core/tool_probe.h"
#include "imaging/codec.h"
#include "jobs/options.h"
#include "platform/text.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"
#include "tools/kindlegen/standin.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Records what a run reports, and keeps the message list as the window would.
struct Recorder : gui::RunEvents {
    // Mutable so that the const readers pageTicks and has can lock it. The run reports from a
    // worker thread while the test reads.
    mutable std::mutex m;
    // The message list as the window would show it: each entry is the kind, a colon and the text.
    // The tests compare these strings exactly.
    std::vector<std::string> rows;  // "KIND: text"
    std::vector<std::string> trays, dialogs, ticks;
    std::vector<int> modes;
    // Every caption is kept; pageTicks counts only those equal to "tick".
    void progressBarTick(const std::string& c) override {
        std::lock_guard l(m);
        ticks.push_back(c);
    }
    // A replacing message drops the last row before appending, as the window does. With no rows
    // yet, it just appends.
    void addMessage(const std::string& text, const std::string& kind, bool replace) override {
        std::lock_guard l(m);
        if (replace && !rows.empty()) rows.pop_back();
        rows.push_back(kind + ": " + text);
    }
    void hideProgressBar() override {}
    void modeConvert(int mode) override {
        std::lock_guard l(m);
        modes.push_back(mode);
    }
    void trayMessage(const std::string& t, const std::string& icon) override {
        std::lock_guard l(m);
        trays.push_back(icon + ": " + t);
    }
    // Keeps only the first argument. The tests below read it as the dialog's full text, checking
    // its heading and message.
    void showDialog(const std::string& t, const std::string&) override {
        std::lock_guard l(m);
        dialogs.push_back(t);
    }
    // Used by the stop tests to wait until the engine has really started on pages before asking
    // for a stop.
    int pageTicks() const {
        std::lock_guard l(m);
        return static_cast<int>(std::count(ticks.begin(), ticks.end(), "tick"));
    }
    // An exact match against a whole row; a prefix does not count.
    bool has(const std::string& row) const {
        std::lock_guard l(m);
        return std::find(rows.begin(), rows.end(), row) != rows.end();
    }
};

// Parses the given arguments as the command line would, then sets the format both in the options
// and on the snapshot. The default partition list is empty, so no Kindle drive is found unless a
// test replaces it.
gui::RunSnapshot snapshot(const std::vector<std::string>& args, const std::string& format,
                          std::vector<fs::path> sources) {
    jobs::Parser parser;
    parser.parse(args);
    gui::RunSnapshot s;
    s.options = parser.options();
    s.options.format = format;
    s.format = format;
    s.sources = std::move(sources);
    s.partitions = [] { return std::vector<platform::MountedPartition>{}; };
    return s;
}

// Sorted file names directly in the folder. The error_code overload makes a missing folder give an
// empty list instead of throwing.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The closing row of a run that ended with a complete book; several tests check it as the last
// row.
const std::string kReady = "info: " + gui::readyLine();

// Three source pages go in. The expected rows are the source row, the scan row, the finished step
// row, the book's row and the ready line, which is why there must be at least four.
TEST(ConversionRun, ASuccessReportsEachStepAndMovesTheBookIntoTheChosenFolder) {
    fftest::TestDir dir;
    fftest::writeSourcePages(dir / "Book", 3);
    fs::create_directories(dir / "out");
    auto s = snapshot({"-p", "KPW5"}, "CBZ", {dir / "Book"});
    s.targetDirectory = dir / "out";
    Recorder events;
    gui::ConversionRun run(events);
    run.run(s);
    // The scan's rows come in before the step's row, which stays last until the step's
    // "Done!" line takes its place.
    ASSERT_GE(events.rows.size(), 4u);
    EXPECT_EQ(events.rows[0], "info: <b>[1/1] Source:</b> " + (dir / "Book").string());
    const auto scanRow =
        std::find(events.rows.begin() + 1, events.rows.end(),
                  "info: [1/1] Extracted pages: Safety scan passed; 0 page(s), 3 image(s) checked.");
    EXPECT_NE(scanRow, events.rows.end()) << "the scan's report reaches the window";
    // Counted from the end because the scan may add other rows; the step row sits just above the
    // book row and the ready line.
    EXPECT_EQ(events.rows[events.rows.size() - 3], "info: Creating CBZ files... <b>Done!</b>");
    EXPECT_EQ(events.rows[events.rows.size() - 2],
              "success: " + gui::bookRow(dir / "out" / "Book.cbz", std::nullopt))
        << "the book's row names where it went";
    EXPECT_FALSE(events.has("info: Creating CBZ files")) << "no step row stays behind unfinished";
    EXPECT_EQ(events.rows.back(), kReady);
    // The run enters mode 0 when it starts and mode 1 when it ends.
    EXPECT_EQ(events.modes, (std::vector<int>{0, 1}));
    EXPECT_EQ(events.trays, std::vector<std::string>{"Information: Your book is ready!"});
    EXPECT_EQ(filesIn(dir / "out"), std::vector<std::string>{"Book.cbz"});
    EXPECT_FALSE(fs::exists(dir / "Book.cbz"));
    EXPECT_TRUE(fs::exists(dir / "Book")) << "the source stays without delete-originals";
    // TestDir points TMPDIR at this folder, so an empty folder shows that the run removed all of
    // its work folders.
    EXPECT_TRUE(fs::is_empty(dir.tmp()));
}

// An AZW3 book is never refused for its images: a page of pure grain, far above the
// image limit, is lowered, and one warning row names it by its name in the source and
// suggests no option, for the window has none.
TEST(ConversionRun, AnAzw3WithALoweredPageSaysSoInOneRowNamingTheSourcePage) {
    // Both pages are 1236x1648. One is noise and one is a plain fixture page, so only the first
    // should be lowered.
    fftest::TestDir dir;
    imaging::Image grain(1236, 1648, imaging::Mode::L);
    std::uint32_t seed = 9;
    // A linear congruential sequence starting at 9. Each pixel takes the top byte of the next
    // value, so the page is noise that JPEG cannot compress much at quality 95.
    for (auto& px : grain.data) px = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    fftest::writeFile(dir / "Book" / "grain page.jpg", imaging::encodeJpeg(grain, {95, true}));
    fftest::writeFile(dir / "Book" / "plain page.jpg", fftest::sourcePageJpeg(2, 1236, 1648));
    Recorder events;
    gui::ConversionRun run(events);
    run.run(snapshot({"-p", "KPW5"}, "AZW3", {dir / "Book"}));
    std::vector<std::string> warnings;
    // Error rows are collected too, so the size check below also proves that nothing failed.
    for (const auto& row : events.rows)
        if (row.rfind("warning: ", 0) == 0 || row.rfind("error: ", 0) == 0) warnings.push_back(row);
    ASSERT_EQ(warnings.size(), 1u) << platform::join(events.rows, "\n");
    EXPECT_EQ(warnings[0].rfind("warning: 1 of 2 pages and the cover were lowered", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("image limit of 800 KiB"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(", on grain page.jpg."), std::string::npos) << warnings[0];
    // The row must mention no command-line option and no "ozm-" text.
    EXPECT_EQ(warnings[0].find("--"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find("ozm-"), std::string::npos) << warnings[0];
    EXPECT_EQ(events.rows.back(), kReady);
    EXPECT_TRUE(fs::exists(dir / "Book.azw3"));
}

// Both refusals come before any work: the rows are exactly the refusal sentences, and no tray
// message is sent.
TEST(ConversionRun, RefusesACustomTitleForSeveralSourcesAndFusionOfOne) {
    fftest::TestDir dir;
    fftest::writeSourcePages(dir / "A", 1);
    fftest::writeSourcePages(dir / "B", 1);
    {
        Recorder events;
        gui::ConversionRun run(events);
        run.run(snapshot({"-p", "KPW5", "-t", "My title"}, "CBZ", {dir / "A", dir / "B"}));
        EXPECT_EQ(events.rows,
                  (std::vector<std::string>{
                      "error: Process Failed. Custom title can't be set when processing more than 1 source.",
                      "error: Did you forget to check fusion?"}));
        EXPECT_TRUE(events.trays.empty());
    }
    {
        Recorder events;
        gui::ConversionRun run(events);
        auto s = snapshot({"-p", "KPW5"}, "CBZ", {dir / "A"});
        s.options.filefusion = true;
        run.run(s);
        EXPECT_EQ(events.rows,
                  (std::vector<std::string>{"error: Fusion Failed. Fusion requires at least 2 sources. "
                                            "Did you forget to uncheck fusion?"}));
    }
    // Only the two sources and the tmp folder are left: neither refused run wrote a book.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"A", "B", "tmp"}));
}

// 200 pages keep the run busy long enough for the stop to arrive in the middle of the book.
TEST(ConversionRun, StopDuringTheBookEndsAtOnceAndLeavesNothing) {
    fftest::TestDir dir;
    fftest::writeSourcePages(dir / "Big", 200);
    Recorder events;
    gui::ConversionRun run(events);
    std::thread worker([&] { run.run(snapshot({"-p", "KPW5"}, "EPUB", {dir / "Big"})); });
    const auto end = Clock::now() + std::chrono::seconds(120);
    // Waits for five page ticks, giving up after 120 seconds so that a stuck run cannot hang the
    // test forever.
    while (events.pageTicks() < 5 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto asked = Clock::now();
    run.requestStop();
    worker.join();
    const double latency = std::chrono::duration<double>(Clock::now() - asked).count();
    std::cout << "stopped " << latency * 1000 << " ms after the request\n";
    // The stop must take effect within one second of the request.
    EXPECT_LT(latency, 1.0);
    ASSERT_FALSE(events.rows.empty());
    // The person asked for the stop: an info row, not an error.
    EXPECT_EQ(events.rows.back(), "info: Stopped.");
    EXPECT_EQ(events.trays.back(), "Critical: Conversion interrupted.");
    EXPECT_EQ(events.modes.back(), 1);
    EXPECT_FALSE(events.has(kReady));
    // No partial EPUB is left beside the source.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"Big", "tmp"}));
    EXPECT_TRUE(fs::is_empty(dir.tmp()));
}

// The step's row is the run's own: engine rows come in above it, the animation and the
// step's end take its place, and no step row is left behind when a step fails or stops.
TEST(ConversionRun, TheStepRowStaysLastAndEndsDoneOrReplaced) {
    // Drives the step row by hand, without a source, to pin down how sayStep, setCaption, animate,
    // addMessage and finishStep share the last row.
    Recorder events;
    gui::ConversionRun run(events);
    run.animate();  // nothing to animate yet
    EXPECT_TRUE(events.rows.empty());
    run.sayStep("Creating EPUB files");
    run.setCaption("Creating EPUB files");
    run.animate();
    run.animate();
    // Each animate shows the next number of dots after the caption, starting at none: two calls
    // give one dot.
    EXPECT_EQ(events.rows, std::vector<std::string>{"info: Creating EPUB files."});
    run.addMessage("A page image is empty.", "warning", false);
    // An engine message is put above the running step row, so the step row stays last.
    EXPECT_EQ(events.rows,
              (std::vector<std::string>{"warning: A page image is empty.", "info: Creating EPUB files."}));
    run.animate();
    run.animate();
    // Two more animates take the dots from one to three.
    EXPECT_EQ(events.rows,
              (std::vector<std::string>{"warning: A page image is empty.", "info: Creating EPUB files..."}));
    run.setCaption({});
    run.animate();
    // With the caption cleared, finishStep puts its text in the step row's place.
    run.finishStep("Creating EPUB files... <b>Done!</b>", "info");
    EXPECT_EQ(events.rows, (std::vector<std::string>{"warning: A page image is empty.",
                                                     "info: Creating EPUB files... <b>Done!</b>"}));
    // With no step running, engine rows simply follow; a new step's row follows them.
    run.addMessage("A warning of KindleGen.", "warning", false);
    run.sayStep("Creating MOBI files");
    run.setCaption("Creating MOBI files");
    run.addMessage("Another warning.", "warning", false);
    run.setCaption({});
    // finishStep also takes the step row's place on failure, so no "Creating MOBI files" row
    // remains. The warning that came during the step sits above it.
    run.finishStep("KindleGen failed to create MOBI!", "error");
    EXPECT_EQ(events.rows, (std::vector<std::string>{
                               "warning: A page image is empty.", "info: Creating EPUB files... <b>Done!</b>",
                               "warning: A warning of KindleGen.", "warning: Another warning.",
                               "error: KindleGen failed to create MOBI!"}));
    // The dots cycle none, one, two, three and on, whatever the caption.
    events.rows.clear();
    run.sayStep("X");
    run.setCaption("X");
    for (int i = 0; i < 4; ++i) run.animate();
    EXPECT_EQ(events.rows, std::vector<std::string>{"info: X..."});
    run.animate();
    // The fifth animate wraps from three dots back to none.
    EXPECT_EQ(events.rows, std::vector<std::string>{"info: X"});
}

struct MobiCase {
    const char* label;
    std::map<std::string, std::string> env;
    bool deleteOriginals;
    bool stop;
    bool bookComplete;                      // the MOBI ends up in place and the run is ready
    std::vector<std::string> expectedRows;  // rows that must be there
    bool dialog = false;
};

// Makes gtest print a case by its label instead of dumping its fields.
void PrintTo(const MobiCase& c, std::ostream* os) {
    *os << c.label;
}

class MobiStep : public testing::TestWithParam<MobiCase> {};

// Each case checks the same outcomes: whether the ready line appears, whether the book row
// appears, whether the source is deleted, whether the MOBI exists, and whether the cover reached
// the drive's thumbnails folder.
TEST_P(MobiStep, KeepsTheSourceUnlessTheBookIsComplete) {
    const MobiCase& c = GetParam();
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    // KindleGenOnPath has already cleared every FF_KINDLEGEN_* variable, so only this case's own
    // variables apply.
    for (const auto& [k, v] : c.env) kg.set(k, v);
    kg.set("FF_KINDLEGEN_CALLS", (dir / "calls.log").string());
    fftest::writeSourcePages(dir / "Book", 2);
    // A custom-sized Kindle looks for a mounted drive; this one keeps thumbnails.
    const fs::path drive = dir / "drive";
    fs::create_directories(drive / "documents");
    fs::create_directories(drive / "system" / "thumbnails");
    auto s =
        snapshot({"-p", "KPW5", "--customwidth", "600", "--customheight", "800"}, "MOBI", {dir / "Book"});
    s.options.delete_ = c.deleteOriginals;
    // One writable vfat partition mounted at the fake drive, so the run finds a Kindle to upload
    // the cover to.
    s.partitions = [drive] {
        return std::vector<platform::MountedPartition>{{"/dev/sdz1", drive.string(), "vfat", "rw"}};
    };
    Recorder events;
    gui::ConversionRun run(events);
    std::thread worker([&] { run.run(s); });
    if (c.stop) {
        const auto end = Clock::now() + std::chrono::seconds(120);
        while (!(fs::exists(dir / "calls.log") &&
                 fftest::readFile(dir / "calls.log").find("-dont_append_source") != std::string::npos) &&
               Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        run.requestStop();
    }
    worker.join();
    for (const auto& row : c.expectedRows) EXPECT_TRUE(events.has(row)) << row;
    EXPECT_EQ(events.has(kReady), c.bookComplete);
    // A complete book is named where it is; a deleted source is said so.
    EXPECT_EQ(events.has("success: " + gui::bookRow(dir / "Book.mobi", std::nullopt)), c.bookComplete);
    EXPECT_EQ(events.has("info: " + gui::deletedSentence(dir / "Book")), c.deleteOriginals && c.bookComplete);
    EXPECT_EQ(!events.dialogs.empty(), c.dialog);
    EXPECT_EQ(fs::exists(dir / "Book.mobi"), c.bookComplete);
    // No EPUB is left behind, whether the MOBI step succeeds or fails.
    EXPECT_FALSE(fs::exists(dir / "Book.epub"));
    EXPECT_EQ(fs::exists(dir / "Book"), !(c.deleteOriginals && c.bookComplete));
    // A cover lands in the thumbnails folder only when the book is complete.
    EXPECT_EQ(!fs::is_empty(drive / "system" / "thumbnails"), c.bookComplete);
    EXPECT_TRUE(fs::is_empty(dir.tmp()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MobiStep,
    testing::Values(
        MobiCase{"success_deletes",
                 {},
                 true,
                 false,
                 true,
                 {"info: Creating MOBI files... <b>Done!</b>", "info: Processing MOBI files... <b>Done!</b>",
                  "info: Kindle detected. Uploading covers... <b>Done!</b>"}},
        MobiCase{"success_keeps_without_the_option", {}, false, false, true, {}},
        MobiCase{"too_big_keeps",
                 {{"FF_KINDLEGEN_SCRIPT", "Error(prcgen):E23026: too big"}, {"FF_KINDLEGEN_STATUS", "2"}},
                 true,
                 false,
                 false,
                 {"error: KindleGen failed to create MOBI!",
                  "error: Created EPUB file was too big. Weird file structure?",
                  "error: EPUB file: 0MB. Supported size: ~350MB."}},
        MobiCase{"error_status_1_shows_a_dialog_and_keeps",
                 {{"FF_KINDLEGEN_SCRIPT", "Error(core):E1000: broken"}, {"FF_KINDLEGEN_STATUS", "1"}},
                 true,
                 false,
                 false,
                 {"error: KindleGen failed to create MOBI!"},
                 true},
        MobiCase{"failed_fix_deletes_the_mobi_and_keeps",
                 {{"FF_KINDLEGEN_LAYOUT", "unpadded"}},
                 true,
                 false,
                 false,
                 {"error: Failed to process MOBI file!"}},
        MobiCase{"stop_keeps", {{"FF_KINDLEGEN_DELAY", "30"}}, true, true, false, {"info: Stopped."}}),
    [](const testing::TestParamInfo<MobiCase>& info) { return std::string(info.param.label); });

// The empty folder fails and the good one converts in the same run. Delete originals is on, so the
// two sources show which jobs counted as complete.
TEST(ConversionRun, AFailedJobKeepsItsSourceAndTheNextJobStillRuns) {
    fftest::TestDir dir;
    fs::create_directories(dir / "Empty");
    fftest::writeSourcePages(dir / "Good", 1);
    auto s = snapshot({"-p", "KPW5"}, "CBZ", {dir / "Empty", dir / "Good"});
    s.options.delete_ = true;
    Recorder events;
    gui::ConversionRun run(events);
    run.run(s);
    EXPECT_TRUE(
        events.has("error: The Forge could not finish this book. Open Help & FAQ for simple next steps."));
    // The scan's sentence is said once, with no doubled "ERROR: ", and the same dialog as
    // a broken archive tells the failure.
    int said = 0;
    // No row may carry an "ERROR: " prefix, and the scan's sentence must appear in exactly one
    // row.
    for (const auto& row : events.rows) {
        EXPECT_EQ(row.find("ERROR: "), std::string::npos) << row;
        if (row.find("No supported page images were found.") != std::string::npos) ++said;
    }
    EXPECT_EQ(said, 1);
    ASSERT_EQ(events.dialogs.size(), 1u);
    // The dialog names the failing source in its heading, followed by a blank line and the
    // message.
    EXPECT_EQ(events.dialogs[0].rfind("Error during conversion " + (dir / "Empty").string() + ":\n\n", 0), 0u)
        << events.dialogs[0];
    EXPECT_NE(events.dialogs[0].find("No supported page images were found."), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "Empty"));
    EXPECT_FALSE(fs::exists(dir / "Good")) << "the complete book's source is deleted";
    EXPECT_TRUE(fs::exists(dir / "Good.cbz"));
    // The second job succeeded, so the run ends ready even though the first job failed.
    EXPECT_EQ(events.rows.back(), kReady) << "the last job decides the end line";
}

// A repeat run does not write over the first book: its row says which name was taken.
TEST(ConversionRun, ARepeatRunSaysTheNameItCouldNotTake) {
    // The second run finds scan10.cbz already there, so it writes scan10_ozm0.cbz and its book row
    // names the file it could not take.
    fftest::TestDir dir;
    fftest::writeSourcePages(dir / "scan10", 2);
    for (int i = 0; i < 2; ++i) {
        Recorder events;
        gui::ConversionRun run(events);
        run.run(snapshot({"-p", "KPW5"}, "CBZ", {dir / "scan10"}));
        const fs::path written = dir / (i == 0 ? "scan10.cbz" : "scan10_ozm0.cbz");
        const auto taken = i == 0 ? std::nullopt : std::optional<std::string>("scan10.cbz");
        EXPECT_TRUE(events.has("success: " + gui::bookRow(written, taken))) << i;
        EXPECT_TRUE(fs::exists(written));
    }
    // The book row's wording is pinned down here, apart from any run.
    EXPECT_NE(gui::bookRow(dir / "scan10_ozm0.cbz", std::string("scan10.cbz"))
                  .find("(scan10.cbz was already there, so the book took another name)"),
              std::string::npos);
}

// Names that look like markup reach the window as text: they are shown literally and
// cannot open links.
TEST(ConversionRun, OutsideTextIsShownAsText) {
    // Each source folder is empty, so the engine fails and its error sentence quotes the folder's
    // path.
    struct Case {
        std::string name;
    };
    for (const Case& c :
         std::vector<Case>{{"p3<i>x"}, {"<a href=\"https://example.com\">y</a>"}, {"a&amp;b"}}) {
        fftest::TestDir dir;
        const fs::path source = dir / ("Book " + c.name);
        fs::create_directories(source);
        Recorder events;
        gui::ConversionRun run(events);
        run.run(snapshot({"-p", "KPW5"}, "CBZ", {source}));
        ASSERT_FALSE(events.rows.empty()) << c.name;
        // The first row carries the escaped path, not the raw one.
        EXPECT_EQ(events.rows[0], "info: <b>[1/1] Source:</b> " + platform::htmlEscape(source.string()))
            << c.name;
        // The engine's sentence quotes the folder; it is escaped as well.
        for (const std::string& row : events.rows) EXPECT_EQ(row.find(c.name), std::string::npos) << row;
    }
}

// A run whose window side fails mid-way still ends: an error row, and the window is idle.
TEST(ConversionRun, AFailureThatEscapesTheStepsEndsTheRunWithAnErrorRow) {
    // Throws only on the first call, so the run's own ending can call hideProgressBar again
    // without a second throw.
    struct Throwing : Recorder {
        bool thrown = false;
        void hideProgressBar() override {
            if (!thrown) {
                thrown = true;
                throw std::runtime_error("the bar is gone");
            }
        }
    };
    fftest::TestDir dir;
    fftest::writeSourcePages(dir / "Book", 2);
    Throwing events;
    gui::ConversionRun run(events);
    run.run(snapshot({"-p", "KPW5"}, "CBZ", {dir / "Book"}));
    ASSERT_FALSE(events.rows.empty());
    // The exception's text ends the row. The run reaches mode 1, shows no ready line and leaves
    // tmp empty.
    EXPECT_EQ(events.rows.back(), "error: The conversion stopped on an unexpected error: the bar is gone");
    EXPECT_EQ(events.modes.back(), 1);
    EXPECT_FALSE(events.has(kReady));
    EXPECT_TRUE(fs::is_empty(dir.tmp()));
}

// A Kindle that takes no thumbnail: the book is done, the run says what is missing.
TEST(ConversionRun, AFailedCoverUploadIsAWarningAndTheBookIsReady) {
    // The custom size makes the run look for a drive, and the fake partition provides one whose
    // thumbnails folder refuses every write.
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    fftest::writeSourcePages(dir / "Book", 2);
    const fs::path drive = dir / "drive";
    fs::create_directories(drive / "documents");
    fs::create_directories(drive / "system");
    // A folder in which nothing can be created, whoever runs the test.
    fs::create_directory_symlink("/proc/self", drive / "system" / "thumbnails");
    auto s =
        snapshot({"-p", "KPW5", "--customwidth", "600", "--customheight", "800"}, "MOBI", {dir / "Book"});
    s.partitions = [drive] {
        return std::vector<platform::MountedPartition>{{"/dev/sdz1", drive.string(), "vfat", "rw"}};
    };
    Recorder events;
    gui::ConversionRun run(events);
    run.run(s);
    EXPECT_TRUE(
        events.has("warning: The book is done, but its cover could not be copied to the Kindle: Failed to "
                   "upload cover."));
    EXPECT_EQ(events.rows.back(), kReady);
    EXPECT_TRUE(fs::exists(dir / "Book.mobi"));
}

// One placement of the save folder relative to the source, with or without a trailing slash on the
// source path.
struct DeletionCase {
    const char* label;
    bool trailingSlash;
    const char* saveFolder;  // relative to the source's folder; empty: beside the source
    bool sourceStays;        // and a warning row says why
};

void PrintTo(const DeletionCase& c, std::ostream* os) {
    *os << c.label;
}

class DeleteOriginals : public testing::TestWithParam<DeletionCase> {};

// Delete originals removes a source only when nothing of the job lies inside it.
TEST_P(DeleteOriginals, KeepsASourceThatHoldsTheBookOrTheSaveFolder) {
    const DeletionCase& c = GetParam();
    fftest::TestDir dir;
    fftest::writeSourcePages(dir / "Book", 2);
    fs::path save;
    // An empty saveFolder leaves the target directory empty, so the book is written beside the
    // source.
    if (*c.saveFolder) {
        save = dir / c.saveFolder;
        fs::create_directories(save);
    }
    // Adding a slash by string keeps the path the same folder while changing how it is spelled.
    const fs::path source = c.trailingSlash ? fs::path((dir / "Book").string() + "/") : dir / "Book";
    auto s = snapshot({"-p", "KPW5", "-d"}, "CBZ", {source});
    s.targetDirectory = save;
    Recorder events;
    gui::ConversionRun run(events);
    run.run(s);
    // The book must exist wherever it was saved, whether or not the source was deleted.
    const fs::path book = (save.empty() ? dir.path() : save) / "Book.cbz";
    EXPECT_TRUE(fs::exists(book)) << "the book is never lost";
    EXPECT_EQ(fs::exists(dir / "Book"), c.sourceStays);
    bool warned = false;
    // Quotes around the source name arrive escaped as &quot;, since rows are shown as markup.
    for (const std::string& row : events.rows)
        warned = warned || (row.rfind("warning: The source &quot;", 0) == 0 &&
                            row.find("&quot; was not deleted: it holds") != std::string::npos);
    EXPECT_EQ(warned, c.sourceStays) << testing::PrintToString(events.rows);
    EXPECT_EQ(events.rows.back(), kReady);
}

// Only the cases whose save folder lies inside Book keep the source. The trailing-slash case
// checks that the path spelling does not hide that.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteOriginals,
    testing::Values(DeletionCase{"beside", false, "", false},
                    DeletionCase{"save_folder_elsewhere", false, "out", false},
                    DeletionCase{"save_folder_inside_the_source", false, "Book/Book", true},
                    DeletionCase{"trailing_slash_and_save_folder_inside", true, "Book/out", true}),
    [](const testing::TestParamInfo<DeletionCase>& info) { return std::string(info.param.label); });

// File fusion converts a copy of its sources: Delete originals keeps the sources and says
// so for each, as the command line does.
TEST(ConversionRun, DeleteOriginalsWithFusionKeepsEverySourceAndSaysSo) {
    // Two volumes fused into one book, with delete originals on.
    fftest::TestDir dir;
    fftest::writeSourcePages(dir / "Vol 1", 2);
    fftest::writeSourcePages(dir / "Vol 2", 2);
    Recorder events;
    gui::ConversionRun run(events);
    run.run(snapshot({"-p", "KPW5", "-d", "--filefusion"}, "CBZ", {dir / "Vol 1", dir / "Vol 2"}));
    EXPECT_EQ(events.rows.back(), kReady) << testing::PrintToString(events.rows);
    int kept = 0;
    for (const std::string& row : events.rows)
        if (row.rfind("warning: The source &quot;", 0) == 0 &&
            row.find("was not deleted: file fusion keeps its sources") != std::string::npos)
            ++kept;
    EXPECT_EQ(kept, 2) << testing::PrintToString(events.rows);
    // Both sources are untouched: their first page is still there.
    EXPECT_TRUE(fs::exists(dir / "Vol 1" / "page-1.jpg"));
    EXPECT_TRUE(fs::exists(dir / "Vol 2" / "page-1.jpg"));
    // Exactly one CBZ in the folder shows that fusion wrote a single book.
    std::vector<std::string> cbz;
    for (const std::string& name : filesIn(dir.path()))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cbz") == 0) cbz.push_back(name);
    EXPECT_EQ(cbz.size(), 1u) << testing::PrintToString(filesIn(dir.path()));
}

// A trace that is empty or only whitespace adds no Traceback section; any other trace is appended
// after a blank line.
TEST(ConversionRun, AnErrorDialogShowsATracebackOnlyWhenThereIsOne) {
    struct Case {
        std::string trace, text;
    };
    for (const Case& c : std::vector<Case>{
             {"", "Error during conversion /b:\n\nIt broke."},
             {"  \n", "Error during conversion /b:\n\nIt broke."},
             {"writing the book: page 3",
              "Error during conversion /b:\n\nIt broke.\n\nTraceback:\nwriting the book: page 3"},
         })
        EXPECT_EQ(gui::errorDialogText("Error during conversion /b:", "It broke.", c.trace), c.text)
            << c.trace;
}

// Only the first banner line counts, as the V1.2 case shows. "2.10" is not outdated although it
// sorts before "2.9" as text. A version that is not numeric, such as "beta", is not called
// outdated, and output with no banner gives an empty version.
TEST(KindleGenDetection, ReadsTheVersionOfTheFirstBannerLine) {
    struct Case {
        std::string output, version;
        bool outdated;
    };
    for (const Case& c : std::vector<Case>{
             {"*****\n Amazon kindlegen(Linux) V2.9 build 1028-0897292\n", "2.9", false},
             {"Amazon kindlegen(Windows) V2.8 build 0000\n", "2.8", true},
             {"Amazon kindlegen V1.2 build\nAmazon kindlegen V3.0 build\n", "1.2", true},
             {"Amazon kindlegen V2.10 build\n", "2.10", false},
             {"Amazon kindlegen Vbeta build\n", "beta", false},
             {"nothing here\n", "", false},
         }) {
        EXPECT_EQ(gui::kindleGenVersion(c.output), c.version) << c.output;
        EXPECT_EQ(gui::kindleGenOutdated(gui::kindleGenVersion(c.output)), c.outdated) << c.output;
    }
}

}  // namespace
