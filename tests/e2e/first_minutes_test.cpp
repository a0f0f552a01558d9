// ozm-c2e as a new user meets it: what a command line without input, an unknown format or
// a request for the version answers; a failed source named while the others are still
// made; each book said where it went; an output folder that cannot take the book refused
// before any page is worked on, in the file system's words.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <random>

#include "imaging/codec.h"
#include "support/pages.h"
#include "support/test_env.h"
#include "tools/kindlegen/standin.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The command line of ozm-c2e with "@" standing for the test folder.
std::vector<std::string> c2eCommand(const fftest::TestDir& dir, std::vector<std::string> args) {
    for (auto& a : args)
        if (a.starts_with("@")) a = (dir.path() / a.substr(1)).string();
    args.insert(args.begin(), FF_C2E);
    return args;
}

platform::CompletedProcess c2e(const fftest::TestDir& dir, const std::vector<std::string>& args) {
    return fftest::run(c2eCommand(dir, args), dir.path());
}

// The same with standard output and standard error apart.
platform::CompletedProcess c2eApart(const fftest::TestDir& dir, const std::vector<std::string>& args) {
    platform::SubprocessSettings s;
    s.cwd = dir.path();
    return platform::subprocess_run(c2eCommand(dir, args), s);
}

void book(const fs::path& folder, int pages = 2) {
    for (int i = 1; i <= pages; ++i)
        fftest::writePage(folder / (std::to_string(i) + ".png"),
                          {.width = 300, .height = 450, .seed = std::uint32_t(i)});
}

// Grey noise compresses hardly at all, and -u enlarges it to the screen: a book many times
// its source's size.
void noiseBook(const fs::path& folder, int pages) {
    std::mt19937 random(7);
    for (int i = 1; i <= pages; ++i) {
        imaging::Image page(200, 300, imaging::Mode::L);
        for (auto& v : page.data) v = static_cast<std::uint8_t>(random());
        fftest::writeFile(folder / (std::to_string(i) + ".png"), imaging::encodePng(page));
    }
}

struct FirstCase {
    const char* label;
    std::vector<std::string> args;  // "@" stands for the test folder, which holds the folder "Book"
    int status;
    std::vector<const char*> said;  // each somewhere in the merged output
    const char* written = nullptr;  // the book a run that goes writes, relative to the test folder
};

void PrintTo(const FirstCase& c, std::ostream* os) {
    *os << c.label;
}

class FirstCommand : public testing::TestWithParam<FirstCase> {};

TEST_P(FirstCommand, AnswersWithItsStatusAndSentence) {
    const FirstCase& c = GetParam();
    fftest::TestDir dir;
    book(dir / "Book");
    const auto before = fftest::listTree(dir.path());
    const auto r = c2e(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const char* said : c.said) {
        EXPECT_TRUE(has(r.out, said)) << said << "\n" << r.out;
    }
    if (c.status == 2) {
        EXPECT_EQ(fftest::listTree(dir.path()), before) << "nothing was written";
    }
    if (c.written) {
        EXPECT_TRUE(fs::is_regular_file(dir / c.written)) << r.out;
    }
    EXPECT_TRUE(fs::is_empty(dir.tmp()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstCommand,
    testing::Values(
        FirstCase{"noInputAtAll",
                  {},
                  2,
                  {"usage: ozm-c2e [options] input [input ...]", "ozm-c2e: error: no input given"}},
        FirstCase{"optionsButNoInput", {"-p", "KPW5"}, 2, {"ozm-c2e: error: no input given"}},
        FirstCase{"help",
                  {"--help"},
                  0,
                  {"usage: ozm-c2e [options] input [input ...]", "PROFILES:", "KPW5", "Kindle Paperwhite 5",
                   "KoL", "Kobo Libra", "ENVIRONMENT:", "FF_WORKERS", "FF_MEMORY_LIMIT_MB",
                   "SOURCE_DATE_EPOCH", "EXIT STATUS:", "-V, --version"}},
        FirstCase{"version", {"--version"}, 0, {"ozm-c2e 11.0.1"}},
        FirstCase{"versionShort", {"-V"}, 0, {"ozm-c2e 11.0.1"}},
        FirstCase{
            "formatMisspelt",
            {"-f", "EPBU", "@Book"},
            2,
            {"Unknown output format \"EPBU\". Choose one of: Auto, MOBI, MOBI-PASSTHROUGH, EPUB, CBZ, KFX, "
             "MOBI+EPUB, PDF, AZW3."}},
        FirstCase{"formatPdfMisspelt", {"-f", "PFD", "@Book"}, 2, {"Unknown output format \"PFD\""}},
        FirstCase{
            "formatShortened", {"-p", "KPW5", "-f", "AZW", "@Book"}, 2, {"Unknown output format \"AZW\""}},
        FirstCase{
            "formatInSmallLetters", {"-p", "KoL", "-f", "cbz", "-n", "@Book"}, 0, {"Wrote "}, "Book.cbz"},
        FirstCase{"missingSource",
                  {"-f", "CBZ", "@nosuch.cbz"},
                  1,
                  {"Failed to open source file/directory: ", "nosuch.cbz"}},
        FirstCase{"panelsOnlyForTheReceipt",
                  {"-p", "KoL", "-f", "CBZ", "--detect-panels", "@Book"},
                  0,
                  {"Note: KoL has no panel view and --panel-pages is not given, so the panels found are only "
                   "listed in the receipt."},
                  "Book.cbz"}),
    [](const auto& info) { return std::string(info.param.label); });

// Several sources: the broken one in the middle is named, the others are made, and the run
// ends with one line of what failed and status 1.
TEST(FirstMinutes, ABrokenSourceAmongOthersIsNamedAndTheOthersAreMade) {
    fftest::TestDir dir;
    book(dir / "A");
    fftest::writeFile(dir / "Broken.cbz", "this is not an archive of any kind");
    book(dir / "C");
    const auto r = c2e(dir, {"-p", "KoL", "-f", "CBZ", "@A", "@Broken.cbz", "@C"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir / "A.cbz")) << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir / "C.cbz")) << r.out;
    EXPECT_TRUE(has(r.out, "Wrote " + (dir / "A.cbz").string())) << r.out;
    EXPECT_TRUE(has(r.out, "Wrote " + (dir / "C.cbz").string())) << r.out;
    EXPECT_TRUE(has(r.out, "1 of 3 books could not be made: " + (dir / "Broken.cbz").string())) << r.out;
    // The failure's own sentence names the file.
    bool named = false;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("1 of 3") && !line.starts_with("Working on") && has(line, "Broken.cbz"))
            named = true;
    EXPECT_TRUE(named) << r.out;
    EXPECT_TRUE(fs::is_empty(dir.tmp()));
}

// A second run finds the first book's name taken and says which name the book took.
TEST(FirstMinutes, ABookThatTookAnotherNameSaysSo) {
    fftest::TestDir dir;
    book(dir / "Book");
    ASSERT_EQ(c2e(dir, {"-p", "KoL", "-f", "CBZ", "-n", "@Book"}).status, 0);
    const auto r = c2e(dir, {"-p", "KoL", "-f", "CBZ", "-n", "@Book"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Wrote " + (dir / "Book_ozm0.cbz").string() +
                               " (Book.cbz was already there, so the book took another name)"))
        << r.out;
}

// Warnings and errors go to standard error, the book's place to standard output.
TEST(FirstMinutes, ErrorsGoToStandardErrorAndTheBookToStandardOutput) {
    fftest::TestDir dir;
    book(dir / "Book");
    {
        standin::NoKindleGenOnPath noKindleGen;
        const auto r = c2eApart(dir, {"-p", "KPW5", "-f", "MOBI", "@Book"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, "ERROR: KindleGen is missing!")) << r.err;
        EXPECT_FALSE(has(r.out, "KindleGen is missing")) << r.out;
    }
    const auto r = c2eApart(dir, {"-p", "KoL", "-f", "CBZ", "@Book"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Wrote " + (dir / "Book.cbz").string())) << r.out;
}

// A file system of its own for a test: a small tmpfs, mounted while the object lives.
class Tmpfs {
public:
    Tmpfs(const fs::path& at, const std::string& options) : at_(at) {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) error_ = std::strerror(errno);
    }
    ~Tmpfs() {
        if (error_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }
    const std::string& error() const { return error_; }

private:
    fs::path at_;
    std::string error_;
};

#define SKIP_UNLESS_ROOT() \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it mounts file systems of its own";

struct FullCase {
    const char* label;
    const char* format;
    const char* profile;
    const char* extension;
};

void PrintTo(const FullCase& c, std::ostream* os) {
    *os << c.label;
}

class FullDisk : public testing::TestWithParam<FullCase> {};

// The estimate lets the book start, and the disk fills while it is written: one sentence
// names the file and the reason, no tool's raw lines, and nothing half-written is left.
TEST_P(FullDisk, FailsWithOneSentenceNamingTheFile) {
    SKIP_UNLESS_ROOT();
    const FullCase& c = GetParam();
    fftest::TestDir dir;
    noiseBook(dir / "Noise", 3);
    Tmpfs small(dir / "out", "size=512k");
    if (!small.error().empty()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << small.error();
    const auto r = c2eApart(dir, {"-p", c.profile, "-f", c.format, "-u", "-o", "@out", "@Noise"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string book = (dir / "out" / ("Noise" + std::string(c.extension))).string();
    EXPECT_TRUE(has(r.err, book)) << r.err;
    EXPECT_TRUE(has(r.err, "o space left on device")) << r.err;
    EXPECT_FALSE(has(r.err, "7-Zip [64]")) << "the tool's own lines stay out of the message\n" << r.err;
    EXPECT_TRUE(fftest::listTree(dir / "out").empty()) << r.err;
    EXPECT_TRUE(fs::is_empty(dir.tmp()));
}

INSTANTIATE_TEST_SUITE_P(Formats, FullDisk,
                         testing::Values(FullCase{"cbz", "CBZ", "KoL", ".cbz"},
                                         FullCase{"epub", "EPUB", "KPW5", ".epub"},
                                         FullCase{"azw3", "AZW3", "KPW5", ".azw3"},
                                         FullCase{"pdf", "PDF", "KoL", ".pdf"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A disk plainly too small, and a read-only one, are refused before the pages are worked on.
TEST(FirstMinutes, AnOutputFolderThatCannotTakeTheBookIsRefusedFirst) {
    SKIP_UNLESS_ROOT();
    fftest::TestDir dir;
    noiseBook(dir / "Noise", 3);
    {
        Tmpfs tiny(dir / "tiny", "size=64k");
        if (!tiny.error().empty()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << tiny.error();
        const auto r = c2e(dir, {"-p", "KoL", "-f", "CBZ", "-o", "@tiny", "@Noise"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(
            has(r.out, "There is not enough free space in " + (dir / "tiny").string() + " for the book"))
            << r.out;
        EXPECT_FALSE(has(r.out, "Processing images")) << r.out;
    }
    {
        Tmpfs readOnly(dir / "ro", "size=1m");
        ASSERT_TRUE(readOnly.error().empty()) << readOnly.error();
        ASSERT_EQ(::mount(nullptr, (dir / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
        const auto r = c2e(dir, {"-p", "KoL", "-f", "CBZ", "-o", "@ro", "@Noise"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(
            r.out, "The book cannot be written into " + (dir / "ro").string() + ": read-only file system."))
            << r.out;
        EXPECT_FALSE(has(r.out, "Processing images")) << r.out;
    }
    EXPECT_TRUE(fs::is_empty(dir.tmp()));
}

// A folder the user may not write into, found before the pages are worked on (run as an
// unprivileged user, since root may write anywhere).
TEST(FirstMinutes, AFolderTheUserMayNotWriteIntoIsRefusedFirst) {
    SKIP_UNLESS_ROOT();
    constexpr uid_t kNobody = 65534;
    fftest::TestDir dir;
    book(dir / "Book");
    fs::create_directories(dir / "locked");
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    ASSERT_EQ(::lchown(dir.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::lchown((dir / "locked").c_str(), 0, 0), 0);
    fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    const auto r = fftest::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", FF_C2E, "-p",
                                "KoL", "-f", "CBZ", "-o", (dir / "locked").string(), (dir / "Book").string()},
                               dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(
        has(r.out, "The book cannot be written into " + (dir / "locked").string() + ": permission denied."))
        << r.out;
    EXPECT_FALSE(has(r.out, "Processing images")) << r.out;
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
    EXPECT_TRUE(fs::is_empty(dir.tmp()));
}

}  // namespace
