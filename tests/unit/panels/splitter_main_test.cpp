#include "panels/panel_splitter.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "imaging/codec.h"
#include "imaging/ops.h"
#include "model/console.h"
#include "model/errors.h"
#include "model/progress_sink.h"
#include "support/console_capture.h"
#include "support/test_env.h"
#include "tools/fixtures/webtoon_strips.h"

namespace panels {
namespace {

using fftest::TestDir;
namespace webtoon = fftest::webtoon;

using Console = fftest::ConsoleCapture;

struct RecordingSink : model::ProgressSink {
    std::vector<std::string> commands;
    bool alive = true;
    int stopAfterTicks = -1;  // conversionAlive turns false after this many ticks
    void progressBarTick(const std::string& command) override {
        commands.push_back(command);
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
void makeWebtoon(const fs::path& root, int imageRows = 1600) {
    auto chapter = [&](const fs::path& folder, int images) {
        const imaging::Image strip = webtoon::cyclingStrip(kWidth, images * imageRows);
        for (int i = 0; i < images; ++i)
            writePng(folder / ("img" + std::to_string(i + 1) + ".png"),
                     imaging::crop(strip, {0, i * imageRows, kWidth, (i + 1) * imageRows}));
    };
    chapter(root, 2);
    chapter(root / "Chapter 2", 3);
    chapter(root / "Chapter 10", 3);
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const std::string& rel : fftest::listTree(root)) files[rel] = fftest::readFile(root / rel);
    return files;
}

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
    EXPECT_TRUE(parseArguments({"-h"}).help);
    EXPECT_TRUE(parseArguments({"--help", "x"}).help);
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"-y", "tall"}, {"-x", "1.5"}, {"--bogus"}, {"-y"}})
        EXPECT_THROW(parseArguments(bad), UsageError) << bad.front();
}

TEST(Main, HelpAndUsageErrors) {
    struct Case {
        std::vector<std::string> argv;
        int status;
    };
    const Case cases[] = {
        {{}, 1},              // nothing at all: help, 1
        {{"-y", "1448"}, 1},  // options but no input: help, 1
        {{"-h"}, 0},
        {{"-h", "-y", "10", "x"}, 0},
    };
    for (const Case& c : cases) {
        Console console;
        EXPECT_EQ(main(c.argv), c.status);
        const auto lines = console.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "usage: ozm-c2p [options] [input]");
        EXPECT_EQ(lines.back(), "  -h, --help            Show this help message and exit");
    }
    Console console;
    EXPECT_THROW(main({"--nope", "x"}), UsageError);
    EXPECT_THROW(main({"-y", "abc", "x"}), UsageError);
    EXPECT_TRUE(console.lines().empty());
    EXPECT_EQ(usage(), "usage: ozm-c2p [options] [input]");

    const std::string text = help();
    for (const char* part :
         {"\nMANDATORY:\n  input ", "\nMAIN:\n  -y, --height HEIGHT", "  -x, --width WIDTH",
          "  -i, --in-place ", "  -m, --merge ", "\nOTHER:\n  -d, --debug ", "  -h, --help "})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_LT(text.find("MANDATORY:"), text.find("MAIN:"));
    EXPECT_LT(text.find("MAIN:"), text.find("OTHER:"));
}

TEST(Main, RefusesMissingHeightAndNonFolders) {
    TestDir dir;
    fs::create_directories(dir / "a");
    fftest::writeFile(dir / "file.png", "x");
    Console console;
    EXPECT_EQ(message([&] { main({(dir / "a").string()}); }), "Target height is not set.");
    EXPECT_EQ(message([&] { main({"-y", "-5", (dir / "a").string()}); }), "Target height is not set.");
    EXPECT_EQ(message([&] {
                  main({"-y", "100", (dir / "file.png").string()});
              }),
              "Provided input is not a directory.");
    EXPECT_EQ(message([&] {
                  main({"-y", "100", (dir / "missing").string()});
              }),
              "Provided input is not a directory.");
    EXPECT_THROW(main({"-y", "100", (dir / "a").string()}), model::UserWarning);
}

TEST(Main, EmptyFolderIsDeletedOnlyWhenItIsTheJobs) {
    for (bool mayDelete : {false, true}) {
        TestDir dir;
        fs::create_directories(dir / "book" / "empty chapter");
        Console console;
        EXPECT_EQ(message([&] {
                      main({"-y 1448", "-x1072", "-m", (dir / "book").string()}, "", nullptr, mayDelete);
                  }),
                  "C2P: Source directory is empty.");
        EXPECT_EQ(fs::exists(dir / "book"), !mayDelete);
    }
}

// ---- whole runs ----

TEST(Main, MergesEachFolderAndCutsItIntoPages) {
    for (bool mayDelete : {false, true}) {
        TestDir dir;
        makeWebtoon(dir / "book");
        Console console;
        ASSERT_EQ(
            main({"-y 1448", "-x1072", "-i", "-m", (dir / "book").string()}, "[1/2] ", nullptr, mayDelete),
            0);
        EXPECT_EQ(console.lines(),
                  (std::vector<std::string>{"[1/2] Merging images...", "[1/2] Splitting images..."}));

        // Only pages remain, named after each folder's first image, numbered from 1,
        // none taller than P; the panels of each folder come through in order.
        std::map<std::string, std::vector<std::string>> pagesByFolder;
        for (const std::string& rel : fftest::listTree(dir / "book")) {
            const fs::path p(rel);
            pagesByFolder[p.parent_path().string()].push_back(p.filename().string());
        }
        ASSERT_EQ(pagesByFolder.size(), 3u) << "mayDelete " << mayDelete;
        for (auto& [folder, pages] : pagesByFolder) {
            int lastId = 0;
            for (size_t i = 0; i < pages.size(); ++i) {
                char want[32];
                std::snprintf(want, sizeof want, "img1-%04zu.png", i + 1);
                ASSERT_EQ(pages[i], want) << folder;
                const imaging::Image page = imaging::decodeFile(dir / "book" / folder / pages[i]).image;
                EXPECT_EQ(page.width, kWidth);
                EXPECT_LE(page.height, kPageHeight);
                for (int y = 0; y < page.height; ++y) {
                    const int id = webtoon::panelIdAt(page, y);
                    if (id == 0) continue;
                    EXPECT_GE(id, lastId) << folder << "/" << pages[i] << " row " << y;
                    lastId = id;
                }
            }
            EXPECT_GE(lastId, 3) << folder;
        }
    }
}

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
        TestDir dir;
        const fs::path book = dir / "book";
        makeWebtoon(book);
        fftest::writeFile(book / ".DS_Store", "finder");
        c.spoil(book);
        const auto before = snapshot(book);

        std::vector<std::string> argv{"-y", "1448", "-x", "1072"};
        argv.insert(argv.end(), c.flags.begin(), c.flags.end());
        argv.push_back(book.string());
        Console console;
        try {
            main(argv);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const model::TracedError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.cause, 0), 0u) << c.name << ": " << e.what();
            EXPECT_FALSE(e.trace().empty());
        }
        EXPECT_EQ(snapshot(book), before) << c.name;

        // The same failure on a job's work folder deletes the folder.
        EXPECT_THROW(main(argv, "", nullptr, true), model::TracedError) << c.name;
        EXPECT_FALSE(fs::exists(book)) << c.name;
    }
}

TEST(Main, ReportsProgressToTheSink) {
    TestDir dir;
    makeWebtoon(dir / "book");
    RecordingSink sink;
    Console console;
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
    fftest::writeFile(dir / "book" / "img1.png", "\x89PNG broken");
    RecordingSink sink;
    Console console;
    EXPECT_THROW(main({"-y 1448", "-x1072", (dir / "book").string()}, "", &sink), model::TracedError);
    EXPECT_EQ(sink.commands, (std::vector<std::string>{"Splitting images", "2", "tick"}));
}

TEST(Main, StopsWhenTheUserAsks) {
    for (bool mayDelete : {false, true}) {
        TestDir dir;
        makeWebtoon(dir / "book");
        const auto before = snapshot(dir / "book");
        RecordingSink sink;
        sink.stopAfterTicks = 1;
        Console console;
        EXPECT_EQ(message([&] {
                      main({"-y 1448", "-x1072", "-m", (dir / "book").string()}, "", &sink, mayDelete);
                  }),
                  "Conversion interrupted.");
        if (mayDelete) {
            EXPECT_FALSE(fs::exists(dir / "book"));
        } else {
            EXPECT_EQ(snapshot(dir / "book"), before);
        }
    }
}

TEST(Main, LaterInputsFailWithoutUndoingEarlierOnes) {
    TestDir dir;
    makeWebtoon(dir / "one");
    Console console;
    EXPECT_EQ(
        message([&] {
            main({"-y", "1448", "-x", "1072", "-m", (dir / "one").string(), (dir / "nothing").string()});
        }),
        "Provided input is not a directory.");
    for (const std::string& rel : fftest::listTree(dir / "one"))
        EXPECT_NE(rel.find("img1-0"), std::string::npos) << rel;
}

}  // namespace
}  // namespace panels
