/*
 * Tests the MOBI stage. mobiPoolSize turns total memory into a worker count, and
 * classifyKindleGenOutput turns a kindlegen exit status and output into a MobiResult.
 * makeMOBIWorker runs kindlegen on one EPUB through the KindleGenOnPath helper, whose output, exit
 * status and call log follow the FF_KINDLEGEN_* values it is given. makeMOBI spreads the EPUBs
 * over a pool of workers and stops at the first failure or when the progress sink reports the
 * conversion is no longer alive. makeMOBIFix rewrites EXTH entries 113 and 501 in the built file,
 * deletes the EPUB unless keep_epub is set, and only then calls the finaliser, whose returned path
 * becomes the result.
 */
#include "writers/mobi.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <set>
#include <tuple>
#include <unistd.h>

#include "model/console.h"
#include "platform/text.h"
#include "support/console_capture.h"
#include "support/test_env.h"
#include "tools/kindlegen/palmdb.h"
#include "tools/kindlegen/standin.h"

namespace {

namespace fs = std::filesystem;
using writers::kindle::MobiResult;

using fftest::ConsoleCapture;

// Records everything makeMOBI reports. conversionAlive is const, so the counter is mutable. Each
// check post-decrements it: a start of 0 makes the very first check false, and the default of 1 <<
// 30 means the sink never asks to stop.
struct RecordingSink : model::ProgressSink {
    std::vector<std::string> ticks;
    std::vector<std::pair<std::string, std::string>> messages;
    mutable int aliveChecksBeforeStop = 1 << 30;
    void progressBarTick(const std::string& c) override { ticks.push_back(c); }
    void addMessage(const std::string& t, const std::string& icon, bool) override { messages.emplace_back(t, icon); }
    bool conversionAlive() const override { return aliveChecksBeforeStop-- > 0; }
};

// A zip with only a mimetype entry and an OPF carrying a title is all the workers here need as an
// EPUB.
fs::path makeEpub(const fs::path& path, const std::string& title = "Stand-in Book") {
    fftest::writeZip(path, {{"mimetype", "application/epub+zip"},
                            {"OEBPS/content.opf", "<package><metadata><dc:title>" + title +
                                                      "</dc:title></metadata></package>"}});
    return path;
}

// One entry per kindlegen run. A missing log means no run happened, and trimming first stops the
// final newline from adding an empty entry.
std::vector<std::string> standinCalls(const fs::path& log) {
    if (!fs::exists(log)) return {};
    return platform::split(platform::trim(fftest::readFile(log)), "\n");
}

TEST(MobiPoolSize, FollowsTotalMemory) {
    // Boundaries under test: up to 2,000,000,000 bytes gives 1 worker, up to 4,000,000,000 gives
    // 2, and anything above gives 4. Zero memory still gives 1.
    const std::vector<std::pair<std::uint64_t, unsigned>> cases = {
        {0, 1}, {1'500'000'000, 1}, {2'000'000'000, 1}, {2'000'000'001, 2},
        {4'000'000'000, 2}, {4'100'000'000, 4}, {64'000'000'000, 4},
    };
    for (auto [bytes, workers] : cases) EXPECT_EQ(writers::kindle::mobiPoolSize(bytes), workers) << bytes;
}

// status is the raw exit status passed in, and dumpLog is the value the function is expected to
// write through its out-flag.
struct ClassifyCase {
    std::string name;
    long long status;
    std::string output;
    bool webtoon;
    MobiResult want;
    bool dumpLog;
};

TEST(ClassifyKindleGenOutput, MarkersDecideTheResult) {
    const fs::path epub = "/books/Book.epub";
    const std::string w1 = "Warning(prcgen):W14001: Hyperlink not resolved";
    const std::string cover = "Warning(prcgen):W14016: Cover not specified";
    // Reading the rows: an I1036 or I1037 marker gives code 0 whatever the status. Warnings are
    // the W lines seen before the marker, and lines after it are ignored. An Error line gives 1,
    // or 23026 when E23026 is on that line, with the error text plus a log dump. E23028 alone
    // gives 23028 with no dump. No marker gives -1 and "Error <status>". The webtoon row also
    // checks that CRLF endings are handled and that the W14016 cover warning is dropped.
    const std::vector<ClassifyCase> cases = {
        {"warnings then I1037 with status 1", 1,
         w1 + "\nInfo(prcgen):I1037: Mobi file built with WARNINGS!\nWarning(x):W2: after the end\n", false,
         {0, "", epub, {w1}}, false},
        {"I1036 with a crash status", 3221226505LL, "Info(prcgen):I1036: Mobi file built successfully\n", false,
         {0, "", epub, {}}, false},
        {"webtoon drops the cover warning", 1, cover + "\r\nInfo(prcgen):I1037: Mobi file built with WARNINGS!\r\n",
         true, {0, "", epub, {}}, false},
        {"other books keep it", 1, cover + "\nInfo(prcgen):I1037: Mobi file built with WARNINGS!\n", false,
         {0, "", epub, {cover}}, false},
        {"error line carries earlier warnings", 2,
         w1 + "\nError(prcgen):E21018: Enhanced Mobi building failed\n" + "Warning(x):W3: not read\n", false,
         {1, w1 + "\n\nError(prcgen):E21018: Enhanced Mobi building failed\n\nkindlegen logs dumped", epub, {w1}},
         true},
        {"error and E23026 on one line", 2, "Error(prcgen):E23026: too big\n", false,
         {23026, "Error(prcgen):E23026: too big\n\nkindlegen logs dumped", epub, {}}, true},
        {"E23028 alone", 2, "Info:I1:x\nsomething :E23028: here\n", false, {23028, "", epub, {}}, false},
        {"no marker", 7, "Info(x): nothing useful\n", false, {-1, "Error 7", epub, {}}, false},
        {"Windows crash status", 3221226505LL, "", false,
         {-1, "Error 3221226505: Unknown Windows error. Possibly filepath too long?", epub, {}}, false},
    };
    for (const ClassifyCase& c : cases) {
        // Starting from the opposite of the expected value proves the function writes the flag in
        // both directions instead of leaving it untouched.
        bool dump = !c.dumpLog;
        MobiResult got = writers::kindle::classifyKindleGenOutput(c.status, c.output, epub, c.webtoon, &dump);
        EXPECT_EQ(got, c.want) << c.name << "\n got: " << got.code << " [" << got.error << "]";
        EXPECT_EQ(dump, c.dumpLog) << c.name;
    }
}

TEST(KindleGenLogName, HasTheLocalTimeStamp) {
    // The length check pins the whole stamp format. For example, "kindlegen-log-" is 14 characters
    // and the date 10 more, so 'T' must sit at index 24.
    const std::string name = writers::kindle::kindlegenLogName();
    // kindlegen-log-YYYY-MM-DDTHH-MM-SS-mmm.txt
    ASSERT_EQ(name.size(), std::string("kindlegen-log-2025-03-07T14-05-09-123.txt").size()) << name;
    EXPECT_EQ(name.substr(0, 14), "kindlegen-log-");
    EXPECT_EQ(name[24], 'T');
    EXPECT_EQ(name.substr(name.size() - 4), ".txt");
}

// An EPUB of exactly 600 MiB never reaches KindleGen; one byte less does.
TEST(MakeMobiWorker, SizeLimitWithoutRunningKindleGen) {
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    kg.set("FF_KINDLEGEN_CALLS", (dir / "calls.txt").string());
    for (auto [name, size, code] : std::vector<std::tuple<std::string, std::uintmax_t, int>>{
             {"limit.epub", writers::kindle::kKindleGenMaxEpubBytes, 23026},
             {"below.epub", writers::kindle::kKindleGenMaxEpubBytes - 1, 0}}) {
        const fs::path epub = dir / name;
        int fd = ::open(epub.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Extending an empty file with ftruncate gives the exact size needed without writing any
        // data.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: costs no disk
        ::close(fd);
        EXPECT_EQ(writers::kindle::makeMOBIWorker(epub, false), (MobiResult{code, "", epub, {}})) << name;
    }
    const auto calls = standinCalls(dir / "calls.txt");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("below.epub"), std::string::npos);
}

// script and status are the kindlegen output and exit status for the case, and the two flags say
// whether a .mobi and a kindlegen log should exist afterwards.
struct WorkerCase {
    std::string name;
    std::string script;
    std::string status;
    int code;
    std::vector<std::string> warnings;
    bool mobiWritten;
    bool logWritten;
};

TEST(MakeMobiWorker, RunsKindleGenAndReadsItsOutput) {
    // Only the Error case writes a log, and it is also the only failing case that still returns
    // warnings. A non-zero status without any marker gives -1 and neither a .mobi nor a log.
    const std::vector<WorkerCase> cases = {
        {"clean run", "", "0", 0, {}, true, false},
        {"warnings with status 1", "Warning(a):W1: one\nInfo(prcgen):I1037: Mobi file built with WARNINGS!", "1", 0,
         {"Warning(a):W1: one"}, true, false},
        {"error line", "Warning(a):W1: one\nError(prcgen):E999: broken", "2", 1, {"Warning(a):W1: one"}, false, true},
        {"silent failure", "Info(x): nothing", "5", -1, {}, false, false},
    };
    for (const WorkerCase& c : cases) {
        fftest::TestDir dir;
        ConsoleCapture console;
        standin::KindleGenOnPath kg;
        // Without a script, the helper's default output is used.
        if (!c.script.empty()) kg.set("FF_KINDLEGEN_SCRIPT", c.script);
        kg.set("FF_KINDLEGEN_STATUS", c.status);
        // The space in the name checks that paths with spaces reach kindlegen intact.
        const fs::path epub = makeEpub(dir / "Book 1.epub");

        MobiResult r = writers::kindle::makeMOBIWorker(epub, false);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.error;
        EXPECT_EQ(r.epub, epub);
        EXPECT_EQ(r.warnings, c.warnings) << c.name;
        EXPECT_EQ(fs::exists(dir / "Book 1.mobi"), c.mobiWritten) << c.name;
        if (c.code == -1) {
            EXPECT_EQ(r.error, "Error " + c.status);
        }

        std::vector<fs::path> logs;
        // Logs are written next to the EPUB and found by their name prefix.
        for (auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("kindlegen-log-", 0) == 0) logs.push_back(e.path());
        ASSERT_EQ(logs.size(), c.logWritten ? 1u : 0u) << c.name;
        if (c.logWritten) {
            const std::string log = fftest::readFile(logs[0]);
            // The log holds the whole output, including the banner, not just the error line.
            EXPECT_NE(log.find("Amazon kindlegen"), std::string::npos);  // the whole output, banner included
            EXPECT_NE(log.find("E999: broken"), std::string::npos);
        }
        const auto lines = console.lines();
        // The first console line must look like "kindlegen: <time> sec". Prefix and suffix take 15
        // characters, so the size check demands something in between. Only status 0 prints it.
        const bool timed = !lines.empty() && lines[0].rfind("kindlegen: ", 0) == 0 &&
                           lines[0].size() > 15 && lines[0].substr(lines[0].size() - 4) == " sec";
        EXPECT_EQ(timed, c.status == "0") << c.name;
    }
}

// Both start failures come back as code -1 records rather than exceptions: a missing kindlegen is
// reported with "KindleGen is missing", and a missing EPUB with an error naming its file.
TEST(MakeMobiWorker, StartFailuresBecomeFailedRecords) {
    fftest::TestDir dir;
    const fs::path epub = makeEpub(dir / "Book.epub");
    {
        standin::NoKindleGenOnPath none;
        MobiResult r = writers::kindle::makeMOBIWorker(epub, false);
        EXPECT_EQ(r.code, -1);
        EXPECT_NE(r.error.find("KindleGen is missing"), std::string::npos) << r.error;
    }
    standin::KindleGenOnPath kg;
    MobiResult r = writers::kindle::makeMOBIWorker(dir / "gone.epub", false);
    EXPECT_EQ(r.code, -1);
    EXPECT_NE(r.error.find("gone.epub"), std::string::npos) << r.error;
}

TEST(MakeMobi, FirstFailureStopsTheStage) {
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    kg.set("FF_KINDLEGEN_CALLS", (dir / "calls.txt").string());
    // With MATCH set to "vol2", only vol2 gets the Error output and status 2, so vol1 succeeds and
    // vol2 fails, as the results confirm.
    kg.set("FF_KINDLEGEN_MATCH", "vol2");
    kg.set("FF_KINDLEGEN_SCRIPT", "Error(prcgen):E1: no");
    kg.set("FF_KINDLEGEN_STATUS", "2");
    std::vector<fs::path> work;
    for (int i = 1; i <= 8; ++i) work.push_back(makeEpub(dir / ("vol" + std::to_string(i) + ".epub")));
    model::ConversionOptions opt;

    // The last argument sets a single worker, and a null sink is accepted. Results end at the
    // failing volume, so later volumes produce no records.
    std::vector<MobiResult> results = writers::kindle::makeMOBI(work, opt, nullptr, 1);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].code, 0);
    EXPECT_EQ(results[0].epub, work[0]);
    EXPECT_EQ(results[1].code, 1);
    EXPECT_EQ(results[1].epub, work[1]);
    // The one worker may already have started the next volume when the failure is seen
    // (its result is dropped); the queued rest never run.
    EXPECT_LT(standinCalls(dir / "calls.txt").size(), work.size());
}

TEST(MakeMobi, AllVolumesWithTheMemoryBasedPool) {
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    std::vector<fs::path> work;
    for (int i = 1; i <= 5; ++i) work.push_back(makeEpub(dir / ("Book " + std::to_string(i) + ".epub")));
    // With no pool size given, makeMOBI falls back to the memory-based size. Finishing order may
    // vary, so the EPUBs are compared as a set, and each .mobi is expected beside its EPUB.
    std::vector<MobiResult> results = writers::kindle::makeMOBI(work, model::ConversionOptions{}, nullptr);
    ASSERT_EQ(results.size(), work.size());
    std::set<fs::path> seen;
    for (auto& r : results) {
        EXPECT_EQ(r.code, 0);
        seen.insert(r.epub);
        EXPECT_TRUE(fs::exists(fs::path(r.epub).replace_extension(".mobi")));
    }
    EXPECT_EQ(seen.size(), work.size());
}

TEST(MakeMobi, ReportsToTheSinkAndStopsWhenAsked) {
    fftest::TestDir dir;
    ConsoleCapture console;
    standin::KindleGenOnPath kg;
    kg.set("FF_KINDLEGEN_SCRIPT", "Warning(a):W1: one\nWarning(b):W14016: Cover not specified\n"
                                  "Info(prcgen):I1037: Mobi file built with WARNINGS!");
    kg.set("FF_KINDLEGEN_STATUS", "1");
    std::vector<fs::path> work;
    for (int i = 1; i <= 3; ++i) work.push_back(makeEpub(dir / ("v" + std::to_string(i) + ".epub")));
    model::ConversionOptions opt;
    // Webtoon mode drops the W14016 cover warning from the script, leaving W1 as the only warning.
    opt.webtoon = true;
    RecordingSink sink;
    // The first conversionAlive check fails, so only the first volume's result is returned.
    sink.aliveChecksBeforeStop = 0;  // the user has stopped by the time the first volume is done

    std::vector<MobiResult> results = writers::kindle::makeMOBI(work, opt, &sink, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].warnings, std::vector<std::string>{"Warning(a):W1: one"});
    // One "tick" for the single finished volume.
    EXPECT_EQ(sink.ticks, std::vector<std::string>{"tick"});
    using Msg = std::pair<std::string, std::string>;
    // The warning goes to the sink with the "warning" icon, followed by one empty message, and
    // also goes to the console.
    EXPECT_EQ(sink.messages, (std::vector<Msg>{{"Warning(a):W1: one", "warning"}, {"", ""}}));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Warning(a):W1: one"});
}

// --- makeMOBIFix ---

fs::path writeMobi(const fs::path& path) {
    // Two record-0 headers, at indexes 0 and 2; the second uses version 8. Both carry EXTH 501 =
    // "EBOK", and only the first also carries 121 holding be32(2). The test below checks that both
    // headers get rewritten.
    std::vector<std::string> recs = {palmdb::buildRecord0({.exth = {{501, "EBOK"}, {121, palmdb::be32(2)}}}), "text",
                                     palmdb::buildRecord0({.version = 8, .exth = {{501, "EBOK"}}}), "eof"};
    fftest::writeFile(path, palmdb::buildPalmDb(recs));
    return path;
}

struct FixCase {
    std::string name;
    std::string profile;
    bool ebok;
    bool keep_epub;
    std::string doctype;
};

TEST(MakeMobiFix, TypeAsinAndTheEpub) {
    const std::string uuid = "6fa459ea-ee8a-4ca4-894e-db77e160355e";
    // KPW5 gives PDOC unless ebok forces EBOK, the Custom profile gives EBOK, and KV with
    // keep_epub still gives PDOC but keeps the EPUB.
    const std::vector<FixCase> cases = {
        {"personal document", "KPW5", false, false, "PDOC"},
        {"forced EBOK", "KPW5", true, false, "EBOK"},
        {"custom profile is a book", "Custom", false, false, "EBOK"},
        {"keeps the EPUB", "KV", false, true, "PDOC"},
    };
    for (const FixCase& c : cases) {
        fftest::TestDir dir;
        const fs::path epub = makeEpub(dir / "Book.epub");
        const fs::path mobi = writeMobi(dir / "Book.mobi");
        const auto size = fs::file_size(mobi);
        model::ConversionOptions opt;
        opt.profile = c.profile;
        opt.ebok = c.ebok;
        opt.keep_epub = c.keep_epub;
        std::vector<fs::path> finalised;
        // The finaliser receives the options and the EPUB path, and its return value becomes
        // fix.mobi unchanged.
        auto fix = writers::kindle::makeMOBIFix(opt, epub, uuid,
                                                [&](const model::ConversionOptions&, const fs::path& e) {
                                                    finalised.push_back(e);
                                                    return fs::path("/delivered.mobi");
                                                });
        ASSERT_TRUE(fix.ok) << c.name << ": " << fix.error;
        EXPECT_EQ(fix.mobi, "/delivered.mobi");
        EXPECT_EQ(finalised, std::vector<fs::path>{epub});
        EXPECT_EQ(fs::exists(epub), c.keep_epub) << c.name;
        // The rewrite keeps the file size, so the new EXTH data must fit into the record's
        // padding. The zero-padding case below fails instead.
        EXPECT_EQ(fs::file_size(mobi), size);
        palmdb::Pdb pdb{fftest::readFile(mobi)};
        // Each header must end with exactly one 113 holding the uuid and one 501 holding the
        // chosen type, replacing the earlier "EBOK".
        for (std::size_t rec : {0u, 2u}) {
            palmdb::Rec0 r{pdb.record(rec)};
            EXPECT_EQ(r.values(113), std::vector<std::string>{uuid}) << c.name;
            EXPECT_EQ(r.values(501), std::vector<std::string>{c.doctype}) << c.name;
        }
    }
}

TEST(MakeMobiFix, FailuresAreRecordsAndTheEpubStaysDeleted) {
    fftest::TestDir dir;
    model::ConversionOptions opt;
    opt.profile = "KPW5";
    // Fails the test if makeMOBIFix reaches the finaliser after a failed fix.
    auto never = [](const model::ConversionOptions&, const fs::path&) -> fs::path {
        ADD_FAILURE() << "finaliser called after a failed fix";
        return {};
    };

    const fs::path epub = makeEpub(dir / "Bad.epub");
    // With no padding there is no room for the new EXTH data, so the fix must fail with the
    // trimming error.
    palmdb::Record0 unpadded;
    unpadded.padding = 0;
    fftest::writeFile(dir / "Bad.mobi", palmdb::buildPalmDb({palmdb::buildRecord0(unpadded), "x"}));
    auto fix = writers::kindle::makeMOBIFix(opt, epub, "uuid", never);
    EXPECT_FALSE(fix.ok);
    EXPECT_EQ(fix.error, "add_exth: trimmed non-null bytes at end of section");
    // The EPUB is deleted even though the fix failed.
    EXPECT_FALSE(fs::exists(epub));

    const fs::path lonely = makeEpub(dir / "NoMobi.epub");
    // No .mobi beside the EPUB: the error names the expected NoMobi.mobi path.
    fix = writers::kindle::makeMOBIFix(opt, lonely, "uuid", never);
    EXPECT_FALSE(fix.ok);
    EXPECT_NE(fix.error.find("NoMobi.mobi"), std::string::npos) << fix.error;

    const fs::path moved = makeEpub(dir / "Move.epub");
    writeMobi(dir / "Move.mobi");
    // An exception from the finaliser becomes fix.error instead of leaving makeMOBIFix.
    fix = writers::kindle::makeMOBIFix(opt, moved, "uuid",
                                       [](const model::ConversionOptions&, const fs::path&) -> fs::path {
                                           throw std::runtime_error("Cannot move the MOBI.");
                                       });
    EXPECT_FALSE(fix.ok);
    EXPECT_EQ(fix.error, "Cannot move the MOBI.");
}

}  // namespace
