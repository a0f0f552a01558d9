// ozm-c2e end to end: the command line, folder sources and the CBZ path.
#include <gtest/gtest.h>

#include <map>

#include "support/pages.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// The vector is taken by value, so putting the executable path at its front leaves the caller's
// arguments unchanged.
platform::CompletedProcess c2e(std::vector<std::string> args, const fs::path& cwd = {}) {
    args.insert(args.begin(), FF_C2E);
    return fftest::run(args, cwd);
}

// Every file below `root` with its content, to show that a source was not touched.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keys are paths relative to root, because each one is joined back onto root to be read, so
    // two snapshots of the same tree compare equal with ==.
    std::map<std::string, std::string> files;
    for (auto& f : fftest::listTree(root)) files[f] = fftest::readFile(root / f);
    return files;
}

// Two chapter folders with three pages each. Seeds 1 to 6 give every page different bytes, so a
// page found in the archive can be traced to its source. The names p1, p2, p10 sort differently as
// plain strings than in natural order.
void makeBook(const fs::path& book) {
    std::uint32_t seed = 1;
    for (auto chapter : {"Chapter 1", "Chapter 2"})
        for (auto page : {"p1.jpg", "p2.jpg", "p10.jpg"}) {
            fftest::PageSpec layout;
            layout.seed = seed++;
            fftest::writePage(book / chapter / page, layout);
        }
}

// Member names of a ZIP without the folder entries some writers add.
std::vector<std::string> zipFiles(const fs::path& zip) {
    // Skipping names that end in '/' drops directory entries. Sorting makes the result independent
    // of the member order inside the archive.
    std::vector<std::string> files;
    for (auto& m : fftest::zipMembers(zip))
        if (m.back() != '/') files.push_back(m);
    std::sort(files.begin(), files.end());
    return files;
}

// Looks only at the top level of tmp. rfind with position 0 is a prefix test for names starting
// with "OZM-".
bool workFoldersLeft(const fs::path& tmp) {
    for (auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("OZM-", 0) == 0) return true;
    return false;
}

}  // namespace

// With no arguments, the usage line and the banner are printed and the status is 2. Options
// without an input are also a usage error.
TEST(C2eCommandLine, HelpUsageErrorsAndExitStatuses) {
    auto none = c2e({});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.out.find("usage: ozm-c2e [options] input [input ...]"), std::string::npos);
    EXPECT_NE(none.out.find("Folioforge engine v11.0.1"), std::string::npos);

    auto optionsOnly = c2e({"-p", "KV"});
    EXPECT_EQ(optionsOnly.status, 2);
    EXPECT_NE(optionsOnly.out.find("no input given"), std::string::npos);
    auto help = c2e({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("MANDATORY:"), std::string::npos);

    // A non-numeric value for -r is a usage error, and its error line follows the usage line
    // directly.
    auto bad = c2e({"-r", "two", "x"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.out.find("usage: ozm-c2e [options] input [input ...]\nozm-c2e: error:"), std::string::npos);
}

TEST(C2eCommandLine, RefusedJobsEndWithTheirSentenceAndStatusOne) {
    fftest::TestDir dir;
    makeBook(dir / "Book");
    // Each job is expected to fail with status 1 unless a case sets its own status.
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int status = 1;
    };
    std::vector<Case> cases = {
        {{"-p", "KoL", "-f", "MOBI", (dir / "Book").string()}, "MOBI/Send to Kindle not supported for non-Kindle profiles"},
        {{"-p", "KPW5", "-f", "MOBI", (dir / "Book").string()}, "ERROR: KindleGen is missing!"},
        {{"-f", "CBZ", (dir / "missing").string()}, "Failed to open source file/directory: " + (dir / "missing").string()},
        // A profile that does not exist is a usage error, refused before any job.
        {{"-p", "Nope", "-f", "CBZ", (dir / "Book").string()}, "Unknown device profile \"Nope\".", 2},
        {{"-p", "OTHER", "-f", "CBZ", (dir / "Book").string()}, "The screen size is not set"},
    };
    for (const auto& c : cases) {
        auto r = c2e(c.args);
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    // Six is the number of pages makeBook wrote, so no output file was created by any refused job.
    EXPECT_EQ(fftest::listTree(dir.path()).size(), 6u);  // nothing was written anywhere
    EXPECT_FALSE(workFoldersLeft(dir.tmp()));
}

TEST(C2eCbz, FolderWithChaptersBecomesACbzInReadingOrderAndCollidesCleanly) {
    fftest::TestDir dir;
    const fs::path book = dir / "Book";
    makeBook(book);
    const auto before = snapshot(book);

    // -n skips image processing, so the page bytes can be compared with the sources. The archive
    // is written beside the source folder and named after it.
    auto r = c2e({"-n", "-f", "CBZ", "-p", "KPW5", book.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Working on " + book.string() + "..."), std::string::npos);
    EXPECT_NE(r.out.find("Do not process image, ignore any profile or processing option"), std::string::npos);
    EXPECT_NE(r.out.find("makeZIP time: "), std::string::npos);
    EXPECT_NE(r.out.find("makeBook: "), std::string::npos);
    ASSERT_TRUE(fs::exists(dir / "Book.cbz"));
    auto members = zipFiles(dir / "Book.cbz");
    // Numbering runs across chapters: chapter 2 starts at ozm-0004, not 0001.
    EXPECT_EQ(members, (std::vector<std::string>{"Chapter 1/ozm-0001.jpg", "Chapter 1/ozm-0002.jpg", "Chapter 1/ozm-0003.jpg",
                                                 "Chapter 2/ozm-0004.jpg", "Chapter 2/ozm-0005.jpg", "Chapter 2/ozm-0006.jpg"}));
    // p1, p2, p10 of chapter 1 keep their order; -n leaves the bytes alone.
    EXPECT_EQ(fftest::zipRead(dir / "Book.cbz", "Chapter 1/ozm-0003.jpg"), before.at("Chapter 1/p10.jpg"));
    EXPECT_EQ(fftest::zipRead(dir / "Book.cbz", "Chapter 2/ozm-0004.jpg"), before.at("Chapter 2/p1.jpg"));

    // The trailing slash still gives the name Book. Because Book.cbz already exists, the second
    // archive is named Book_ozm0.cbz rather than replacing the first.
    ASSERT_EQ(c2e({"-n", "-f", "CBZ", "-p", "KPW5", book.string() + "/"}).status, 0);
    EXPECT_TRUE(fs::exists(dir / "Book_ozm0.cbz"));
    EXPECT_EQ(snapshot(book), before);
    EXPECT_FALSE(workFoldersLeft(dir.tmp()));
}

TEST(C2eCbz, BadPagesFailWithoutLeavingAWorkFolder) {
    fftest::TestDir dir;
    fs::path zero = dir / "Zero";
    // a.jpg is a real page, so the folder is not empty of images; only page.jpg has zero bytes.
    fftest::writePage(zero / "a.jpg", {});
    fftest::writeFile(zero / "page.jpg", "");
    // The safety scan stops the job first; without it the page check names the page.
    auto r = c2e({"-n", "-f", "CBZ", zero.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Extracted pages failed the blank-page safety scan:\nERROR: A page image is empty. (page.jpg)"),
              std::string::npos) << r.out;
    // With --no-preflight the blank-page scan is skipped, and the empty file is reported as
    // corrupted by its full path instead.
    r = c2e({"-n", "-f", "CBZ", "--no-preflight", zero.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Image file " + zero.string() + "/page.jpg is corrupted."), std::string::npos) << r.out;

    fs::path texts = dir / "Texts";
    // Neither file is a usable page: .txt is not an image, and the output lists .jxl as an
    // unsupported page type.
    fftest::writeFile(texts / "notes.txt", "x");
    fftest::writeFile(texts / "page.jxl", "x");
    r = c2e({"-n", "-f", "CBZ", "--no-preflight", texts.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("No images detected."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1) Unsupported page image such as .jxl."), std::string::npos);

    fs::path garbage = dir / "Garbage";
    // A .png holding text fails to decode, and the decoder's own error text follows "Error: ".
    fftest::writeFile(garbage / "page.png", "this is not a picture");
    r = c2e({"-n", "-f", "CBZ", "--no-preflight", garbage.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Image file " + garbage.string() + "/page.png is corrupted. Error: "), std::string::npos) << r.out;

    EXPECT_FALSE(workFoldersLeft(dir.tmp()));
    // Failed jobs keep their sources and write no archive.
    EXPECT_TRUE(fs::exists(zero / "page.jpg"));
    EXPECT_TRUE(fs::exists(texts / "notes.txt"));
    EXPECT_FALSE(fs::exists(dir / "Zero.cbz"));
}

TEST(C2eCbz, SpreadsFileJoinsTheLabelledPages) {
    fftest::TestDir dir;
    fs::path book = dir / "Volume 1";
    for (int i = 1; i <= 6; ++i) {
        fftest::PageSpec layout;
        layout.width = 300;
        layout.height = 450;
        layout.seed = static_cast<std::uint32_t>(i);
        fftest::writePage(book / ("p" + std::to_string(i) + ".png"), layout);
    }
    // The sidecar is named after the folder and sits beside it. Listing 2 as a spread merges two
    // pages into ozm-0003-merged.png, and no ozm-0004 is written.
    fftest::writeFile(dir / "Volume 1.json", R"({"spreads": [2]})");
    auto r = c2e({"-n", "-f", "CBZ", book.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    auto members = zipFiles(dir / "Volume 1.cbz");
    EXPECT_EQ(members, (std::vector<std::string>{"ozm-0001.png", "ozm-0002.png", "ozm-0003-merged.png", "ozm-0005.png",
                                                 "ozm-0006.png"}));
    // Reading the spreads file does not consume or remove it.
    EXPECT_TRUE(fs::exists(dir / "Volume 1.json"));
}

TEST(C2eCbz, FileFusionJoinsSourcesBesideTheFirstAndDeleteRemovesOnlyTheFusedFolder) {
    fftest::TestDir dir;
    for (auto name : {"B", "A"}) {
        fftest::PageSpec layout;
        fftest::writePage(dir / name / "1.jpg", layout);
        fftest::writePage(dir / name / "2.jpg", layout);
    }
    // Inputs are given as B then A. The fused archive takes the first input's name with " [fused]"
    // and is written beside it.
    auto r = c2e({"-n", "-f", "CBZ", "--filefusion", "--delete", (dir / "B").string(), (dir / "A").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Running Fusion"), std::string::npos);
    EXPECT_NE(r.out.find("Combined File: "), std::string::npos);
    ASSERT_TRUE(fs::exists(dir / "B [fused].cbz")) << r.out;
    auto members = zipFiles(dir / "B [fused].cbz");
    // The given order (B, then A) differs from the natural one, so the chapter folders
    // carry an ordering prefix.
    EXPECT_EQ(members, (std::vector<std::string>{"fusion_0001_B/ozm-0001.jpg", "fusion_0001_B/ozm-0002.jpg",
                                                 "fusion_0002_A/ozm-0003.jpg", "fusion_0002_A/ozm-0004.jpg"}));
    // --delete removed only the fused work folder: both source folders still hold their pages.
    EXPECT_TRUE(fs::exists(dir / "A" / "1.jpg"));
    EXPECT_TRUE(fs::exists(dir / "B" / "1.jpg"));
    // Stricter than workFoldersLeft: any entry at all left in tmp fails the test.
    for (auto& e : fs::directory_iterator(dir.tmp())) ADD_FAILURE() << "left behind: " << e.path();
}

TEST(C2eCbz, DeleteRemovesTheSourceAfterSuccess) {
    fftest::TestDir dir;
    fftest::writePage(dir / "Gone" / "1.jpg", {});
    // -d removes the source folder once the archive has been written successfully.
    ASSERT_EQ(c2e({"-n", "-f", "CBZ", "-d", (dir / "Gone").string()}).status, 0);
    EXPECT_TRUE(fs::exists(dir / "Gone.cbz"));
    EXPECT_FALSE(fs::exists(dir / "Gone"));
}
