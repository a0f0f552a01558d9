/*
 * Runs the panel splitter's command-line entry point from end to end: argument parsing, help and
 * usage text, refusal of bad inputs, whole runs on small generated webtoon folders, progress
 * reporting, stopping, and what is left on disk after success or failure. Each test makes its own
 * TestDir and writes PNG strips with makeWebtoon. It then calls main with an argument list, a line
 * prefix, an optional progress sink, a mayDelete flag and an optional stop token. Results are
 * compared through file snapshots and sorted folder listings taken before and after, and through
 * the console lines captured while main runs.
 */
#include "panels/panel_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "imaging/codec.h"
#include "imaging/ops.h"
#include "model/console.h"
#include "model/errors.h"
#include "model/progress_sink.h"
#include "model/version.h"
#include "support/console_capture.h"
#include "support/test_env.h"
#include "tools/fixtures/webtoon_strips.h"

namespace panels {
namespace {

using fftest::TestDir;
namespace webtoon = fftest::webtoon;

using Console = fftest::ConsoleCapture;

// Records every command sent to the progress bar, in order. stopAfterTicks lets a user stop be
// simulated partway through a run: with 1, the first tick makes conversionAlive return false. With
// 0 or -1, alive never changes.
struct RecordingSink : model::ProgressSink {
    std::vector<std::string> commands;
    bool alive = true;
    int stopAfterTicks = -1;  // conversionAlive turns false after this many ticks
    void progressBarTick(const std::string& command) override {
        commands.push_back(command);
        // Only the literal tick command counts. The header and the count that open each phase are
        // recorded but leave the counter alone.
        if (command == "tick" && stopAfterTicks > 0 && --stopAfterTicks == 0) alive = false;
    }
    void addMessage(const std::string&, const std::string&, bool) override {}
    bool conversionAlive() const override { return alive; }
};

void writePng(const fs::path& path, const imaging::Image& img) {
    fftest::writeFile(path, imaging::encodePng(img, {.optimize = false}));
}

// A small webtoon: a top folder with two images and two chapters of three images,
// each folder's images cut from one strip. 400 pixels wide for a 1072 x 1448 screen,
// the page height is 540; each image alone is taller than the screen.
constexpr int kWidth = 400, kPageHeight = 540;
// Each folder's images are consecutive crops of one cyclingStrip: crop i covers strip rows i ×
// imageRows up to (i + 1) × imageRows. With the default of 1600, image 2 covers rows 1600 to 3200,
// and the images in order rebuild the strip exactly. The panel ids therefore run on across image
// borders.
void makeWebtoon(const fs::path& root, int imageRows = 1600) {
    auto chapter = [&](const fs::path& folder, int images) {
        const imaging::Image strip = webtoon::cyclingStrip(kWidth, images * imageRows);
        for (int i = 0; i < images; ++i)
            writePng(folder / ("img" + std::to_string(i + 1) + ".png"),
                     imaging::crop(strip, {0, i * imageRows, kWidth, (i + 1) * imageRows}));
    };
    // The top folder gets two images and each chapter three, so every run sees three folders. The
    // progress test counts three merges from this.
    chapter(root, 2);
    chapter(root / "Chapter 2", 3);
    chapter(root / "Chapter 10", 3);
}

// Maps each path under root, relative to root, to its bytes. Two snapshots are equal only when the
// same files exist with the same contents.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const std::string& rel : fftest::listTree(root)) files[rel] = fftest::readFile(root / rel);
    return files;
}

// Every entry directly in `dir`, sorted: a run leaves its result and nothing else.
std::vector<std::string> entriesOf(const fs::path& dir) {
    // directory_iterator gives no order, hence the sort. tmp shows up even when main refused to
    // start, so it belongs to the test directory, not to a run.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Returns the what() text of the exception f throws, or "(no failure)" when f returns, so an
// expected message can be checked in one comparison. Exceptions not derived from std::exception
// are not caught here.
std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

// ---- arguments ----

TEST(ParseArguments, AcceptsTheFormsOfBothCallers) {
    struct Case {
        std::vector<std::string> argv;
        int height, width;
        bool inPlace, merge, debug;
        std::vector<std::string> input;
    };
    const Case cases[] = {
        // The job driver's forms: "-y " + height as one argument, "-x" + width.
        {{"-y 1448", "-x1072", "-i", "-m", "/books/OZM-x"}, 1448, 1072, true, true, false, {"/books/OZM-x"}},
        {{"-y", "1680", "--width", "1264", "a", "b"}, 1680, 1264, false, false, false, {"a", "b"}},
        {{"--height=800", "-x=600", "-d", "c"}, 800, 600, false, false, true, {"c"}},
        {{"-y", "5", "-y", "7", "--in-place", "--merge", "--debug"}, 7, 0, true, true, true, {}},  // last
                                                                                                   // wins
        {{}, 0, 0, false, false, false, {}},
    };
    // Every accepted form leaves help false. An empty argument list parses without error, so a
    // missing height, width or input is left for main to refuse.
    for (const Case& c : cases) {
        const ParsedArguments p = parseArguments(c.argv);
        EXPECT_EQ(p.options.height, c.height);
        EXPECT_EQ(p.options.width, c.width);
        EXPECT_EQ(p.options.inPlace, c.inPlace);
        EXPECT_EQ(p.options.merge, c.merge);
        EXPECT_EQ(p.options.debug, c.debug);
        EXPECT_EQ(p.options.input, c.input);
        EXPECT_FALSE(p.help);
    }
    // The help and version flags are reported even when other arguments come with them. A plain
    // input sets neither flag.
    EXPECT_TRUE(parseArguments({"-h"}).help);
    EXPECT_TRUE(parseArguments({"-V"}).version);
    EXPECT_TRUE(parseArguments({"--version", "x"}).version);
    EXPECT_FALSE(parseArguments({"x"}).version);
    EXPECT_TRUE(parseArguments({"--help", "x"}).help);
    // A negative number is not among these: "-y -5" parses, and main refuses it later with its own
    // sentence.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"-y", "tall"}, {"-x", "1.5"}, {"--bogus"}, {"-y"}})
        EXPECT_THROW(parseArguments(bad), UsageError) << bad.front();
}

// With -h, main returns 0 and prints the usage line first and the -h entry last, even when a
// height and an input follow it.
TEST(Main, HelpAndUsageErrors) {
    for (const std::vector<std::string>& argv :
         std::vector<std::vector<std::string>>{{"-h"}, {"-h", "-y", "10", "x"}}) {
        Console console;
        EXPECT_EQ(main(argv), 0);
        const auto lines = console.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "usage: ozm-c2p [options] input [input ...]");
        EXPECT_EQ(lines.back(), "  -h, --help            Show this help message and exit");
    }
    {
        Console console;
        EXPECT_EQ(main({"-V"}), 0);
        EXPECT_EQ(console.lines(), std::vector<std::string>{std::string("ozm-c2p ") + model::kVersion});
    }
    // Usage errors leave main as exceptions and print nothing, so one console serves both calls.
    Console console;
    EXPECT_THROW(main({"--nope", "x"}), UsageError);
    EXPECT_THROW(main({"-y", "abc", "x"}), UsageError);
    EXPECT_TRUE(console.lines().empty());
    EXPECT_EQ(usage(), "usage: ozm-c2p [options] input [input ...]");

    // The help text is checked by fragments and by the order of its three sections rather than as
    // a whole.
    const std::string text = help();
    for (const char* part :
         {"\nMANDATORY:\n  input ", "\nMAIN:\n  -y, --height HEIGHT", "  -x, --width WIDTH",
          "Height of the target device screen (required)", "Width of the target device screen (required)",
          "  -i, --in-place ", "  -m, --merge ", "\nOTHER:\n  -d, --debug ", "  -V, --version ",
          "  -h, --help "})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_LT(text.find("MANDATORY:"), text.find("MAIN:"));
    EXPECT_LT(text.find("MAIN:"), text.find("OTHER:"));
}

// Whatever the command line lacks is a usage error, before any folder is looked at.
TEST(Main, RefusesMissingInputsAndSizes) {
    // Each case expects its exact sentence and no console output. A height of 0 reads as not set,
    // while a negative one gets the longer sentence that quotes the value. At the end the test
    // folder holds only a and tmp, so no output folder was made.
    TestDir dir;
    fs::create_directories(dir / "a");
    const std::string a = (dir / "a").string();
    struct Case {
        std::vector<std::string> argv;
        std::string sentence;
    };
    const Case cases[] = {
        {{}, "no input given"},
        {{"-y", "1448", "-x", "1072"}, "no input given"},
        {{a}, "Target height is not set."},
        {{"-x", "1072", a}, "Target height is not set."},
        {{"-y", "0", "-x", "1072", a}, "Target height is not set."},
        {{"-y", "-5", "-x", "1072", a},
         "Target height must be a whole number of pixels greater than 0, not -5."},
        {{"-y", "1448", a}, "Target width is not set."},
        {{"-y", "1448", "-x", "-1", a},
         "Target width must be a whole number of pixels greater than 0, not -1."},
    };
    for (const Case& c : cases) {
        Console console;
        try {
            main(c.argv);
            ADD_FAILURE() << c.sentence << ": no failure";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.sentence);
        }
        EXPECT_TRUE(console.lines().empty()) << c.sentence;
    }
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a", "tmp"}));
}

// A plain file and a missing path get the same message, with the path as given. The empty folder a
// passes this check and fails later with a UserWarning.
TEST(Main, RefusesNonFoldersNamingThem) {
    TestDir dir;
    fs::create_directories(dir / "a");
    fftest::writeFile(dir / "file.png", "x");
    Console console;
    for (const fs::path& input : {dir / "file.png", dir / "missing"})
        EXPECT_EQ(message([&] {
                      main({"-y", "100", "-x", "100", input.string()});
                  }),
                  "Provided input is not a directory: " + input.string());
    EXPECT_THROW(main({"-y", "100", "-x", "100", (dir / "a").string()}), model::UserWarning);
}

// For all four combinations of mayDelete and -i, a book holding only an empty subfolder fails with
// the same message. mayDelete alone decides whether the book is removed. Without it, the book
// keeps its empty chapter and nothing is created beside it.
TEST(Main, EmptyFolderIsDeletedOnlyWhenItIsTheJobs) {
    for (bool mayDelete : {false, true}) {
        for (bool inPlace : {false, true}) {
            TestDir dir;
            fs::create_directories(dir / "book" / "empty chapter");
            Console console;
            std::vector<std::string> argv{"-y 1448", "-x1072", "-m", (dir / "book").string()};
            if (inPlace) argv.push_back("-i");
            EXPECT_EQ(message([&] { main(argv, "", nullptr, mayDelete); }),
                      "C2P: Source directory is empty.");
            EXPECT_EQ(fs::exists(dir / "book"), !mayDelete);
            if (!mayDelete) {
                EXPECT_TRUE(fs::is_directory(dir / "book" / "empty chapter"));
                EXPECT_EQ(entriesOf(dir / "book"), std::vector<std::string>{"empty chapter"});
                EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"book", "tmp"}))
                    << "inPlace " << inPlace;
            }
        }
    }
}

// ---- whole runs ----

TEST(Main, MergesEachFolderAndCutsItIntoPages) {
    // Runs once with mayDelete false and once with it true, in place. The second argument to main
    // is put before each console line, and the "Pages written to" line appears only when mayDelete
    // is false.
    for (bool mayDelete : {false, true}) {
        TestDir dir;
        makeWebtoon(dir / "book");
        Console console;
        ASSERT_EQ(
            main({"-y 1448", "-x1072", "-i", "-m", (dir / "book").string()}, "[1/2] ", nullptr, mayDelete),
            0);
        std::vector<std::string> said{"[1/2] Merging images...", "[1/2] Splitting images..."};
        if (!mayDelete) said.push_back("[1/2] Pages written to " + (dir / "book").string());
        EXPECT_EQ(console.lines(), said);
        if (!mayDelete) {
            EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"book", "tmp"}));
        }

        // Only pages remain, named after each folder's first image, numbered from 1,
        // none taller than P; the panels of each folder come through in order.
        std::map<std::string, std::vector<std::string>> pagesByFolder;
        // Groups page files by parent folder. Pages of the top folder fall under the empty key,
        // which gives three groups.
        for (const std::string& rel : fftest::listTree(dir / "book")) {
            const fs::path p(rel);
            pagesByFolder[p.parent_path().string()].push_back(p.filename().string());
        }
        ASSERT_EQ(pagesByFolder.size(), 3u) << "mayDelete " << mayDelete;
        for (auto& [folder, pages] : pagesByFolder) {
            int lastId = 0;
            // Page i must be named img1- plus its number from 0001 in four digits. Across a
            // folder's pages, the panel id read at each row must never go down, and the last id
            // seen must be at least 3.
            for (size_t i = 0; i < pages.size(); ++i) {
                char want[32];
                std::snprintf(want, sizeof want, "img1-%04zu.png", i + 1);
                ASSERT_EQ(pages[i], want) << folder;
                const imaging::Image page = imaging::decodeFile(dir / "book" / folder / pages[i]).image;
                EXPECT_EQ(page.width, kWidth);
                EXPECT_LE(page.height, kPageHeight);
                for (int y = 0; y < page.height; ++y) {
                    const int id = webtoon::panelIdAt(page, y);
                    // Rows that read 0 are skipped and do not reset lastId.
                    if (id == 0) continue;
                    EXPECT_GE(id, lastId) << folder << "/" << pages[i] << " row " << y;
                    lastId = id;
                }
            }
            EXPECT_GE(lastId, 3) << folder;
        }
    }
}

// Without -i the user's folder is not touched: the same pages as an in-place run come
// into a new folder beside it, one more for every run.
TEST(Main, WithoutInPlaceThePagesGoIntoANewFolderBesideTheSource) {
    // .DS_Store goes in before the copy, so the in-place reference and every later new folder
    // start from the same extra entry.
    TestDir dir;
    makeWebtoon(dir / "book");
    fftest::writeFile(dir / "book" / ".DS_Store", "finder");
    fs::copy(dir / "book", dir / "inplace", fs::copy_options::recursive);
    const auto before = snapshot(dir / "book");
    Console console;
    // The in-place run on the copy is the reference: every run without -i must make a folder whose
    // snapshot equals it.
    ASSERT_EQ(main({"-y", "1448", "-x", "1072", "-m", "-i", (dir / "inplace").string()}), 0);
    const auto inPlace = snapshot(dir / "inplace");
    ASSERT_GT(inPlace.size(), 3u);

    // The folder as typed, with its trailing separator, names the new folder all the same.
    const std::vector<std::string> names{"book (pages)", "book (pages)_ozm0", "book (pages)_ozm1"};
    // The first run takes "book (pages)". Each later run finds that name used and adds _ozm0, then
    // _ozm1, while the source snapshot never changes.
    for (const std::string& name : names) {
        ASSERT_EQ(main({"-y", "1448", "-x", "1072", "-m", (dir / "book").string() + "/"}), 0);
        EXPECT_EQ(snapshot(dir / "book"), before);
        EXPECT_EQ(snapshot(dir / name), inPlace) << name;
        EXPECT_TRUE(console.has("Pages written to " + (dir / name).string())) << name;
    }
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"book", "book (pages)", "book (pages)_ozm0",
                                                               "book (pages)_ozm1", "inplace", "tmp"}));

    // Several folders, each with its own.
    fs::copy(dir / "book", dir / "two", fs::copy_options::recursive);
    // The numbering goes on from what already exists, so book's fourth output is _ozm2. two gets
    // the plain "(pages)" name because it has none yet.
    ASSERT_EQ(main({"-y", "1448", "-x", "1072", "-m", (dir / "book").string(), (dir / "two").string()}), 0);
    EXPECT_EQ(snapshot(dir / "book (pages)_ozm2"), inPlace);
    EXPECT_EQ(snapshot(dir / "two (pages)"), inPlace);
    EXPECT_EQ(snapshot(dir / "two"), before);
}

// A folder that a killed run left inside a user's folder is neither read nor removed.
TEST(Main, InPlaceLeavesTheFoldersOfAKilledRunAlone) {
    TestDir dir;
    makeWebtoon(dir / "book");
    // The leftover file is not a PNG, so a run that tried to decode it would fail. The run must
    // succeed, leave the file's bytes as they were, and still replace the book's images.
    fftest::writeFile(dir / "book" / ".ozm-c2p-work-0123456789abcdef" / "img1.png", "half a page");
    Console console;
    ASSERT_EQ(main({"-y", "1448", "-x", "1072", "-m", "-i", (dir / "book").string()}), 0);
    EXPECT_EQ(fftest::readFile(dir / "book" / ".ozm-c2p-work-0123456789abcdef" / "img1.png"), "half a page");
    EXPECT_TRUE(fs::exists(dir / "book" / "Chapter 2" / "img1-0001.png"));
    EXPECT_FALSE(fs::exists(dir / "book" / "img2.png"));
}

// A new page never takes the place of what the run did not read (here a link to a
// folder, named as a page will be): the swap is undone and says why.
TEST(Main, InPlaceSwapThatCannotFinishPutsEverythingBack) {
    TestDir dir;
    makeWebtoon(dir / "book");
    fs::create_directories(dir / "elsewhere");
    // A folder link named as the second page of Chapter 2 will be named sits where that page must
    // go, so moving the new pages in hits File exists.
    fs::create_directory_symlink(dir / "elsewhere", dir / "book" / "Chapter 2" / "img1-0002.png");
    const auto before = snapshot(dir / "book");
    Console console;
    EXPECT_EQ(message([&] {
                  main({"-y", "1448", "-x", "1072", "-m", "-i", (dir / "book").string()});
              }),
              "The pages of " + (dir / "book").string() + " could not be put in place (" +
                  (dir / "book" / "Chapter 2" / "img1-0002.png").string() +
                  ": File exists). The folder is as it was.");
    // The undo must restore everything, the link included, and leave no working folder among the
    // book's entries.
    EXPECT_EQ(snapshot(dir / "book"), before);
    EXPECT_TRUE(fs::is_symlink(dir / "book" / "Chapter 2" / "img1-0002.png"));
    EXPECT_EQ(entriesOf(dir / "book"),
              (std::vector<std::string>{"Chapter 10", "Chapter 2", "img1.png", "img2.png"}));
}

// Each spoiled book is run without and with -i. The failure must be a TracedError whose message
// starts with the given cause. Both message and trace must name files under the user's book and
// never the run's .ozm-c2p- working copy.
TEST(Main, FailureLeavesAUsersFolderExactlyAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        std::function<void(const fs::path&)> spoil;
        std::string cause;
    };
    const Case cases[] = {
        {"a text file in a merged chapter",
         {"-m"},
         [](const fs::path& book) { fftest::writeFile(book / "Chapter 10" / "notes.txt", "hi"); },
         "One of workers crashed. Cause: Cannot open "},
        {"an unreadable strip among good ones",
         {},
         [](const fs::path& book) { fftest::writeFile(book / "Chapter 2" / "img9.png", "\x89PNG broken"); },
         "One of workers crashed. Cause: Cannot open "},
        {"a merged strip over 524288 rows",
         {"-m"},
         [](const fs::path& book) {
             // Two 8 x 300000 images merge into one strip over 524288 rows.
             fs::create_directories(book / "Long");
             const std::string thin =
                 imaging::encodePng(imaging::Image(8, 300000, imaging::Mode::L, 9), {.optimize = false});
             fftest::writeFile(book / "Long" / "a.png", thin);
             fftest::writeFile(book / "Long" / "b.png", thin);
         },
         "One of workers crashed. Cause: Image too tall at 600000 pixels. 8 pixels wide."},
    };
    for (const Case& c : cases) {
        for (bool inPlace : {false, true}) {
            TestDir dir;
            const fs::path book = dir / "book";
            makeWebtoon(book);
            fftest::writeFile(book / ".DS_Store", "finder");
            c.spoil(book);
            const auto before = snapshot(book);

            std::vector<std::string> argv{"-y", "1448", "-x", "1072"};
            argv.insert(argv.end(), c.flags.begin(), c.flags.end());
            if (inPlace) argv.push_back("-i");
            argv.push_back(book.string());
            Console console;
            try {
                main(argv);
                ADD_FAILURE() << c.name << ": no failure";
            } catch (const model::TracedError& e) {
                // rfind from position 0 can only match at the start, so this checks that the
                // message begins with the cause. The file name follows it.
                EXPECT_EQ(std::string(e.what()).rfind(c.cause, 0), 0u) << c.name << ": " << e.what();
                // The message and the trace name the user's file, not the run's copy of it.
                EXPECT_NE(e.trace().find("file: " + book.string() + "/"), std::string::npos) << e.trace();
                EXPECT_EQ(std::string(e.what()).find(".ozm-c2p-"), std::string::npos) << e.what();
                EXPECT_EQ(e.trace().find(".ozm-c2p-"), std::string::npos) << e.trace();
                EXPECT_FALSE(e.trace().empty());
            }
            // After the failure the book matches its snapshot byte for byte, and nothing new sits
            // beside it.
            EXPECT_EQ(snapshot(book), before) << c.name;
            EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"book", "tmp"})) << c.name;
            if (inPlace) continue;

            // The same failure on a job's work folder deletes the folder.
            EXPECT_THROW(main(argv, "", nullptr, true), model::TracedError) << c.name;
            EXPECT_FALSE(fs::exists(book)) << c.name;
        }
    }
}

TEST(Main, ReportsProgressToTheSink) {
    TestDir dir;
    makeWebtoon(dir / "book");
    RecordingSink sink;
    Console console;
    // The sink gets "Combining images" where the console says "Merging images...", and the prefix
    // comes only on the phase headers. No "Pages written to" command reaches the sink.
    ASSERT_EQ(main({"-y 1448", "-x1072", "-i", "-m", (dir / "book").string()}, "[2/3] ", &sink, true), 0);
    // Three folders to merge, then three strips to split (the count is one more).
    const std::vector<std::string> want{"[2/3] Combining images",
                                        "3",
                                        "tick",
                                        "tick",
                                        "tick",
                                        "[2/3] Splitting images",
                                        "4",
                                        "tick",
                                        "tick",
                                        "tick",
                                        "tick"};
    EXPECT_EQ(sink.commands, want);
}

// A task that failed ends the run: it advances no progress.
TEST(Main, AFailedTaskAdvancesNoProgress) {
    TestDir dir;
    // A single broken PNG without -m means there is no merge phase.
    fftest::writeFile(dir / "book" / "img1.png", "\x89PNG broken");
    RecordingSink sink;
    Console console;
    EXPECT_THROW(main({"-y 1448", "-x1072", (dir / "book").string()}, "", &sink), model::TracedError);
    // One tick arrives against a count of 2, and nothing follows it.
    EXPECT_EQ(sink.commands, (std::vector<std::string>{"Splitting images", "2", "tick"}));
}

TEST(Main, StopsWhenTheUserAsks) {
    // The user's folder, in place or not, comes through a stop whole; a job's folder goes.
    struct Case {
        bool mayDelete;
        bool inPlace;
        bool byToken;  // the stop token rather than the sink's flag
    };
    const Case cases[] = {{false, false, false}, {false, true, false}, {true, true, false},
                          {false, false, true},  {false, true, true},  {true, true, true}};
    // Each case stops the run either through the sink, which goes dead after the first tick, or
    // through a token already stopped before main starts. Either way main must throw "Conversion
    // interrupted.".
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mayDelete " << c.mayDelete << ", in place " << c.inPlace << ", token " << c.byToken);
        TestDir dir;
        makeWebtoon(dir / "book");
        const auto before = snapshot(dir / "book");
        std::stop_source source;
        RecordingSink sink;
        sink.stopAfterTicks = 1;
        if (c.byToken) {
            // -1 keeps the sink alive, so only the token stops this run.
            sink.stopAfterTicks = -1;
            source.request_stop();
        }
        Console console;
        std::vector<std::string> argv{"-y 1448", "-x1072", "-m", (dir / "book").string()};
        if (c.inPlace) argv.push_back("-i");
        EXPECT_EQ(message([&] { main(argv, "", &sink, c.mayDelete, source.get_token()); }),
                  "Conversion interrupted.");
        // A job's folder is removed after the stop. A user's folder, in place or not, must match
        // its snapshot, with nothing new beside it.
        if (c.mayDelete) {
            EXPECT_FALSE(fs::exists(dir / "book"));
        } else {
            EXPECT_EQ(snapshot(dir / "book"), before);
            EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"book", "tmp"}));
        }
    }
}

TEST(Main, LaterInputsFailWithoutUndoingEarlierOnes) {
    TestDir dir;
    makeWebtoon(dir / "one");
    Console console;
    EXPECT_EQ(
        message([&] {
            // The first input is finished before the second, missing one fails, and its pages in
            // "one (pages)" stay, all named after img1.
            main({"-y", "1448", "-x", "1072", "-m", (dir / "one").string(), (dir / "nothing").string()});
        }),
        "Provided input is not a directory: " + (dir / "nothing").string());
    const auto pages = fftest::listTree(dir / "one (pages)");
    EXPECT_FALSE(pages.empty());
    for (const std::string& rel : pages) EXPECT_NE(rel.find("img1-0"), std::string::npos) << rel;
}

}  // namespace
}  // namespace panels
