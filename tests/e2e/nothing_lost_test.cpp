// ozm-c2e end to end on the ways a job could lose or misplace a user's file: sources
// deleted only after a whole job succeeded, hostile archives, jobs running side by
// side on one temporary folder, linked pages, and a stop that reaches every step.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zip.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "platform/cancel.h"
#include "platform/subprocess.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"
#include "tools/kindlegen/standin.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

platform::CompletedProcess c2e(const fftest::TestDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), FF_C2E);
    return fftest::run(args, dir.path());
}

fs::path comic(const fs::path& folder, int chapters = 1, int pages = 2, int width = 300, int height = 450) {
    const auto r = fftest::run({FF_FIXTURES, "comic", folder.string(), std::to_string(chapters),
                                std::to_string(pages), std::to_string(width), std::to_string(height)});
    EXPECT_EQ(r.status, 0) << r.out;
    return folder;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The temporary folders of jobs (work folders, volumes, fusion) left in `tmp`.
std::vector<std::string> jobFolders(const fs::path& tmp) {
    std::vector<std::string> left;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(tmp, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("OZM-") || name.starts_with("LLL-") || name.starts_with(".OZM-"))
            left.push_back(name);
    }
    return left;
}

// Waits until a job's work folder shows in `tmp`.
bool waitForWorkFolder(const fs::path& tmp, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (!jobFolders(tmp).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct MobiOutcome {
    const char* label;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    bool sourceKept;
    const char* printed;
};

void PrintTo(const MobiOutcome& m, std::ostream* os) {
    *os << m.label;
}

class DeleteAfterSuccess : public testing::TestWithParam<MobiOutcome> {};

// `--delete` removes the source only when every output of the job is written, fixed and
// in place; a failed MOBI stage is a failed job.
TEST_P(DeleteAfterSuccess, TheSourceGoesOnlyWhenTheWholeJobSucceeded) {
    const MobiOutcome& m = GetParam();
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    for (const auto& [name, value] : m.env) kg.set(name, value);
    const fs::path book = comic(dir / "Book");
    const auto r = c2e(dir, {"-p", "KPW5", "-f", "MOBI", "-d", book.string()});
    EXPECT_EQ(r.status, m.status) << r.out;
    EXPECT_EQ(fs::exists(book), m.sourceKept) << r.out;
    EXPECT_TRUE(contains(r.out, m.printed)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Mobi, DeleteAfterSuccess,
                         testing::Values(MobiOutcome{"success", {}, 0, false, "makeBook: "},
                                         MobiOutcome{
                                             "epubTooLarge",
                                             {{"FF_KINDLEGEN_SCRIPT", "Error(prcgen):E23026: too large"},
                                              {"FF_KINDLEGEN_STATUS", "1"}},
                                             1,
                                             true,
                                             "Error: KindleGen failed to create MOBI!"},
                                         MobiOutcome{"noMobiWritten",
                                                     {{"FF_KINDLEGEN_NO_MOBI", "1"}},
                                                     1,
                                                     true,
                                                     "Error: Failed to tweak KindleGen output!"}),
                         [](const auto& info) { return std::string(info.param.label); });

// The archive that escaped before: a link to an outside folder, then a member through
// it, named like a RAR so that every external program gets its turn.
TEST(HostileSources, ALinkThenAMemberThroughItWritesNothingOutside) {
    fftest::TestDir dir;
    const fs::path sentinel = dir / "sentinel";
    fs::create_directories(sentinel);
    fftest::writeTar(dir / "Evil.cbr",
                     {{"link", '2', "", sentinel.string()}, {"link/pwn.txt", '0', "pwned"}});
    const auto r = c2e(dir, {"-n", "-f", "CBZ", (dir / "Evil.cbr").string()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "could not open this archive")) << r.out;
    EXPECT_TRUE(fs::is_empty(sentinel));
    EXPECT_EQ(jobFolders(dir.tmp()), std::vector<std::string>{});
}

// A name that begins with "-" reaches every archive program as a name, not a switch.
TEST(HostileSources, ArchiveNamedLikeASwitchConverts) {
    fftest::TestDir dir;
    comic(dir / "pages");
    const auto made = fftest::run(
        {FF_FIXTURES, "source-archive", "cb7", (dir / "-Book.cb7").string(), (dir / "pages").string()});
    ASSERT_EQ(made.status, 0) << made.out;
    const auto r = c2e(dir, {"-n", "-f", "CBZ", "./-Book.cb7"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(dir / "-Book.cbz"));
}

// A second job started while a first one runs (in another process, on the same
// temporary folder) sweeps only leftovers: both books are made.
TEST(ParallelJobs, ASecondJobLeavesTheFirstJobsFolderAlone) {
    fftest::TestDir dir;
    const fs::path big = comic(dir / "Big", 1, 24, 1600, 2400);
    const fs::path small = comic(dir / "Small");
    standin::ScopedEnv env;
    env.set("FF_WORKERS", "1");
    auto first = std::async(std::launch::async, [&] {
        return c2e(dir, {"-p", "KPW5", "-f", "CBZ", big.string()});
    });
    ASSERT_TRUE(waitForWorkFolder(dir.tmp()));
    const auto second = c2e(dir, {"-p", "KPW5", "-f", "CBZ", small.string()});
    const auto firstResult = first.get();
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(firstResult.status, 0) << firstResult.out;
    EXPECT_TRUE(fs::exists(dir / "Big.cbz"));
    EXPECT_TRUE(fs::exists(dir / "Small.cbz"));
    EXPECT_EQ(jobFolders(dir.tmp()), std::vector<std::string>{});
}

// A job killed outright holds no lock any more: the next job sweeps what it left.
TEST(ParallelJobs, TheLeftoversOfAKilledJobAreSwept) {
    fftest::TestDir dir;
    const fs::path big = comic(dir / "Big", 1, 24, 1600, 2400);
    const fs::path small = comic(dir / "Small");
    standin::ScopedEnv env;
    env.set("FF_WORKERS", "1");
    std::stop_source kill;
    auto killed = std::async(std::launch::async, [&] {
        platform::SubprocessSettings s;
        s.cwd = dir.path();
        s.stop = kill.get_token();  // ends the program with SIGKILL, as a crash would
        try {
            platform::subprocess_run({FF_C2E, "-p", "KPW5", "-f", "CBZ", big.string()}, s);
        } catch (const platform::Cancelled&) {
        }
    });
    ASSERT_TRUE(waitForWorkFolder(dir.tmp()));
    kill.request_stop();
    killed.get();
    ASSERT_FALSE(jobFolders(dir.tmp()).empty()) << "the killed job left its folder";
    const auto r = c2e(dir, {"-p", "KPW5", "-f", "CBZ", small.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(jobFolders(dir.tmp()), std::vector<std::string>{});
}

// Every member of a ZIP with its size and whether it is stored as a link.
struct ZipMember {
    std::string name;
    std::uint64_t size;
    bool link;
    std::uint16_t method;
};
std::vector<ZipMember> zipDetails(const fs::path& file) {
    std::vector<ZipMember> members;
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
    if (!z) return members;
    for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
        const bool link = opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000u) == 0120000u;
        members.push_back({st.name, st.size, link, st.comp_method});
    }
    zip_close(z);
    return members;
}

// Libraries kept by other programs link their pages and chapters: what the links point
// to is converted, and a book never holds a link.
TEST(LinkedSources, PagesAndChaptersThatAreLinksAreCopied) {
    fftest::TestDir dir;
    const fs::path store = comic(dir / "store", 2, 2);
    std::vector<fs::path> chapters;
    for (auto& e : fs::directory_iterator(store)) chapters.push_back(e.path());
    std::sort(chapters.begin(), chapters.end());
    ASSERT_EQ(chapters.size(), 2u);
    std::vector<fs::path> pages;
    for (auto& e : fs::directory_iterator(chapters[0])) pages.push_back(e.path());
    std::sort(pages.begin(), pages.end());
    ASSERT_EQ(pages.size(), 2u);

    const fs::path library = dir / "Library";
    fs::create_directories(library / "Chapter 1");
    fs::create_symlink(fs::relative(pages[0], library / "Chapter 1"), library / "Chapter 1" / "p1.jpg");
    fs::create_symlink(pages[1], library / "Chapter 1" / "p2.jpg");
    fs::create_directory_symlink(chapters[1], library / "Chapter 2");

    const auto r = c2e(dir, {"-n", "-f", "CBZ", library.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<ZipMember> members;
    for (const auto& m : zipDetails(dir / "Library.cbz"))
        if (!m.name.ends_with("/")) members.push_back(m);
    ASSERT_EQ(members.size(), 4u);
    for (const auto& m : members) {
        EXPECT_FALSE(m.link) << m.name;
        EXPECT_GT(m.size, 1000u) << m.name << " is a page, not a link's text";
    }
    EXPECT_EQ(fftest::zipRead(dir / "Library.cbz", members[0].name), fftest::readFile(pages[0]));
}

struct BadLink {
    const char* label;
    std::function<void(const fs::path& library)> make;
    const char* message;
};

void PrintTo(const BadLink& b, std::ostream* os) {
    *os << b.label;
}

class BadLinks : public testing::TestWithParam<BadLink> {};

TEST_P(BadLinks, AreReportedAndLeaveNothingBehind) {
    fftest::TestDir dir;
    const fs::path library = comic(dir / "Library", 1, 2);
    GetParam().make(library);
    const auto r = c2e(dir, {"-n", "-f", "CBZ", library.string()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, GetParam().message)) << r.out;
    EXPECT_FALSE(fs::exists(dir / "Library.cbz"));
    EXPECT_EQ(jobFolders(dir.tmp()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Folders, BadLinks,
    testing::Values(
        BadLink{"danglingPage", [](const fs::path& l) { fs::create_symlink("gone.jpg", l / "page-9.jpg"); },
                "page-9.jpg is corrupted. Error: it is a link to gone.jpg, which does not exist."},
        BadLink{"danglingChapter",
                [](const fs::path& l) { fs::create_directory_symlink("gone", l / "Chapter 9"); },
                "Chapter 9 is a link to gone, which does not exist."},
        BadLink{"loop", [](const fs::path& l) { fs::create_directory_symlink(".", l / "Again"); },
                "is a link to one of the folders that hold it"}),
    [](const auto& info) { return std::string(info.param.label); });

// Two sources of one name stay two chapters, in the order given.
TEST(Fusion, SourcesOfOneNameStayApartInTheGivenOrder) {
    fftest::TestDir dir;
    const fs::path a = comic(dir / "a" / "Ch", 1, 2);
    const fs::path b = comic(dir / "b" / "Ch", 1, 3);
    const auto r = c2e(dir, {"--filefusion", "-n", "-f", "CBZ", b.string(), a.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> members;
    for (const auto& m : fftest::zipMembers(dir / "b" / "Ch [fused].cbz"))
        if (!m.ends_with("/")) members.push_back(m);
    ASSERT_EQ(members.size(), 5u) << r.out;
    std::sort(members.begin(), members.end());
    // b was given first: its three pages open the book.
    std::vector<std::string> bPages;
    for (auto& e : fs::recursive_directory_iterator(b))
        if (e.is_regular_file()) bPages.push_back(fftest::readFile(e.path()));
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(std::find(bPages.begin(), bPages.end(),
                            fftest::zipRead(dir / "b" / "Ch [fused].cbz", members[i])),
                  bPages.end())
            << members[i];
}

// With --tempdir the fused folder is made beside the first source; a failed job removes
// it as a finished one does.
TEST(Fusion, AFailedJobRemovesTheFusedFolderBesideTheSource) {
    fftest::TestDir dir;
    const fs::path a = comic(dir / "A", 1, 2);
    const fs::path b = comic(dir / "B", 1, 2);
    fftest::writeFile(b / "zero.jpg", "");
    const auto r = c2e(dir, {"--filefusion", "--tempdir", "-n", "-f", "CBZ", a.string(), b.string()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "A page image is empty.")) << r.out;
    for (auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(contains(e.path().filename().string(), "[fused]")) << e.path();
    EXPECT_TRUE(fs::exists(b / "zero.jpg")) << "the sources stay";
}

// A light-novel EPUB keeps "mimetype" as its first, stored member whichever ZIP writer
// runs (7-Zip, or our own when 7-Zip is missing).
TEST(LightNovel, EpubKeepsItsMimetypeFirstAndStoredWithEitherWriter) {
    for (bool sevenZip : {true, false}) {
        SCOPED_TRACE(sevenZip ? "7-Zip" : "libzip");
        fftest::TestDir dir;
        comic(dir / "pages");
        const auto made = fftest::run(
            {FF_FIXTURES, "source-archive", "epub", (dir / "Novel.epub").string(), (dir / "pages").string()});
        ASSERT_EQ(made.status, 0) << made.out;
        standin::ScopedEnv env;
        if (!sevenZip) env.set("PATH", "/nonexistent-folder");
        const auto r = c2e(dir, {"--lightnovel", "-p", "KPW5", "-f", "EPUB", (dir / "Novel.epub").string()});
        ASSERT_EQ(r.status, 0) << r.out;
        fs::path out;
        for (auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename() != "Novel.epub" && e.path().extension() == ".epub") out = e.path();
        ASSERT_FALSE(out.empty()) << r.out;
        const auto members = zipDetails(out);
        ASSERT_FALSE(members.empty());
        EXPECT_EQ(members[0].name, "mimetype");
        EXPECT_EQ(members[0].method, ZIP_CM_STORE);
        EXPECT_EQ(std::count_if(members.begin(), members.end(), [](auto& m) { return m.name == "mimetype"; }),
                  1);
        EXPECT_EQ(fftest::zipRead(out, "mimetype"), "application/epub+zip");
    }
}

// A stop signal ends a job at once, even while KindleGen runs: the child is ended, the job
// fails with "Conversion interrupted.", and neither a temporary folder nor a part of
// the book is left.
TEST(Stop, InterruptSignalEndsTheJobAndItsChildrenAtOnce) {
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    kg.set("FF_KINDLEGEN_DELAY", "30");
    kg.set("FF_KINDLEGEN_CALLS", (dir / "calls.log").string());
    const fs::path book = comic(dir / "Book");
    const fs::path pidFile = dir / "c2e.pid";
    auto job = std::async(std::launch::async, [&] {
        return fftest::run({"sh", "-c", "\"$0\" \"$@\" & echo $! > '" + pidFile.string() + "'; wait $!",
                            FF_C2E, "-p", "KPW5", "-f", "MOBI", "-d", book.string()},
                           dir.path());
    });
    // KindleGen has started converting when its second call is logged.
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
        if (fs::exists(dir / "calls.log") &&
            contains(fftest::readFile(dir / "calls.log"), "-dont_append_source"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int pid = std::stoi(fftest::readFile(pidFile));
    const auto asked = Clock::now();
    ::kill(pid, SIGTERM);
    const auto r = job.get();
    const double latency = std::chrono::duration<double>(Clock::now() - asked).count();
    std::cout << "stop latency of ozm-c2e during KindleGen: " << latency << " s\n";
    EXPECT_LT(latency, 5.0);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Conversion interrupted.")) << r.out;
    EXPECT_TRUE(fs::exists(book));
    EXPECT_FALSE(fs::exists(dir / "Book.epub"));
    EXPECT_FALSE(fs::exists(dir / "Book.mobi"));
    EXPECT_EQ(jobFolders(dir.tmp()), std::vector<std::string>{});
}

// The first failed volume ends the KindleGen runs of the others at once instead of
// waiting for them.
TEST(Stop, TheFirstFailedVolumeEndsTheOtherKindleGenRuns) {
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    kg.set("FF_KINDLEGEN_MATCH", "Book 1");
    kg.set("FF_KINDLEGEN_SCRIPT", "Error(prcgen):E9: cannot build");
    kg.set("FF_KINDLEGEN_STATUS", "2");
    kg.set("FF_KINDLEGEN_DELAY_MATCH", "Book 2");
    kg.set("FF_KINDLEGEN_DELAY", "30");
    const fs::path book = comic(dir / "Book", 2, 2);
    const auto started = Clock::now();
    const auto r = c2e(dir, {"-p", "KPW5", "-f", "MOBI", "-b", "2", book.string()});
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Error(prcgen):E9: cannot build")) << r.out;
    EXPECT_LT(seconds, 20.0) << "the 30-second run of the second volume was not waited for";
}

// ---- --delete keeps what it must, and says so ----

// `@` in an argument stands for the test folder.
std::vector<std::string> expand(const fftest::TestDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const auto& a : args) out.push_back(a.starts_with("@") ? (dir.path() / a.substr(1)).string() : a);
    return out;
}

// A folder source "Book" (two chapters) and an archive "Book.cbz" of pages.
void sourcesFor(const fftest::TestDir& dir) {
    comic(dir / "Book", 2, 2);
    comic(dir / "flat", 1, 2);
    const auto made = fftest::run(
        {FF_FIXTURES, "source-archive", "cbz", (dir / "Book.cbz").string(), (dir / "flat").string()});
    ASSERT_EQ(made.status, 0) << made.out;
    ASSERT_TRUE(fs::is_regular_file(dir / "Book.cbz"));
}

struct DeleteCase {
    const char* label;
    std::vector<std::string> args;
    const char* source;  // relative to the test folder
    const char* book;    // where the book must be
    bool sourceKept;
};

void PrintTo(const DeleteCase& c, std::ostream* os) {
    *os << c.label;
}

class DeleteWithOutputs : public testing::TestWithParam<DeleteCase> {};

// A source that holds the finished book (or the folder it is saved in) is kept, with a
// warning saying why; one that holds none of it goes.
TEST_P(DeleteWithOutputs, NeverTakesTheBookWithTheSource) {
    const DeleteCase& c = GetParam();
    fftest::TestDir dir;
    sourcesFor(dir);
    const auto r = c2e(dir, expand(dir, c.args));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir / c.book)) << r.out;
    EXPECT_EQ(fs::exists(dir / c.source), c.sourceKept) << r.out;
    const std::string warning = "Warning: The source \"" + (dir / c.source).string();
    EXPECT_EQ(contains(r.out, warning), c.sourceKept) << r.out;
    if (c.sourceKept) {
        EXPECT_TRUE(contains(r.out, "was not deleted: it holds")) << r.out;
        EXPECT_EQ(fftest::listTree(dir / "Book").size(), 5u) << "the four pages and the book";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, DeleteWithOutputs,
    testing::Values(
        DeleteCase{"saveFolderInsideTheSource", {"-d", "-p", "KPW5", "-f", "EPUB", "-o", "@Book/out", "@Book"}, "Book",
                   "Book/out/Book.epub", true},
        DeleteCase{"bookFileInsideTheSource", {"-d", "-p", "KPW5", "-f", "EPUB", "-o", "@Book/book.epub", "@Book"},
                   "Book", "Book/book.epub", true},
        DeleteCase{"cbzIntoTheSource", {"-d", "-n", "-f", "CBZ", "-o", "@Book/out", "@Book"}, "Book",
                   "Book/out/Book.cbz", true},
        DeleteCase{"sourceWithATrailingSlash", {"-d", "-n", "-f", "CBZ", "-o", "@Book/out", "@Book/"}, "Book",
                   "Book/out/Book.cbz", true},
        DeleteCase{"bookBesideAFolderSource", {"-d", "-n", "-f", "CBZ", "@Book"}, "Book", "Book.cbz", false},
        DeleteCase{"bookBesideAnArchiveSource", {"-d", "-n", "-f", "CBZ", "@Book.cbz"}, "Book.cbz",
                   "Book_ozm0.cbz", false},
        DeleteCase{"archiveSourceIntoAFolder", {"-d", "-p", "KPW5", "-f", "EPUB", "-o", "@out", "@Book.cbz"},
                   "Book.cbz", "out/Book.epub", false}),
    [](const auto& info) { return std::string(info.param.label); });

// Runs ozm-c2e as the owner of the test's folder. Root may change anything, so when the
// test runs as root the folder is handed to an unprivileged user who runs the program.
platform::CompletedProcess c2eAsOwner(const fftest::TestDir& dir, const std::vector<std::string>& args) {
    if (::geteuid() != 0) return c2e(dir, args);
    constexpr uid_t kNobody = 65534;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    EXPECT_EQ(::lchown(dir.path().c_str(), kNobody, kNobody), 0);
    std::vector<std::string> command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", FF_C2E};
    command.insert(command.end(), args.begin(), args.end());
    return fftest::run(command, dir.path());
}

struct KeptCase {
    const char* label;
    std::function<std::vector<std::string>(const fftest::TestDir& dir)> prepare;  // returns the arguments
    std::vector<const char*> sources;  // relative to the test folder: each kept and named
    const char* why;
    const char* book;      // made all the same, relative to the test folder
    bool asOwner = false;  // run by the owner of the files, whom permissions bind
};

void PrintTo(const KeptCase& c, std::ostream* os) {
    *os << c.label;
}

class DeleteThatCannotDelete : public testing::TestWithParam<KeptCase> {};

// --delete that keeps a source says so, naming it, and the book is made all the same.
TEST_P(DeleteThatCannotDelete, SaysWhyInAWarningNamingTheSource) {
    const KeptCase& c = GetParam();
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    const std::vector<std::string> args = c.prepare(dir);
    // A source's files (or the file itself) with their bytes.
    const auto contents = [&](const fs::path& source) {
        std::map<std::string, std::string> files;
        if (fs::is_regular_file(source)) files[""] = fftest::readFile(source);
        for (const auto& file : fs::is_directory(source) ? fftest::listTree(source) : std::vector<std::string>{})
            files[file] = fftest::readFile(source / file);
        return files;
    };
    std::map<std::string, std::map<std::string, std::string>> before;
    for (const char* source : c.sources) before[source] = contents(dir / source);
    const auto r = c.asOwner ? c2eAsOwner(dir, args) : c2e(dir, args);
    if (c.asOwner) fs::permissions(dir / "Book", fs::perms::owner_all, fs::perm_options::add);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* source : c.sources) {
        EXPECT_TRUE(fs::exists(dir / source)) << source;
        EXPECT_EQ(contents(dir / source), before[source]) << source;
        EXPECT_TRUE(contains(r.out, "Warning: The source \"" + (dir / source).string() + "\"")) << r.out;
    }
    EXPECT_TRUE(contains(r.out, c.why)) << r.out;
    if (c.asOwner) {
        EXPECT_TRUE(contains(r.out, "(the folder \"" + (dir / "Book").string() + "\" is read-only)")) << r.out;
    }
    EXPECT_TRUE(fs::is_regular_file(dir / c.book)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DeleteThatCannotDelete,
    testing::Values(
        KeptCase{"readOnlySourceFolder",
                 [](const fftest::TestDir& dir) {
                     comic(dir / "Book", 2, 2);
                     fs::permissions(dir / "Book", fs::perms::owner_write | fs::perms::group_write |
                                                       fs::perms::others_write,
                                     fs::perm_options::remove);
                     return std::vector<std::string>{"-d", "-n", "-f", "CBZ", (dir / "Book").string()};
                 },
                 {"Book"},
                 "could not be deleted (the folder",
                 "Book.cbz",
                 true},
        KeptCase{"fileFusion",
                 [](const fftest::TestDir& dir) {
                     comic(dir / "Book", 1, 2);
                     comic(dir / "More", 1, 2);
                     return std::vector<std::string>{"--filefusion", "-d",  "-n", "-f", "CBZ",
                                                     (dir / "Book").string(), (dir / "More").string()};
                 },
                 {"Book", "More"},
                 "file fusion keeps its sources",
                 "Book [fused].cbz"},
        KeptCase{"epubPassthrough",
                 [](const fftest::TestDir& dir) {
                     comic(dir / "Book", 1, 2);
                     const auto made = fftest::run({FF_FIXTURES, "source-archive", "epub",
                                                    (dir / "Book.epub").string(), (dir / "Book").string()});
                     EXPECT_EQ(made.status, 0) << made.out;
                     return std::vector<std::string>{"-d", "-p", "KPW5", "--epub-passthrough", "--no-preflight",
                                                     (dir / "Book.epub").string()};
                 },
                 {"Book.epub"},
                 "passed through to KindleGen keeps its source",
                 "Book.mobi"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the sweep of stale temporary folders ----

// A user's folders that only share our prefixes survive a run, while a real leftover
// (of a killed job) beside them is swept.
TEST(ParallelJobs, TheSweepTakesOnlyOurOwnLeftovers) {
    fftest::TestDir dir;
    const std::vector<fs::path> userFiles = {dir.tmp() / "LLL-my-scans" / "page 1.jpg",
                                             dir.tmp() / "OZM-notes" / "todo.txt",
                                             dir.tmp() / "LLL-" / "x.png"};
    for (const auto& file : userFiles) fftest::writeFile(file, "mine");
    fs::create_directories(dir.tmp() / "OZM-empty");
    fftest::writeFile(dir / "elsewhere" / "keep.jpg", "mine");
    fs::create_directory_symlink(dir / "elsewhere", dir.tmp() / "OZM-link");

    const fs::path big = comic(dir / "Big", 1, 8, 1600, 2400);
    standin::ScopedEnv env;
    env.set("FF_WORKERS", "1");
    std::stop_source kill;
    auto killed = std::async(std::launch::async, [&] {
        platform::SubprocessSettings s;
        s.cwd = dir.path();
        s.stop = kill.get_token();  // SIGKILL, as a crash would end it
        try {
            platform::subprocess_run({FF_C2E, "-p", "KPW5", "-f", "CBZ", big.string()}, s);
        } catch (const platform::Cancelled&) {
        }
    });
    const auto before = jobFolders(dir.tmp());
    // The job's folder is ours once its marker is there.
    const auto marked = [&] {
        for (const auto& name : jobFolders(dir.tmp()))
            if (name.ends_with(".folioforge")) return true;
        return false;
    };
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end && !marked()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill.request_stop();
    killed.get();
    ASSERT_GT(jobFolders(dir.tmp()).size(), before.size()) << "the killed job left its folder";

    const fs::path small = comic(dir / "Small");
    const auto r = c2e(dir, {"-n", "-f", "CBZ", small.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto& file : userFiles) EXPECT_EQ(fftest::readFile(file), "mine") << file;
    EXPECT_TRUE(fs::is_directory(dir.tmp() / "OZM-empty"));
    EXPECT_TRUE(fs::is_symlink(dir.tmp() / "OZM-link"));
    EXPECT_EQ(fftest::readFile(dir / "elsewhere" / "keep.jpg"), "mine");
    EXPECT_EQ(jobFolders(dir.tmp()), before) << "the leftover and its marker went, the user's folders stayed";
}

// ---- archive members whose names are too long for a file name ----

struct LongName {
    const char* label;
    std::vector<std::string> members;
    int status;
    const char* said;
};

void PrintTo(const LongName& c, std::ostream* os) {
    *os << c.label;
}

class LongMemberNames : public testing::TestWithParam<LongName> {};

// Names over 255 bytes are shortened in order; a clash of shortened names is a sentence
// naming the members, never a file-system error showing a temporary path.
TEST_P(LongMemberNames, AreShortenedOrNamedInASentence) {
    const LongName& c = GetParam();
    fftest::TestDir dir;
    std::vector<std::pair<std::string, std::string>> members;
    for (std::size_t i = 0; i < c.members.size(); ++i)
        members.emplace_back(c.members[i], fftest::sourcePageJpeg(static_cast<int>(i)));
    fftest::writeZip(dir / "Book.cbz", members);
    const auto r = c2e(dir, {"-n", "-f", "CBZ", "-o", (dir / "out.cbz").string(), (dir / "Book.cbz").string()});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(contains(r.out, c.said)) << r.out;
    EXPECT_FALSE(contains(r.out, "filesystem error")) << r.out;
    EXPECT_FALSE(contains(r.out, dir.tmp().string())) << r.out;
    EXPECT_EQ(jobFolders(dir.tmp()), std::vector<std::string>{});
    if (c.status != 0) {
        EXPECT_FALSE(fs::exists(dir / "out.cbz"));
        return;
    }
    // Every page is in the book, in the members' order.
    std::vector<std::string> pages;
    for (const auto& m : fftest::zipMembers(dir / "out.cbz"))
        if (!m.ends_with("/")) pages.push_back(m);
    ASSERT_EQ(pages.size(), c.members.size());
    std::sort(pages.begin(), pages.end());
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(fftest::zipRead(dir / "out.cbz", pages[i]), fftest::sourcePageJpeg(static_cast<int>(i))) << pages[i];
}

const std::string kLong = "A Long Series Name " + std::string(260, 'x');

INSTANTIATE_TEST_SUITE_P(
    Members, LongMemberNames,
    testing::Values(LongName{"shortenedInOrder",
                             {kLong + " page 8.jpg", kLong + " page 9.jpg", kLong + " page 10.jpg"},
                             0,
                             "makeBook: "},
                    LongName{"longChapterFolder", {kLong + "/01.jpg", kLong + "/02.jpg"}, 0, "makeBook: "},
                    LongName{"clash",
                             {"p" + std::string(200, 'a') + "1" + std::string(200, 'b') + ".jpg",
                              "p" + std::string(200, 'a') + "2" + std::string(200, 'b') + ".jpg"},
                             1,
                             "would be written under one name"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

// ---- damaged sources never pass as shorter books ----

struct DamagedSource {
    const char* label;
    std::vector<std::string> fixture;  // ff-fixtures arguments; the source's path goes at index 2
    const char* source;
    const char* says;
};

void PrintTo(const DamagedSource& d, std::ostream* os) {
    *os << d.label;
}

class DamagedSources : public testing::TestWithParam<DamagedSource> {};

// Each fails with a sentence that names the file and what was lost, exit 1, and leaves no
// book and no temporary folder.
TEST_P(DamagedSources, FailWithTheirSentenceAndLeaveNoBook) {
    const DamagedSource& d = GetParam();
    fftest::TestDir dir;
    const auto pages = fftest::run({FF_FIXTURES, "source-pages", (dir / "pages").string(), "4"});
    ASSERT_EQ(pages.status, 0) << pages.out;
    std::vector<std::string> args{FF_FIXTURES};
    args.insert(args.end(), d.fixture.begin(), d.fixture.end());
    args.insert(args.begin() + 3, (dir / "in" / d.source).string());
    args.push_back((dir / "pages").string());
    fs::create_directories(dir / "in");
    const auto made = fftest::run(args);
    ASSERT_EQ(made.status, 0) << made.out;
    for (const char* format : {"CBZ", "EPUB"}) {
        SCOPED_TRACE(format);
        const auto r = c2e(dir, {"-p", "KV", "-f", format, (dir / "in" / d.source).string()});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, d.says)) << r.out;
        EXPECT_EQ(fftest::listTree(dir / "in"), std::vector<std::string>{d.source});
        EXPECT_EQ(jobFolders(dir.tmp()), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DamagedSources,
    testing::Values(DamagedSource{"tarWithADamagedMemberHeader",
                                  {"source-archive", "damaged-tar"},
                                  "Book.tar",
                                  "Book.tar is damaged ("},
                    DamagedSource{"pdfWithAnUnloadablePage",
                                  {"source-pdf", "damaged-page"},
                                  "Book.pdf",
                                  "Page 1 of Book.pdf could not be read: its page object is damaged."},
                    DamagedSource{
                        "epubListingOnePage20000Times",
                        {"source-archive", "epub-repeated-spine"},
                        "Book.epub",
                        "The reading-order item \"page_ozm-0001\" is listed 20001 times in the spine"}),
    [](const auto& info) { return std::string(info.param.label); });

// A JPEG cut off at 40 % of its bytes still makes its page, as far as its data goes, and
// the page is named in a warning on the console and in the receipt.
TEST(TruncatedPages, AreKeptAndNamedInAWarning) {
    fftest::TestDir dir;
    comic(dir / "Book", 1, 3, 600, 900);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "Book")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    const fs::path cut = dir / "Book" / names.front();
    const std::string bytes = fftest::readFile(cut);
    fftest::writeFile(cut, bytes.substr(0, bytes.size() * 4 / 10));
    const fs::path receipt = dir / "run.json";
    const auto r =
        c2e(dir, {"-p", "KV", "-f", "CBZ", "--receipt", receipt.string(), (dir / "Book").string()});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string warning =
        "Page " + names.front() + " of Book ends early; the rest of the page is grey.";
    EXPECT_TRUE(contains(r.out, "Warning: " + warning)) << r.out;
    const std::string doc = fftest::readFile(receipt);
    EXPECT_TRUE(contains(doc, "\"TRUNCATED_PAGE\"")) << doc;
    EXPECT_TRUE(contains(doc, warning)) << doc;
    // The whole pages stay without a word.
    EXPECT_EQ(r.out.find("ends early", r.out.find(warning) + warning.size()), std::string::npos) << r.out;
}

// A stop on a busy machine, with both workers in the middle of large scans, ends the
// process within 2 seconds, and neither its work folder, its marker nor a book is left.
TEST(Stop, TerminationOnABusyMachineEndsWithinTwoSecondsAndLeavesNothing) {
    fftest::TestDir dir;
    const fs::path book = comic(dir / "Book", 1, 16, 2400, 3600);
    standin::ScopedEnv env;
    env.set("FF_WORKERS", "2");
    // Four spinning threads on a machine of two cores or so.
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (int i = 0; i < 4; ++i)
        load.emplace_back([&busy] {
            volatile unsigned long n = 0;
            while (busy.load(std::memory_order_relaxed)) n = n + 1;
        });
    const fs::path pidFile = dir / "c2e.pid";
    auto job = std::async(std::launch::async, [&] {
        return fftest::run({"sh", "-c", "\"$0\" \"$@\" & echo $! > '" + pidFile.string() + "'; wait $!",
                            FF_C2E, "-p", "KPW5", "-f", "EPUB", book.string()},
                           dir.path());
    });
    // The first page is saved: both workers are now on the next ones.
    bool processing = false;
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (!processing && Clock::now() < end) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir.tmp(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            processing = processing || contains(it->path().filename().string(), "-ozm-");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(processing);
    const int pid = std::stoi(fftest::readFile(pidFile));
    const auto asked = Clock::now();
    ::kill(pid, SIGTERM);
    const auto r = job.get();
    const double latency = std::chrono::duration<double>(Clock::now() - asked).count();
    busy = false;
    for (auto& t : load) t.join();
    std::cout << "stop latency of ozm-c2e with both workers mid-page on a busy machine: " << latency
              << " s\n";
    EXPECT_LT(latency, 2.0);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Conversion interrupted.")) << r.out;
    EXPECT_FALSE(fs::exists(dir / "Book.epub"));
    EXPECT_EQ(fftest::listTree(dir.tmp()), std::vector<std::string>{});
    EXPECT_EQ(jobFolders(dir.tmp()), std::vector<std::string>{});
}
