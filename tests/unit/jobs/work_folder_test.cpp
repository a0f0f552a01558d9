/*
 * Checks the work-folder helpers in jobs: name slugs, renaming a pages tree into reading order,
 * removal of non-image files, contain sizing, ordered folder walks, copying a folder source into a
 * new OZM- work folder, sweeping leftover work folders, joining spreads, and the warnings about
 * small or already converted pages. Each test builds its own files under a TestDir and inspects
 * the resulting tree, file contents or captured console lines. Options come from
 * fftest::checkedOptions, so each argument list is parsed and checked before use.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "jobs/driver.h"
#include "jobs/options.h"
#include "jobs/shared.h"
#include "jobs/work_folder.h"
#include "imaging/codec.h"
#include "model/console.h"
#include "model/errors.h"
#include "platform/text.h"
#include "platform/file_system.h"
#include "platform/natural_sort.h"
#include "support/pages.h"
#include "support/job_options.h"
#include "support/temp_folders.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace jobs;

namespace {

model::ConversionOptions opts(const std::vector<std::string>& args) { return fftest::checkedOptions(args); }

}  // namespace

TEST(Slugify, FollowsFormatAndNaturalOrder) {
    struct Case {
        std::string format;
        std::string name;
        bool natural;
        std::string expected;
    };
    // With natural false, every number is padded to four digits (2 becomes 0002, 00042 becomes
    // 0042) and 12345 stays whole. EPUB slugs are lowercased with spaces turned into hyphens,
    // letters such as Ü and ß become u and ss, and punctuation is dropped along with leading or
    // trailing dots, spaces and hyphens. CBZ names keep their case and spaces.
    std::vector<Case> cases = {
        {"EPUB", "Chapter 2", false, "chapter-0002"},
        {"EPUB", "Chapter 10", false, "chapter-0010"},
        {"EPUB", "ch01", true, "ch01"},
        {"CBZ", "Vol 1 - Ch 3", true, "Vol 1 - Ch 3"},
        {"CBZ", "Vol 2 Ch 10", false, "Vol 0002 Ch 0010"},
        {"EPUB", "Extra!", true, "extra"},
        {"EPUB", "  --Über Größe--  ", true, "uber-grosse"},
        {"EPUB", ".hidden.", true, "hidden"},
        {"EPUB", "Vol.1 Ch.3 Part 00042", false, "vol.0001-ch.0003-part-0042"},
        {"EPUB", "12345", false, "12345"},
        {"EPUB", "第1話", true, "di1hua"},
    };
    for (const auto& c : cases) {
        auto o = opts({"-f", c.format, "-p", "KV"});
        EXPECT_EQ(slugify(c.name, o, c.natural), c.expected) << c.name;
    }
}

TEST(SanitizeTree, RenamesPagesIntoReadingOrderAndSlugsChapters) {
    fftest::TestDir dir;
    fs::path pages = dir / "pages";
    // Pages are numbered across the whole tree in reading order: the loose cover first, then
    // Chapter 2 before Chapter 10, and within a folder page2 before page10 and a before b. Each
    // file holds its old path, so the reads below trace where it went, and .PNG becomes .png.
    for (auto f : {"Chapter 10/b.jpg", "Chapter 10/a.PNG", "Chapter 2/page10.jpg", "Chapter 2/page2.jpg", "cover.jpg"})
        fftest::writeFile(pages / f, f);
    auto result = sanitizeTree(pages, opts({"-f", "EPUB", "-p", "KV"}));
    EXPECT_EQ(fftest::listTree(pages), (std::vector<std::string>{"chapter-0002/ozm-0002.jpg", "chapter-0002/ozm-0003.jpg",
                                                                 "chapter-0010/ozm-0004.png", "chapter-0010/ozm-0005.jpg",
                                                                 "ozm-0001.jpg"}));
    // Reading order survives: page2 before page10, a before b.
    EXPECT_EQ(fftest::readFile(pages / "chapter-0002/ozm-0002.jpg"), "Chapter 2/page2.jpg");
    EXPECT_EQ(fftest::readFile(pages / "chapter-0010/ozm-0004.png"), "Chapter 10/a.PNG");
    // The cover is the first page, and chapterNames maps each slugged folder back to its original
    // name.
    EXPECT_EQ(result.cover, pages / "ozm-0001.jpg");
    EXPECT_EQ(result.chapterNames, (std::map<std::string, std::string>{{"chapter-0002", "Chapter 2"},
                                                                       {"chapter-0010", "Chapter 10"}}));
}

TEST(SanitizeTree, NeverOverwritesAPageThatIsStillToBeRenamed) {
    fftest::TestDir dir;
    fs::path pages = dir / "pages";
    // "ozm-0003.jpg" sorts last and must become ozm-0003; "a" becomes ozm-0001, "ozm-0001.jpg" becomes ozm-0002.
    for (auto f : {"a.jpg", "ozm-0001.jpg", "ozm-0003.jpg"}) fftest::writeFile(pages / f, f);
    // Renaming one file at a time in place would let a.jpg take the name ozm-0001.jpg before that
    // file had moved; each file holds its source name, so the reads show no page was lost.
    sanitizeTree(pages, opts({"-f", "EPUB"}));
    EXPECT_EQ(fftest::readFile(pages / "ozm-0001.jpg"), "a.jpg");
    EXPECT_EQ(fftest::readFile(pages / "ozm-0002.jpg"), "ozm-0001.jpg");
    EXPECT_EQ(fftest::readFile(pages / "ozm-0003.jpg"), "ozm-0003.jpg");
}

TEST(SanitizeTree, CbzKeepsNaturallyOrderedNamesAndSeparatesClashingSlugs) {
    fftest::TestDir dir;
    fs::path pages = dir / "pages";
    for (auto f : {"Vol 1/p.jpg", "Vol 2/p.jpg"}) fftest::writeFile(pages / f, "x");
    // Under CBZ the folder names survive unchanged.
    auto cbz = sanitizeTree(pages, opts({"-f", "CBZ"}));
    EXPECT_TRUE(fs::is_directory(pages / "Vol 1"));
    EXPECT_TRUE(fs::is_directory(pages / "Vol 2"));

    fs::path clash = dir / "clash";
    for (auto f : {"Extra!/p.jpg", "extra/q.jpg"}) fftest::writeFile(clash / f, f);
    // Extra! and extra both slug to extra. The folder already named extra keeps that slug, the
    // other gets the suffix A, and chapterNames still records Extra!.
    auto r = sanitizeTree(clash, opts({"-f", "EPUB"}));
    EXPECT_EQ(r.chapterNames["extra"], "extra");
    EXPECT_EQ(r.chapterNames["extraA"], "Extra!");
    EXPECT_EQ(fftest::readFile(clash / "extraA" / "ozm-0002.jpg"), "Extra!/p.jpg");
}

TEST(RemoveNonImages, KeepsPagesAndFailsWhenNoneAreLeft) {
    fftest::TestDir dir;
    fs::path work = dir / "work";
    fs::path pages = work / "OEBPS" / "Images";
    for (auto f : {"a/p1.JPG", "a/notes.txt", "b/readme.nfo", "._p1.jpg", ".DS_Store", "c/d/p2.webp"})
        fftest::writeFile(pages / f, "x");
    // Non-image files, names starting with a dot, and folders left empty, such as b, are deleted;
    // .JPG counts whatever its case, and .webp counts too.
    removeNonImages(pages);
    EXPECT_EQ(fftest::listTree(pages), (std::vector<std::string>{"a/p1.JPG", "c/d/p2.webp"}));
    EXPECT_FALSE(fs::exists(pages / "b"));

    fs::path work2 = dir / "work2";
    fs::path pages2 = work2 / "OEBPS" / "Images";
    for (auto f : {"a.txt", "b.jxl", "sub/c.jxl"}) fftest::writeFile(pages2 / f, "x");
    // .jxl does not count as a page image, so nothing is left and the call must throw
    // std::runtime_error with the full advice text.
    try {
        removeNonImages(pages2);
        FAIL() << "expected the no-images failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "No images detected.\n\nPossible causes:\n\n1) Unsupported page image such as .jxl. Save it as PNG or "
                  "JPG first.\n2) An archive inside another archive. Extract it first, or use Join selected chapters.");
    }
}

TEST(SharedTree, ContainSizeRoundsHalvesToEvenAndWalksAreOrdered) {
    using jobs::get_contain_resolution;
    // 500 x 700 into 1072 x 1448 is bound by height: 1448 / 700 = 2.0686, and 500 times that is
    // 1034.3, giving 1034.
    EXPECT_EQ(get_contain_resolution({500, 700}, {1072, 1448}), (std::pair<int, int>{1034, 1448}));
    EXPECT_EQ(get_contain_resolution({1072, 1448}, {1072, 1448}), (std::pair<int, int>{1072, 1448}));
    EXPECT_EQ(get_contain_resolution({2000, 1000}, {1000, 1000}), (std::pair<int, int>{1000, 500}));
    // 5 x 1 into 2 x 2 gives 0.4 high; 3 x 1 into 5 x 5 gives 1.666...; 4 x 1 into 10 x 10 gives exactly 2.5 -> 2.
    EXPECT_EQ(get_contain_resolution({4, 1}, {10, 10}), (std::pair<int, int>{10, 2}));
    EXPECT_EQ(get_contain_resolution({4, 3}, {10, 10}), (std::pair<int, int>{10, 8}));  // 7.5 -> 8
    // Only the last dot splits off the extension, which is lowercased; a name whose only dot comes
    // first has no extension.
    EXPECT_EQ(jobs::getImageFileName("dir/Page.01.JPG"),
              (std::pair<std::string, std::string>{"dir/Page.01", ".jpg"}));
    EXPECT_EQ(jobs::getImageFileName(".hidden"), (std::pair<std::string, std::string>{".hidden", ""}));

    fftest::TestDir dir;
    for (auto f : {"r/10/x.jpg", "r/2/y.jpg", "r/b10.jpg", "r/B2.jpg", "r/2/deep/z.jpg"}) fftest::writeFile(dir / f, "x");
    // Depth 1 walks r and its direct subfolders 2 and 10 but not 2/deep, giving three entries.
    // Folders sort naturally, 2 before 10, and files come in the order shown.
    auto walk = jobs::walkLevel(dir / "r/", 1);
    ASSERT_EQ(walk.size(), 3u);
    EXPECT_EQ(walk[0].dirs, (std::vector<std::string>{"2", "10"}));
    EXPECT_EQ(walk[0].files, (std::vector<std::string>{"B2.jpg", "b10.jpg"}));
    EXPECT_EQ(walk[1].folder, dir / "r" / "2");
    EXPECT_EQ(walk[1].dirs, (std::vector<std::string>{"deep"}));
    EXPECT_EQ(jobs::walkLevel(dir / "r", 0).size(), 1u);
}

TEST(WorkFolder, CopiesAFolderSourceAndRefusesAMissingOne) {
    fftest::TestDir dir;
    fs::path source = dir / "Book";
    fftest::writeFile(source / "ch1" / "p1.jpg", "a");
    fftest::writeFile(source / "._junk", "a");
    fs::permissions(source / "ch1" / "p1.jpg", fs::perms::owner_read);
    auto o = opts({"-f", "CBZ"});
    // The copy lands in the temporary folder under an OZM- name and drops ._junk. The read-only
    // page gets owner write access in the copy while the source keeps its permissions.
    fs::path work = getWorkFolder(source, o);
    EXPECT_EQ(work.parent_path(), dir.tmp());
    EXPECT_EQ(work.filename().string().rfind("OZM-", 0), 0u);
    EXPECT_EQ(fftest::listTree(pagesFolderOf(work)), (std::vector<std::string>{"ch1/p1.jpg"}));
    auto perms = fs::status(pagesFolderOf(work) / "ch1" / "p1.jpg").permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The source is untouched.
    EXPECT_TRUE(fs::exists(source / "._junk"));
    EXPECT_EQ(fs::status(source / "ch1" / "p1.jpg").permissions() & fs::perms::all, fs::perms::owner_read);

    o.tempdir = true;
    // With tempdir set, the work folder is made beside the source instead.
    EXPECT_EQ(getWorkFolder(source, o).parent_path(), dir.path());

    try {
        getWorkFolder(dir / "nothing-here", o);
        FAIL();
    } catch (const model::UserWarning& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open source file/directory: " + (dir / "nothing-here").string());
    }
}

// Only our own leftovers of that prefix go: another prefix's, and the user's folders and
// files that merely share the prefix, stay.
TEST(WorkFolder, SweepRemovesOnlyFoldersWithThePrefix) {
    fftest::TestDir dir;
    // Two leftovers of an ended process carry the OZM- prefix and one carries LLL-; the user's
    // OZM-mine folder, the other folder and the OZM-file file sit beside them.
    for (int i = 0; i < 2; ++i) fs::create_directories(fftest::leftoverOfAnEndedProcess("OZM-") / "OEBPS" / "Images");
    const fs::path otherPrefix = fftest::leftoverOfAnEndedProcess("LLL-");
    for (auto d : {"OZM-mine", "other"}) fs::create_directories(dir.tmp() / d / "sub");
    fftest::writeFile(dir.tmp() / "OZM-file", "x");
    checkPre("OZM-");
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir.tmp())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    const std::string lll = otherPrefix.filename().string();
    // After checkPre, only the OZM- leftovers are gone; the LLL- folder with its dotted companion
    // file, and every user entry with or without the prefix, remain.
    EXPECT_EQ(left, (std::vector<std::string>{"." + lll + ".folioforge", lll, "OZM-file", "OZM-mine", "other"}));
}

TEST(Spreads, JoinsLabelledPairsWithTheRightHandPageOnTheRight) {
    fftest::TestDir dir;
    fs::path pages = dir / "pages";
    for (int i = 1; i <= 10; ++i) {
        fftest::PageSpec layout;
        layout.width = 100 + i;
        layout.height = 150;
        layout.seed = static_cast<std::uint32_t>(i);
        char name[32];
        std::snprintf(name, sizeof name, "ozm-%04d.png", i);
        fftest::writePage(pages / name, layout);
    }
    // Position 4 joins pages 4 and 5 (zero-based); 9 has no partner; 5 overlaps; -1 and 99 are outside.
    joinSpreads(pages, {4, 9, 5, -1, 99});
    // Only position 4 joins, so ten pages become nine files, and ozm-0005 and ozm-0006 are
    // replaced by ozm-0005-merged.png, as wide as both (105 + 106).
    auto files = fftest::listTree(pages);
    ASSERT_EQ(files.size(), 9u);
    EXPECT_NE(std::find(files.begin(), files.end(), "ozm-0005-merged.png"), files.end());
    EXPECT_FALSE(fs::exists(pages / "ozm-0005.png"));
    EXPECT_FALSE(fs::exists(pages / "ozm-0006.png"));
    auto merged = imaging::decodeFile(pages / "ozm-0005-merged.png").image;
    EXPECT_EQ(merged.width, 105 + 106);
    EXPECT_EQ(merged.height, 150);
    // The left half is the page at position 5.
    auto left = fftest::makePage({106, 150, 40, 3, false, false, false, 6});
    // The point (53, 75) lies inside the first 106 columns, so matching the page built for
    // position 5 there shows the later page is on the left.
    EXPECT_EQ(merged.at(53, 75)[0], left.at(53, 75)[0]);
}

TEST(DetectSuboptimal, WarnsAboutSmallPagesOnlyAboveAQuarter) {
    struct Case {
        int small;                      // of 20 pages
        std::vector<std::string> args;  // profile KPW5 unless given
        bool warns;
    };
    // With 6 of 20 pages small (30%, over a quarter) the check warns; 5 is exactly 25% and does
    // not. -u, -s and profile KS stay silent even with every page small, while KoL warns.
    std::vector<Case> cases = {
        {6, {}, true},  {5, {}, false}, {6, {"-u"}, false}, {6, {"-s"}, false},
        {20, {"-p", "KS"}, false},      {20, {"-p", "KoL"}, true},
    };
    for (const auto& c : cases) {
        fftest::TestDir dir;
        fs::path pages = dir / "work" / "OEBPS" / "Images";
        for (int i = 0; i < 20; ++i) {
            // A page is small only when both sides are smaller than the screen's.
            bool small = i < c.small;
            imaging::Image page(small ? 30 : 2000, small ? 40 : 10, imaging::Mode::L, 200);
            fftest::writeFile(pages / ("p" + std::to_string(i) + ".png"), imaging::encodePng(page));
        }
        std::vector<std::string> args = c.args;
        // KPW5 is added unless the case names a profile first.
        if (args.empty() || args[0] != "-p") args.insert(args.end(), {"-p", "KPW5"});
        std::vector<std::string> lines;
        // The capture writes into a local vector, so the console is reset right after the call,
        // before that vector goes away.
        model::setConsole([&](const std::string& l) { lines.push_back(l); });
        detectSuboptimalProcessing(pages, "src", opts(args), nullptr);
        model::setConsole(nullptr);
        bool warned = !lines.empty() && lines.back().find("More than 25% of images") != std::string::npos;
        EXPECT_EQ(warned, c.warns) << c.small << " small, " << platform::join(args, " ");
    }
}

TEST(DetectSuboptimal, MarksConvertedSourcesAndDeletesTheWorkFolderOnACorruptPage) {
    fftest::TestDir dir;
    fs::path work = dir / "work";
    fs::path pages = work / "OEBPS" / "Images";
    // A page named with the ozm-0001-ozm-x pattern triggers the already-converted warning, and it
    // is the only line printed.
    fftest::writeFile(pages / "ch" / "ozm-0001-ozm-x.png",
                      imaging::encodePng(imaging::Image(2000, 10, imaging::Mode::L, 0)));
    std::vector<std::string> lines;
    model::setConsole([&](const std::string& l) { lines.push_back(l); });
    detectSuboptimalProcessing(pages, "Book.cbz", opts({"-p", "KPW5"}), nullptr);
    model::setConsole(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "WARNING: These source files appear to have been converted already. Converting twice can reduce quality.");

    // An undecodable page makes the check throw with the source name joined to the page's path
    // inside the pages folder, and the work folder two levels above pages is deleted.
    fftest::writeFile(pages / "ch" / "bad.jpg", "not an image");
    try {
        detectSuboptimalProcessing(pages, "Book.cbz", opts({}), nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Image file Book.cbz/ch/bad.jpg is corrupted. Error: ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(fs::exists(work));
}

TEST(WorkFolder, RefusesASourceThatWouldNotFitTwoAndAHalfTimes) {
    fftest::TestDir dir;
    // A sparse page of almost half the free space costs no disk but needs 2.5 times its size.
    const auto free = platform::freeSpace(dir.tmp());
    fs::path source = dir / "Huge";
    fs::create_directories(source);
    {
        std::ofstream f(source / "p.jpg", std::ios::binary);
    }
    // 45% of free space times 2.5 is 112.5%, more than exists, while the sparse file itself uses
    // almost no disk.
    fs::resize_file(source / "p.jpg", free / 100 * 45);
    try {
        getWorkFolder(source, opts({"-f", "CBZ"}));
        FAIL() << "expected the disk-space failure";
    } catch (const model::UserWarning& e) {
        EXPECT_STREQ(e.what(), "Not enough disk space to perform conversion. Try Temp Directory option.");
    }
    // Any entry still in the temporary folder counts as a failure, so the refused copy must leave
    // nothing behind.
    for (auto& e : fs::directory_iterator(dir.tmp())) ADD_FAILURE() << "left behind: " << e.path();
}
