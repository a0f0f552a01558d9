// ozm-c2e --library end to end: the mirrored layout, books skipped while up to date and
// made again when they or the options change, a broken source among good ones, a stop
// and the run that resumes it, two shards of GNU parallel writing into one folder, and
// the JSON progress lines checked against their published schema.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/subprocess.h"
#include "support/library_fixtures.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"
#include "tools/kindlegen/standin.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Holds one run of ozm-c2e as c2e returns it; events is filled only when the arguments include
// --progress-json, and stays empty otherwise.
struct Outcome {
    int status = 0;
    std::string out;  // standard output alone
    std::string err;
    // A line that does not parse is reported as a failed expectation and left out, so events can
    // be shorter than the number of lines.
    std::vector<json> events;  // standard output's lines, each parsed

    // Gathers the "source" of each event with that name, in the order the run printed them; tests
    // that compare without sorted() therefore rely on that order. An empty vector means no such
    // event.
    std::vector<std::string> sources(const std::string& event) const {
        std::vector<std::string> found;
        for (const json& e : events)
            if (e["event"] == event) found.push_back(e["source"]);
        return found;
    }
    // Returns the first summary event, or a null json when the run printed none, so callers that
    // read its keys assume a summary was printed.
    json summary() const {
        for (const json& e : events)
            if (e["event"] == "summary") return e;
        return nullptr;
    }
};

// Every line of `lines` follows docs/progress-events.schema.json (python3-jsonschema, the
// reference implementation).
void expectValidEvents(const fs::path& folder, const std::string& lines) {
    // Each call overwrites events.jsonl in the given folder, because the validator reads the lines
    // from a file rather than from its input.
    const fs::path file = folder / "events.jsonl";
    fftest::writeFile(file, lines);
    // FF_SOURCE_DIR gives the source tree, so the schema read is the one kept beside the code, not
    // a copy.
    const fs::path schema = fs::path(FF_SOURCE_DIR) / "docs" / "progress-events.schema.json";
    // check_schema first tests the schema itself against Draft 7, so a broken schema fails here
    // instead of letting every line pass; then each line is validated, and sys.exit with a string
    // ends at the first bad line, printing its 1-based number, the reason and the line.
    const auto r = fftest::run(
        {"python3", "-c",
         "import json, sys, jsonschema\n"
         "schema = json.load(open(sys.argv[1]))\n"
         "jsonschema.Draft7Validator.check_schema(schema)\n"
         "validator = jsonschema.Draft7Validator(schema)\n"
         "for n, line in enumerate(open(sys.argv[2]), 1):\n"
         "    try:\n"
         "        validator.validate(json.loads(line))\n"
         "    except Exception as e:\n"
         "        sys.exit('line %d: %s\\n%s' % (n, e, line))\n",
         schema.string(), file.string()});
    // Only the first line that breaks the schema is named, since the script stops there.
    EXPECT_EQ(r.status, 0) << "the events do not follow docs/progress-events.schema.json:\n" << r.out;
}

// Runs ozm-c2e with standard output and standard error apart; with --progress-json every
// line of standard output must be an event.
Outcome c2e(const fftest::TestDir& dir, std::vector<std::string> args) {
    // The program path goes first, so args holds only the options and inputs a caller passes.
    args.insert(args.begin(), FF_C2E);
    platform::SubprocessSettings settings;
    settings.cwd = dir.path();
    const auto r = platform::subprocess_run(args, settings);
    Outcome run{r.status, r.out, r.err, {}};
    // Matches the whole argument "--progress-json"; without it, standard output is plain text and
    // is neither parsed nor checked.
    if (std::find(args.begin(), args.end(), "--progress-json") == args.end()) return run;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // With exceptions off, a line that is not JSON comes back discarded instead of throwing,
        // so it fails one expectation with the line shown and the test goes on.
        const json event = json::parse(line, nullptr, false);
        EXPECT_FALSE(event.is_discarded()) << "not a JSON line on standard output: " << line;
        if (!event.is_discarded()) run.events.push_back(event);
    }
    // Output is validated only when there is some, e.g. not for a usage error that writes only to
    // standard error; the check writes events.jsonl into the test folder.
    if (!r.out.empty()) expectValidEvents(dir.path(), r.out);
    return run;
}

// The book files below the output folder, its state folder left out.
std::vector<std::string> books(const fs::path& out) {
    // listTree gives paths relative to the folder; anything under ".folioforge/" is state, not a
    // book, and is dropped.
    std::vector<std::string> found;
    for (const auto& f : fftest::listTree(out))
        if (!f.starts_with(".folioforge/")) found.push_back(f);
    return found;
}

// Names directly inside out/.folioforge/<folder>, not recursive; the error_code overload turns a
// missing folder into an empty list instead of an exception, so "no work folder" and "an empty
// work folder" both compare equal to {}. Directory order is unspecified, so callers compare sizes
// or emptiness.
std::vector<std::string> stateFiles(const fs::path& out, const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out / ".folioforge" / folder, ec)) found.push_back(e.path().filename().string());
    return found;
}

// Takes its argument by value and returns the sorted copy, so callers can compare event lists
// whose order does not matter.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A CBZ of the given pages, its folder made first.
void cbz(const fs::path& file, std::vector<int> pages) {
    fs::create_directories(file.parent_path());
    std::vector<std::pair<std::string, std::string>> members;
    for (int p : pages) members.emplace_back("p" + std::to_string(p) + ".jpg", fftest::sourcePageJpeg(p));
    fftest::writeZip(file, members);
}

// Every library test that does not build its own command uses these; CBZ output needs no
// KindleGen.
const std::vector<std::string> kLibraryArgs = {"--library", "--progress-json", "-p", "KPW5", "-f", "CBZ"};

// Extra options go before -o and the library, so they are read as options; e.g. extra {"--shard",
// "0/2"} gives --library --progress-json -p KPW5 -f CBZ --shard 0/2 -o <dir>/out <dir>/Lib.
std::vector<std::string> libraryArgs(const fftest::TestDir& dir, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = kLibraryArgs;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-o", (dir / "out").string(), (dir / "Lib").string()});
    return args;
}

// Five places from writeLibrary plus Top.cbz make six books; notes.txt is not a book and the book
// under .hidden is left out, so neither appears below.
TEST(Library, MirrorsTheLibraryInTheOutputFolder) {
    fftest::TestDir dir;
    const auto places = fftest::writeLibrary(dir / "Lib", 5);
    cbz(dir / "Lib" / "Top.cbz", {90});
    fftest::writeFile(dir / "Lib" / "notes.txt", "not a book");
    cbz(dir / "Lib" / ".hidden" / "Hidden.cbz", {91});

    const Outcome r = c2e(dir, libraryArgs(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected list is in sorted order, which puts "Series 01/..." before "Top.cbz"; Vol 05
    // comes from a folder of pages, not a CBZ.
    EXPECT_EQ(books(dir / "out"), (std::vector<std::string>{"Series 01/Vol 01.cbz", "Series 01/Vol 02.cbz",
                                                            "Series 01/Vol 03.cbz", "Series 01/Vol 04.cbz",
                                                            "Series 01/Vol 05.cbz", "Top.cbz"}));
    // The folder of pages keeps its chapter folder's pages.
    const auto members = fftest::zipMembers(dir / "out" / "Series 01" / "Vol 05.cbz");
    // Only the .jpg members are counted, since the archive may hold other members beside the
    // pages.
    EXPECT_EQ(std::count_if(members.begin(), members.end(), [](const std::string& m) { return m.ends_with(".jpg"); }), 2)
        << members.size();
    // One record per book, six in all; after a finished run the work folder is empty or absent.
    EXPECT_EQ(stateFiles(dir / "out", "books").size(), 6u);
    EXPECT_EQ(stateFiles(dir / "out", "work"), std::vector<std::string>{});
    // writeLibrary returns the source paths relative to the library, the same form the events
    // report; Top.cbz is added so all six are expected.
    std::vector<std::string> expected = places;
    expected.insert(expected.begin(), "Top.cbz");
    EXPECT_EQ(sorted(r.sources("book-done")), sorted(expected));
    // The JSON summary's done count matches the six books made.
    EXPECT_EQ(r.summary()["done"], 6);
    // A record is the book's receipt behind what the check reads.
    for (const auto& name : stateFiles(dir / "out", "books")) {
        // Each record is JSON whose receipt lists the job as a success and whose outputs names
        // exactly one file.
        const json record = json::parse(fftest::readFile(dir / "out" / ".folioforge" / "books" / name));
        EXPECT_EQ(record["receipt"]["jobs"][0]["status"], "success") << name;
        EXPECT_EQ(record["outputs"].size(), 1u) << name;
    }
    // The banner and the console lines are on standard error only.
    EXPECT_NE(r.err.find("Folioforge engine v"), std::string::npos);
    // The human summary goes to standard error, leaving standard output to the JSON lines.
    EXPECT_NE(r.err.find("6 books: 6 made, 0 up to date, 0 failed."), std::string::npos) << r.err;
}

// One library changed step by step; each step lists the books it must make again, and
// every other book is skipped without its file being written again.
TEST(Library, MakesAgainOnlyWhatChanged) {
    fftest::TestDir dir;
    const fs::path lib = dir / "Lib", out = dir / "out";
    const auto places = fftest::writeLibrary(lib, 5);
    ASSERT_EQ(c2e(dir, libraryArgs(dir)).status, 0);
    // An hour before now, used to touch a source's time without changing its bytes.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);

    // A change to make before the run, extra options for that run, and the sources expected to be
    // made again.
    struct Step {
        const char* label;
        std::function<void()> change;
        std::vector<std::string> extra;
        std::vector<std::string> made;
    };
    // Steps run in order on one library, each on top of the last: New.cbz exists from "a new book"
    // on, so the option change remakes six books, and the repeated option remakes none.
    const std::vector<Step> steps = {
        {"nothing changed", [] {}, {}, {}},
        {"a source touched, its content the same",
         [&] { fs::last_write_time(lib / "Series 01" / "Vol 01.cbz", past); }, {}, {}},
        {"a source rewritten",
         [&] { cbz(lib / "Series 01" / "Vol 02.cbz", {77}); },
         {}, {"Series 01/Vol 02.cbz"}},
        {"a page added to a folder book",
         [&] { fftest::writeFile(lib / "Series 01" / "Vol 05" / "Chapter 2" / "p9.jpg", fftest::sourcePageJpeg(78)); },
         {}, {"Series 01/Vol 05"}},
        {"a spreads file added",
         [&] { fftest::writeFile(lib / "Series 01" / "Vol 03.cbz.json", R"({"spreads": [0]})"); },
         {}, {"Series 01/Vol 03.cbz"}},
        {"a book's file deleted from the output", [&] { fs::remove(out / "Series 01" / "Vol 04.cbz"); }, {},
         {"Series 01/Vol 04.cbz"}},
        {"a new book", [&] { cbz(lib / "Series 02" / "New.cbz", {79}); },
         {}, {"Series 02/New.cbz"}},
        {"only where and how the run reports changed", [] {}, {"--no-progress", "--shard", "0/1"}, {}},
        {"an option changed", [] {}, {"--jpeg-quality", "70"},
         {"Series 01/Vol 01.cbz", "Series 01/Vol 02.cbz", "Series 01/Vol 03.cbz", "Series 01/Vol 04.cbz",
          "Series 01/Vol 05", "Series 02/New.cbz"}},
        {"the same option again", [] {}, {"--jpeg-quality", "70"}, {}},
    };
    // Each step's expectations are traced with its label, so a failure names the step.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.change();
        std::map<std::string, fs::file_time_type> written;
        // Times of every book before the run, to show later which ones were written again.
        for (const auto& f : books(out)) written[f] = fs::last_write_time(out / f);
        const Outcome r = c2e(dir, libraryArgs(dir, step.extra));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sorted(r.sources("book-done")), sorted(step.made));
        EXPECT_EQ(r.sources("book-start").size(), step.made.size());
        // Skipped is books minus made; e.g. the option change makes 6 of 6, so 0 are skipped,
        // while "nothing changed" skips all 5.
        EXPECT_EQ(r.summary()["skipped"], r.summary()["books"].get<int>() - static_cast<int>(step.made.size()));
        for (const auto& entry : written) {
            const std::string& file = entry.first;
            const fs::file_time_type& time = entry.second;
            // A source maps to its output by prefix: "Series 01/Vol 02.cbz" loses ".cbz" and
            // matches "Series 01/Vol 02.cbz" in the output; a folder source like "Series 01/Vol
            // 05" is used whole.
            const bool remade = std::any_of(step.made.begin(), step.made.end(), [&](const std::string& m) {
                return file.starts_with(m.ends_with(".cbz") ? m.substr(0, m.size() - 4) : m);
            });
            if (!remade) {
                EXPECT_EQ(fs::last_write_time(out / file), time) << file << " was written again";
            }
        }
        // A book made again replaces its own file: no second copy beside it.
        for (const auto& f : books(out)) EXPECT_EQ(f.find("_ozm"), std::string::npos) << f;
        // No work files are left behind after any step.
        EXPECT_EQ(stateFiles(out, "work"), std::vector<std::string>{});
    }
    EXPECT_NE(fftest::readFile(out / "Series 01" / "Vol 02.cbz"), "");
}

// A file in the output folder that is not a book's own is never replaced: the book takes
// another name beside it, and keeps that name when it is made again.
TEST(Library, AFileInTheWayIsNeverReplaced) {
    // The user's file sits where the book would go before the first run.
    fftest::TestDir dir;
    cbz(dir / "Lib" / "A.cbz", {1});
    fftest::writeFile(dir / "out" / "A.cbz", "the user's own file");
    // Three runs: the first, one with nothing changed, and one after the source is rewritten with
    // two pages.
    for (const char* step : {"first run", "unchanged", "source changed"}) {
        SCOPED_TRACE(step);
        if (std::string(step) == "source changed") cbz(dir / "Lib" / "A.cbz", {2, 3});
        const Outcome r = c2e(dir, libraryArgs(dir));
        ASSERT_EQ(r.status, 0) << r.err;
        // Both names after every run: the book keeps A_ozm0.cbz rather than taking a new name.
        EXPECT_EQ(books(dir / "out"), (std::vector<std::string>{"A.cbz", "A_ozm0.cbz"}));
        EXPECT_EQ(fftest::readFile(dir / "out" / "A.cbz"), "the user's own file");
        // The unchanged run reports A.cbz as skipped; the other two report it as made.
        EXPECT_EQ(r.sources(std::string(step) == "unchanged" ? "book-skipped" : "book-done"),
                  std::vector<std::string>{"A.cbz"});
    }
    // Two pages inside proves the last run wrote the rewritten source into the same file.
    const auto members = fftest::zipMembers(dir / "out" / "A_ozm0.cbz");
    EXPECT_EQ(std::count_if(members.begin(), members.end(), [](const std::string& m) { return m.ends_with(".jpg"); }), 2)
        << "the book made again replaced its own earlier file";
}

// B.cbz is not an archive and C is a folder of pages; the expected failures are B.cbz and d.zip,
// and the three good books are A, C and D.
TEST(Library, ABrokenSourceFailsAloneWithASentence) {
    fftest::TestDir dir;
    cbz(dir / "Lib" / "A.cbz", {1});
    fftest::writeFile(dir / "Lib" / "B.cbz", "These are notes, not an archive.\n");
    fftest::writeSourcePages(dir / "Lib" / "C", 2);
    // Two sources whose books would take one name: the second in natural order is refused.
    cbz(dir / "Lib" / "D.cbz", {2});
    fftest::writeFile(dir / "Lib" / "d.zip", "never read");
    // Snapshot of the library, to show both runs leave it untouched.
    const auto before = fftest::listTree(dir / "Lib");

    // The second run skips the three good books but still fails the two others, so the status
    // stays 1.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        const Outcome r = c2e(dir, libraryArgs(dir));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(books(dir / "out"), (std::vector<std::string>{"A.cbz", "C.cbz", "D.cbz"}));
        EXPECT_EQ(stateFiles(dir / "out", "books").size(), 3u);
        EXPECT_EQ(sorted(r.sources("book-failed")), (std::vector<std::string>{"B.cbz", "d.zip"}));
        for (const json& e : r.events) {
            if (e["event"] != "book-failed") continue;
            const std::string message = e["message"];
            // Each failure's message is a whole sentence ending with a period.
            EXPECT_EQ(message.back(), '.') << message;
            // The console names the source with its sentence.
            EXPECT_NE(r.err.find(e["source"].get<std::string>() + ": " + message), std::string::npos) << r.err;
        }
        // Both runs report the same two failures.
        EXPECT_EQ(r.summary()["failed"], 2);
        // The three good books are made on the first run and skipped on the second.
        EXPECT_EQ(r.summary()[run == 0 ? "done" : "skipped"], 3);
        EXPECT_EQ(fftest::listTree(dir / "Lib"), before) << "the library is read only";
    }
}

// A stop (SIGTERM) during the second of three books: the first stays with its record,
// the second leaves nothing, the third is not begun; the next run makes the other two.
TEST(Library, StopLeavesFinishedBooksAndTheNextRunResumes) {
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    kg.set("FF_KINDLEGEN_DELAY_MATCH", "Vol 02");
    kg.set("FF_KINDLEGEN_DELAY", "60");
    kg.set("FF_KINDLEGEN_CALLS", (dir / "calls.log").string());
    fftest::writeLibrary(dir / "Lib", 3);
    const fs::path out = dir / "out";
    // MOBI output, so each book goes through KindleGen.
    std::vector<std::string> args = {FF_C2E, "--library", "--progress-json", "-p", "KPW5", "-f", "MOBI",
                                     "-o", out.string(), (dir / "Lib").string()};
    const fs::path pidFile = dir / "c2e.pid", events = dir / "stopped.jsonl";
    // In sh -c, $0 is the first argument after the script (the program) and "$@" the rest; the
    // program runs in the background with standard output to the events file, its pid is saved so
    // the signal reaches ozm-c2e and not the shell, and wait $! makes the shell end with the
    // program's status.
    std::vector<std::string> command = {"sh", "-c",
                                        "\"$0\" \"$@\" > '" + events.string() + "' & echo $! > '" +
                                            pidFile.string() + "'; wait $!"};
    command.insert(command.end(), args.begin(), args.end());
    // Run on another thread, so this one can poll the log while the run blocks.
    auto job = std::async(std::launch::async, [&] { return fftest::run(command, dir.path()); });
    const auto end = Clock::now() + std::chrono::seconds(120);
    bool converting = false;
    while (!converting && Clock::now() < end) {
        // Polls every 20 ms, for at most 120 seconds, until the log shows the second book reached
        // KindleGen.
        converting = fs::exists(dir / "calls.log") && fftest::readFile(dir / "calls.log").find("Vol 02") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(converting) << "the second book never reached KindleGen";
    ::kill(std::stoi(fftest::readFile(pidFile)), SIGTERM);
    // Waits for the stopped run to end.
    const auto stopped = job.get();
    EXPECT_EQ(stopped.status, 1) << stopped.out;
    expectValidEvents(dir.path(), fftest::readFile(events));
    // rfind finds the last line that begins with "{\"event\"", which is taken as the summary.
    const json summary = json::parse(fftest::readFile(events).substr(fftest::readFile(events).rfind("{\"event\"")));
    EXPECT_EQ(summary["event"], "summary");
    // One book made, the stopped one failed, the third unfinished, and the run marked as
    // interrupted.
    EXPECT_EQ(summary["done"], 1);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(summary["unfinished"], 1);
    EXPECT_EQ(summary["interrupted"], true);
    EXPECT_EQ(books(out), std::vector<std::string>{"Series 01/Vol 01.mobi"});
    EXPECT_EQ(stateFiles(out, "books").size(), 1u);
    EXPECT_EQ(stateFiles(out, "work"), std::vector<std::string>{});
    // No ".part-" files are left anywhere in the output.
    for (const auto& f : fftest::listTree(out)) EXPECT_EQ(f.find(".part-"), std::string::npos) << f;
    // Nothing starting with "OZM-" is left in the temporary folder.
    for (const auto& e : fs::directory_iterator(dir.tmp()))
        EXPECT_FALSE(e.path().filename().string().starts_with("OZM-")) << e.path();

    // The delay is cleared for the resumed run.
    kg.set("FF_KINDLEGEN_DELAY", std::nullopt);
    const Outcome resumed = c2e(dir, {"--library", "--progress-json", "-p", "KPW5", "-f", "MOBI", "-o", out.string(),
                                  (dir / "Lib").string()});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    // Only the finished book is skipped; the other two are made in library order, compared without
    // sorting.
    EXPECT_EQ(resumed.sources("book-skipped"), std::vector<std::string>{"Series 01/Vol 01.cbz"});
    EXPECT_EQ(resumed.sources("book-done"), (std::vector<std::string>{"Series 01/Vol 02.cbz", "Series 01/Vol 03.cbz"}));
    EXPECT_EQ(books(out), (std::vector<std::string>{"Series 01/Vol 01.mobi", "Series 01/Vol 02.mobi",
                                                    "Series 01/Vol 03.mobi"}));
}

// The README's GNU parallel form, two shards at once into one output folder: each book is
// made exactly once, by the shard its place hashes to.
TEST(Library, TwoShardsOfGnuParallelWriteEveryBookOnceIntoOneFolder) {
    fftest::TestDir dir;
    const auto places = fftest::writeLibrary(dir / "Lib", 6);
    // --will-cite keeps parallel from printing its citation notice; {} is replaced by each value
    // after :::, so two ozm-c2e processes run with --shard 0/2 and --shard 1/2.
    std::vector<std::string> command = {"parallel", "--will-cite", FF_C2E};
    for (const auto& a : libraryArgs(dir, {"--shard", "{}/2"})) command.push_back(a);
    for (const char* k : {":::", "0", "1"}) command.push_back(k);
    const auto r = fftest::run(command, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(books(dir / "out"), (std::vector<std::string>{"Series 01/Vol 01.cbz", "Series 01/Vol 02.cbz",
                                                            "Series 01/Vol 03.cbz", "Series 01/Vol 04.cbz",
                                                            "Series 01/Vol 05.cbz", "Series 01/Vol 06.cbz"}));
    // Six records for six books: neither shard wrote a book twice.
    EXPECT_EQ(stateFiles(dir / "out", "books").size(), 6u);
    // Every shard made its own books: asked again, each finds exactly its share up to date.
    std::set<std::string> seen;
    // Each shard is run alone again: it makes nothing, skips at least one book, and no source is
    // skipped by both.
    for (const char* shard : {"0/2", "1/2"}) {
        const Outcome again = c2e(dir, libraryArgs(dir, {"--shard", shard}));
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.sources("book-done"), std::vector<std::string>{});
        const auto skipped = again.sources("book-skipped");
        EXPECT_FALSE(skipped.empty()) << shard;
        for (const auto& s : skipped) EXPECT_TRUE(seen.insert(s).second) << s << " is in two shards";
    }
    // Together the two shards cover every place in the library.
    EXPECT_EQ(seen, std::set<std::string>(places.begin(), places.end()));
}

// The output folder lies inside the library, so the second run must not read the converted books
// as sources.
TEST(Library, AnOutputFolderInsideTheLibraryIsNotTakenForBooks) {
    fftest::TestDir dir;
    fftest::writeLibrary(dir / "Lib", 2);
    const std::vector<std::string> args = {"--library", "--progress-json", "-f", "CBZ", "-o",
                                           (dir / "Lib" / "converted").string(), (dir / "Lib").string()};
    const Outcome first = c2e(dir, args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(books(dir / "Lib" / "converted"), (std::vector<std::string>{"Series 01/Vol 01.cbz", "Series 01/Vol 02.cbz"}));
    const Outcome second = c2e(dir, args);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.summary()["books"], 2);
    // The same two books on the second run, both skipped.
    EXPECT_EQ(second.summary()["skipped"], 2);
}

// A non-library run with a good source and a broken one, reported as books in the same events.
TEST(ProgressJson, AnOrdinaryRunReportsItsSourcesAsBooks) {
    fftest::TestDir dir;
    cbz(dir / "A.cbz", {1, 2});
    fftest::writeFile(dir / "B.cbz", "not an archive");
    const Outcome r = c2e(dir, {"--progress-json", "-p", "KPW5", "-f", "CBZ", "-o", (dir / "out").string(),
                            (dir / "A.cbz").string(), (dir / "B.cbz").string()});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> kinds;
    for (const json& e : r.events)
        if (e["event"] != "pages") kinds.push_back(e["event"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"book-start", "book-done", "book-start", "book-failed", "summary"}));
    EXPECT_EQ(r.events.front()["source"], (dir / "A.cbz").string());
    // An ordinary run's events carry no "library" key.
    EXPECT_FALSE(r.events.front().contains("library"));
    // The pages of A: the first and the last at least, never more than there are.
    std::vector<std::pair<int, int>> pages;
    for (const json& e : r.events)
        if (e["event"] == "pages") pages.emplace_back(e["done"], e["total"]);
    ASSERT_GE(pages.size(), 2u);
    // For the two pages of A, the first report is 0 of 2 and the last 2 of 2.
    EXPECT_EQ(pages.front(), std::pair(0, 2));
    EXPECT_EQ(pages.back(), std::pair(2, 2));
    for (const json& e : r.events)
        if (e["event"] == "book-done") {
            ASSERT_EQ(e["outputs"].size(), 1u);
            const fs::path file = e["outputs"][0]["file"].get<std::string>();
            EXPECT_EQ(file, dir / "out" / "A.cbz");
            // The reported size is the file's size on disk.
            EXPECT_EQ(e["outputs"][0]["size"], fs::file_size(file));
        }
    EXPECT_EQ(r.summary()["done"], 1);
    EXPECT_EQ(r.summary()["failed"], 1);
    EXPECT_EQ(r.summary()["unfinished"], 0);
    // The console progress line still goes to standard error.
    EXPECT_NE(r.err.find("Working on"), std::string::npos);
}

// Usage mistakes end with status 2; problems found in the folders or with the profile end with 1.
TEST(LibraryUsage, WrongUseIsRefusedWithASentence) {
    fftest::TestDir dir;
    fftest::writeLibrary(dir / "Lib", 1);
    fftest::writeFile(dir / "file.txt", "x");
    const std::string lib = (dir / "Lib").string(), out = (dir / "out").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"--library", lib}, 2, "--library needs -o DIR"},
        {{"--library", "--shard", "2/2", "-o", out, lib}, 2, "--shard takes K/N"},
        {{"--library", "--shard", "one/2", "-o", out, lib}, 2, "not \"one/2\""},
        {{"--shard", "0/2", "-o", out, lib}, 2, "--shard applies only with --library."},
        {{"--library", "--filefusion", "-o", out, lib}, 2, "cannot be combined with --filefusion"},
        {{"--library", "--receipt", (dir / "r.json").string(), "-o", out, lib}, 2, "takes no --receipt"},
        {{"--library", "-o", out, (dir / "file.txt").string()}, 1, "is not a folder"},
        {{"--library", "-o", out, (dir / "missing").string()}, 1, "is not a folder"},
        {{"--library", "-o", (dir / "file.txt").string(), lib}, 1, "is a file"},
        {{"--library", "-o", lib, lib}, 1, "is the library"},
        {{"--library", "-p", "KoL", "-f", "MOBI", "-o", out, lib}, 1, "MOBI/Send to Kindle not supported"},
    };
    // Every case checks that no book record was written.
    for (const Case& c : cases) {
        const Outcome r = c2e(dir, c.args);
        SCOPED_TRACE(c.says);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out" / ".folioforge" / "books")) << "nothing was made";
    }
    // The library still holds only its one source, even after the case that names it as output.
    EXPECT_EQ(fftest::listTree(dir / "Lib"), std::vector<std::string>{"Series 01/Vol 01.cbz"});
}

}  // namespace
