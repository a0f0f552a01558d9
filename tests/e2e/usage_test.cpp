// ozm-c2e's exit statuses for command lines that cannot be carried out: usage errors
// (an unknown profile or format among them) exit 2 before any work, and refused option
// combinations fail the job (1). ozm-c2p's alike, with its streams: what it was asked for
// (help, version) on standard output, errors on standard error.
#include <gtest/gtest.h>

#include "support/pages.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// One command line: args items starting with "@" are replaced by that path inside the test folder;
// said is a part of the output that must appear; written, when set, is a file the run must leave.
struct UsageCase {
    const char* label;
    std::vector<std::string> args;  // "@" stands for the test folder
    int status;
    const char* said;
    const char* written;  // the book a run that goes writes, relative to the test folder
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.label; }

class CommandLine : public testing::TestWithParam<UsageCase> {};

TEST_P(CommandLine, ExitsWithTheStatusItsKindOfErrorHas) {
    const UsageCase& c = GetParam();
    fftest::TestDir dir;
    // Every case gets a one-page Book folder and a folder named x.cbz, which is the output target
    // of the two "-o @x.cbz" cases.
    fftest::writePage(dir / "Book" / "1.png", {});
    fs::create_directories(dir / "x.cbz");
    // The tree is recorded before the run so usage errors can be shown to write nothing.
    const auto before = fftest::listTree(dir.path());
    std::vector<std::string> command = {FF_C2E};
    // For example "@Book" becomes the test folder's Book path and "@x.cbz" the x.cbz folder; other
    // arguments pass as written.
    for (const auto& a : c.args) command.push_back(a.starts_with("@") ? (dir.path() / a.substr(1)).string() : a);
    const auto r = fftest::run(command, dir.path());
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    // Status 2 marks a usage error: the usage line must be printed and the test folder left
    // exactly as it was.
    if (c.status == 2) {
        EXPECT_NE(r.out.find("usage: ozm-c2e [options] input [input ...]"), std::string::npos) << r.out;
        EXPECT_EQ(fftest::listTree(dir.path()), before) << "nothing was written";
    }
    if (c.written) {
        EXPECT_TRUE(fs::is_regular_file(dir / c.written)) << r.out;
    }
    // The temp folder must be empty after every case, including the one that succeeds.
    EXPECT_TRUE(fs::is_empty(dir.tmp()));
}

// Profile names are matched case for case, so "kpw5" is unknown; a refused combination exits 1,
// not 2; "-o" naming a folder called x.cbz is a usage error for CBZ output, but for EPUB the book
// is written into that folder as x.cbz/Book.epub.
INSTANTIATE_TEST_SUITE_P(
    Errors, CommandLine,
    testing::Values(
        UsageCase{"unknownProfile", {"-p", "Kindle9", "@Book"}, 2, "Unknown device profile \"Kindle9\"", nullptr},
        UsageCase{"profileInTheWrongCase", {"-p", "kpw5", "-f", "CBZ", "@Book"}, 2, "Unknown device profile", nullptr},
        UsageCase{"outputFolderNamedLikeTheBook", {"-f", "CBZ", "-o", "@x.cbz", "@Book"}, 2,
                  "The output \"", nullptr},
        UsageCase{"numberThatIsNot", {"--splitter", "one", "@Book"}, 2, "ozm-c2e: error:", nullptr},
        UsageCase{"refusedCombination", {"-p", "KoL", "-f", "MOBI", "@Book"}, 1,
                  "MOBI/Send to Kindle not supported for non-Kindle profiles", nullptr},
        UsageCase{"unknownFormat", {"-p", "KPW5", "-f", "Bogus", "-n", "@Book"}, 2,
                  "Unknown output format \"Bogus\"", nullptr},
        UsageCase{"outputFolderNamedLikeAnotherFormat", {"-p", "KPW5", "-f", "EPUB", "-n", "-o", "@x.cbz", "@Book"},
                  0, "makeBook: ", "x.cbz/Book.epub"}),
    [](const auto& info) { return std::string(info.param.label); });

// One ozm-c2p command line: out must equal all of standard output once the banner line is removed,
// unless it is "*"; err must be empty when it is "", otherwise it must appear in standard error.
struct SplitterCase {
    const char* label;
    std::vector<std::string> args;  // "@" stands for the test folder
    int status;
    std::string out;  // all of standard output after the banner line, when it has one ("*": any)
    std::string err;  // a part of standard error ("" when it must be empty)
};

void PrintTo(const SplitterCase& c, std::ostream* os) {
    *os << c.label;
}

class SplitterCommandLine : public testing::TestWithParam<SplitterCase> {};

TEST_P(SplitterCommandLine, ExitsWithTheStatusItsKindOfErrorHas) {
    const SplitterCase& c = GetParam();
    fftest::TestDir dir;
    fftest::writePage(dir / "Toon" / "1.png", {});
    const auto before = fftest::listTree(dir.path());
    std::vector<std::string> command = {FF_C2P};
    for (const auto& a : c.args)
        command.push_back(a.starts_with("@") ? (dir.path() / a.substr(1)).string() : a);
    // subprocess_run keeps standard output and standard error apart in r.out and r.err, which the
    // checks below compare separately.
    platform::SubprocessSettings settings;
    settings.cwd = dir.path();
    const auto r = platform::subprocess_run(command, settings);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    std::string out = r.out;
    // The banner line is removed only when output starts with it; if it has no newline, find gives
    // npos, npos + 1 wraps to 0, and nothing is erased.
    if (out.rfind("zudad2adoru v", 0) == 0) out.erase(0, out.find('\n') + 1);
    if (c.out != "*") {
        EXPECT_EQ(out, c.out) << r.err;
    }
    if (c.err.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // rfind from position 0 returns 0 only when standard error starts with the usage line.
    if (c.status == 2) {
        EXPECT_EQ(r.err.rfind("usage: ozm-c2p [options] input [input ...]\n", 0), 0u) << r.err;
    }
    // Any failing run, usage error or not, must leave the test folder as it was.
    if (c.status != 0) {
        EXPECT_EQ(fftest::listTree(dir.path()), before) << "nothing was written";
    }
}

// "-V" prints the version and exits 0 even with an incomplete size and no width; height 0 counts
// as unset; a missing input folder exits 1, not 2; "Toon/" with its trailing slash writes its
// pages as Toon (pages).
INSTANTIATE_TEST_SUITE_P(
    Splitter, SplitterCommandLine,
    testing::Values(
        SplitterCase{"noInputAtAll", {}, 2, "", "ozm-c2p: error: no input given\n"},
        SplitterCase{
            "sizesButNoInput", {"-y", "1448", "-x", "1072"}, 2, "", "ozm-c2p: error: no input given\n"},
        SplitterCase{
            "noHeight", {"-x", "1072", "@Toon"}, 2, "", "ozm-c2p: error: Target height is not set.\n"},
        SplitterCase{
            "zeroHeight", {"-y", "0", "-x", "1072", "@Toon"}, 2, "", "error: Target height is not set."},
        SplitterCase{"negativeHeight",
                     {"-y", "-20", "-x", "1072", "@Toon"},
                     2,
                     "",
                     "error: Target height must be a whole number of pixels greater than 0, not -20."},
        SplitterCase{"noWidth", {"-y", "1448", "@Toon"}, 2, "", "ozm-c2p: error: Target width is not set.\n"},
        SplitterCase{"negativeWidth",
                     {"-y", "1448", "-x", "-1", "@Toon"},
                     2,
                     "",
                     "error: Target width must be a whole number of pixels greater than 0, not -1."},
        SplitterCase{"notANumber", {"-y", "tall", "-x", "1072", "@Toon"}, 2, "", "ozm-c2p: error: "},
        SplitterCase{"notAFolder",
                     {"-y", "1448", "-x", "1072", "nosuch"},
                     1,
                     "",
                     "Provided input is not a directory: nosuch\n"},
        SplitterCase{"version", {"--version"}, 0, std::string("ozm-c2p ") + FF_VERSION + "\n", ""},
        SplitterCase{
            "versionShort", {"-V", "-y", "5", "@Toon"}, 0, std::string("ozm-c2p ") + FF_VERSION + "\n", ""},
        SplitterCase{"help", {"--help"}, 0, "*", ""},
        SplitterCase{"pagesBeside",
                     {"-y", "100", "-x", "100", "Toon/"},
                     0,
                     "Splitting images...\nPages written to Toon (pages)\n",
                     ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Runs with no working folder set and checks that help goes to standard output only and marks
// height and width as required.
TEST(SplitterCommandLine, HelpIsOnStandardOutputAndNamesWhatIsRequired) {
    const auto r = platform::subprocess_run({FF_C2P, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* part :
         {"usage: ozm-c2p [options] input [input ...]\n", "Height of the target device screen (required)",
          "Width of the target device screen (required)", "  -V, --version ", "(pages)"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

}  // namespace
