/*
 * Tests jobs::checkRun, which vets parsed command-line options before any work and throws
 * jobs::UsageError when the run cannot go. Each RunCase holds arguments, where a leading "@"
 * becomes a path in a fresh test folder. It also holds either nullptr, when the run must pass, or
 * a phrase the refusal sentence must contain. One parameterized test is instantiated three times,
 * for receipt paths, output paths and device profiles. Every run shares a fixture of a book file,
 * a page folder, an output folder, folders named like books and a symlink to the book.
 */
#include "jobs/run_checks.h"

#include <gtest/gtest.h>

#include "jobs/options.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

struct RunCase {
    const char* label;
    std::vector<std::string> args;  // "@" stands for the test folder
    const char* refusal;            // a part of the sentence, or nullptr when the run may go
};

// Lets gtest name a case by its label instead of dumping its bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

class CheckRun : public testing::TestWithParam<RunCase> {};

// What the command line refuses before any work, and what it lets through.
TEST_P(CheckRun, RefusesOnlyWhatCannotBeMeant) {
    const RunCase& c = GetParam();
    fftest::TestDir dir;
    fftest::writeFile(dir / "Book.cbz", "zip");
    fftest::writeFile(dir / "Pages" / "p1.png", "png");
    fs::create_directories(dir / "out");
    // Folders ending in .cbz and .mobi, for output paths that name an existing folder.
    fs::create_directories(dir / "d.cbz");
    fs::create_directories(dir / "d.mobi");
    // link.json resolves to Book.cbz, so a receipt reached through it must be seen as the source.
    fs::create_symlink(dir / "Book.cbz", dir / "link.json");
    std::vector<std::string> args;
    for (std::string a : c.args) {
        // rfind('@', 0) == 0 checks only the first character: "@out/run.json" becomes
        // <dir>/out/run.json, and other arguments pass unchanged.
        if (a.rfind('@', 0) == 0) a = (dir.path() / a.substr(1)).string();
        args.push_back(a);
    }
    jobs::Parser parser;
    parser.parse(args);
    // An empty failure text is taken to mean the check threw nothing.
    const std::string failure = fftest::failure([&] { jobs::checkRun(parser.options()); });
    if (!c.refusal) {
        EXPECT_EQ(failure, "");
        return;
    }
    EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
    // Every refusal is a full sentence ending in a period.
    EXPECT_EQ(failure.back(), '.') << failure;
    // The check runs again so the refusal's exception type can be asserted.
    EXPECT_THROW(jobs::checkRun(parser.options()), jobs::UsageError);
}

// A receipt may sit beside the book, in the output folder, or share a stem with a book of another
// format. It is refused when it would be the book to be written (including volume, taken-name,
// MOBI, kepub and fused names), the source itself or a link to it, a path inside a folder source,
// an existing folder, or the source's spreads file. The spreads file is the book path plus .json,
// or the folder name plus .json.
INSTANTIATE_TEST_SUITE_P(
    Receipts, CheckRun,
    testing::Values(
        RunCase{"receiptBeside", {"-f", "CBZ", "--receipt", "@run.json", "@Book.cbz"}, nullptr},
        RunCase{"receiptInTheOutputFolder", {"-f", "CBZ", "-o", "@out", "--receipt", "@out/run.json", "@Pages"}, nullptr},
        RunCase{"receiptIsTheOutputFile",
                {"-p", "KPW5", "-f", "EPUB", "-o", "@out/book.epub", "--receipt", "@out/book.epub", "@Book.cbz"},
                "would replace the book"},
        RunCase{"receiptIsTheSource", {"-f", "CBZ", "--receipt", "@Book.cbz", "@Book.cbz"}, "is the source"},
        RunCase{"receiptIsAPageOfAFolderSource", {"-f", "CBZ", "--receipt", "@Pages/p1.png", "@Pages"},
                "lies inside the source folder"},
        RunCase{"receiptNewInAFolderSource", {"-f", "CBZ", "--receipt", "@Pages/run.json", "@Pages/"},
                "lies inside the source folder"},
        RunCase{"receiptIsALinkToTheSource", {"-f", "CBZ", "--receipt", "@link.json", "@Book.cbz"}, "is the source"},
        RunCase{"receiptIsTheBookBesideAFolder", {"-f", "CBZ", "--receipt", "@Pages.cbz", "@Pages"},
                "would replace the book"},
        RunCase{"receiptIsAVolume", {"-f", "CBZ", "-b", "2", "--receipt", "@Pages 2.cbz", "@Pages"},
                "would replace the book"},
        RunCase{"receiptIsTheBookOfATakenName", {"-f", "CBZ", "--receipt", "@Book_ozm0.cbz", "@Book.cbz"},
                "would replace the book"},
        RunCase{"receiptIsTheMobi", {"-p", "KPW5", "-f", "MOBI", "--receipt", "@Pages.mobi", "@Pages"},
                "would replace the book"},
        RunCase{"receiptIsTheKepub", {"-p", "KoL", "-f", "EPUB", "--receipt", "@Pages.kepub.epub", "@Pages"},
                "would replace the book"},
        RunCase{"receiptIsTheFusedBook",
                {"--filefusion", "-f", "CBZ", "--receipt", "@Pages [fused].cbz", "@Pages", "@Book.cbz"},
                "would replace the book"},
        RunCase{"receiptIsAFolder", {"-f", "CBZ", "--receipt", "@out", "@Book.cbz"}, "is an existing folder"},
        RunCase{"receiptIsTheSpreadsFileOfTheSource", {"-f", "CBZ", "--receipt", "@Book.cbz.json", "@Book.cbz"},
                "is the spreads file of the source"},
        RunCase{"receiptIsTheSpreadsFileOfAFolderSource", {"-f", "CBZ", "--receipt", "@Pages.json", "@Pages/"},
                "is the spreads file of the source"},
        RunCase{"receiptNamedLikeABookOfAnotherFormat", {"-f", "CBZ", "--receipt", "@Book.epub", "@Book.cbz"},
                nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// An -o folder is refused only when its name ends in the book extension the run writes. With -f
// EPUB, "d.cbz" passes; a new file or a plain existing folder also passes.
INSTANTIATE_TEST_SUITE_P(
    Outputs, CheckRun,
    testing::Values(RunCase{"folderNamedLikeTheBook", {"-f", "CBZ", "-o", "@d.cbz", "@Book.cbz"}, "is an existing folder"},
                    RunCase{"folderNamedLikeTheMobi", {"-p", "KPW5", "-f", "MOBI", "-o", "@d.mobi", "@Pages"},
                            "is an existing folder"},
                    RunCase{"passthroughIntoAFolderNamedLikeTheMobi",
                            {"-p", "KPW5", "--epub-passthrough", "-o", "@d.mobi", "@Book.cbz"}, "is an existing folder"},
                    RunCase{"folderNamedLikeAnotherFormat", {"-f", "EPUB", "-o", "@d.cbz", "@Book.cbz"}, nullptr},
                    RunCase{"newBookFile", {"-f", "CBZ", "-o", "@new.cbz", "@Book.cbz"}, nullptr},
                    RunCase{"existingFolder", {"-f", "CBZ", "-o", "@out", "@Book.cbz"}, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// Profile names must match exactly, case included, so "kpw5" is refused where "KPW5" is known.
INSTANTIATE_TEST_SUITE_P(
    Profiles, CheckRun,
    testing::Values(RunCase{"unknown", {"-p", "Kindle9", "@Book.cbz"}, "Unknown device profile \"Kindle9\""},
                    RunCase{"wrongCase", {"-p", "kpw5", "@Book.cbz"}, "Unknown device profile"},
                    RunCase{"known", {"-p", "KoL", "@Book.cbz"}, nullptr},
                    RunCase{"customSizeOfAKnownOne", {"-p", "KoL", "--customwidth", "1000", "@Book.cbz"}, nullptr},
                    // A refused combination is the first job's failure (exit 1), not a usage error.
                    RunCase{"refusedCombination", {"-p", "KoL", "-f", "MOBI", "@Book.cbz"}, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
