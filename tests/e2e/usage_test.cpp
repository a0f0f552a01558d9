// ozm-c2e's exit statuses for command lines that cannot be carried out: usage errors
// (an unknown profile or format among them) exit 2 before any work, and refused option
// combinations fail the job (1).
#include <gtest/gtest.h>

#include "support/pages.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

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
    fftest::writePage(dir / "Book" / "1.png", {});
    fs::create_directories(dir / "x.cbz");
    const auto before = fftest::listTree(dir.path());
    std::vector<std::string> command = {FF_C2E};
    for (const auto& a : c.args) command.push_back(a.starts_with("@") ? (dir.path() / a.substr(1)).string() : a);
    const auto r = fftest::run(command, dir.path());
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    if (c.status == 2) {
        EXPECT_NE(r.out.find("usage: ozm-c2e [options] input [input ...]"), std::string::npos) << r.out;
        EXPECT_EQ(fftest::listTree(dir.path()), before) << "nothing was written";
    }
    if (c.written) {
        EXPECT_TRUE(fs::is_regular_file(dir / c.written)) << r.out;
    }
    EXPECT_TRUE(fs::is_empty(dir.tmp()));
}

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

}  // namespace
