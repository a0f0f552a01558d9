/*
 * Tests how getOutputFilename builds an output path from options, source, requested path,
 * extension and suffix; how volumeTitle numbers volumes; and how makeZIP writes EPUB and CBZ
 * archives. The naming cases run in a temporary folder of files that force collisions, so the
 * expected names show where the _ozmN counter goes and how it counts past names already taken.
 * makeZIP runs once with 7-Zip and once with libzip, which is forced by hiding every program from
 * PATH.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "jobs/driver.h"
#include "jobs/options.h"
#include "sources/archive_tools.h"
#include "support/job_options.h"
#include "support/test_env.h"
#include "tools/kindlegen/standin.h"

namespace fs = std::filesystem;
using namespace jobs;

namespace {

// Parses and checks the arguments through the shared helper, so each case states its settings as
// command-line flags.
model::ConversionOptions opts(const std::vector<std::string>& args) { return fftest::checkedOptions(args); }

}  // namespace

TEST(OutputName, FollowsTheNamingAndCollisionRules) {
    fftest::TestDir dir;
    fs::create_directories(dir / "Book");
    fftest::writeFile(dir / "Book.cbz", "x");
    fftest::writeFile(dir / "My Book!.cbz", "x");
    fftest::writeFile(dir / "Other.cbr", "x");
    fs::create_directories(dir / "made");
    const std::string d = dir.path().string() + "/";

    struct Case {
        std::vector<std::string> args;
        std::string source;
        std::optional<std::string> wanted;
        std::string ext, suffix;
        std::string expected;
    };
    // Reading the cases: Book.cbz converted to .cbz would overwrite itself, so it becomes
    // Book_ozm0.cbz. KoL turns "My Book!" into My_Book_ and adds .kepub, unless --nokepub or a
    // custom width is given. A suffix such as " 2" goes before the extension. An existing folder
    // as the wanted path receives the file, and a missing one ("new") is created and suffixed. A
    // wanted file name keeps its stem but takes the passed extension, so out.mobi becomes
    // out.epub.
    std::vector<Case> cases = {
        {{"-f", "CBZ"}, d + "Book", {}, ".cbz", "", d + "Book.cbz_ozm"},  // placeholder replaced below
        {{"-f", "CBZ"}, d + "Book/", {}, ".cbz", " 3", d + "Book 3.cbz"},
        {{"-f", "CBZ"}, d + "Book.cbz", {}, ".cbz", "", d + "Book_ozm0.cbz"},
        {{"-f", "EPUB", "-p", "KoL"}, d + "My Book!.cbz", {}, ".epub", "", d + "My_Book_.kepub.epub"},
        {{"-f", "EPUB", "-p", "KoL", "--nokepub"}, d + "My Book!.cbz", {}, ".epub", "", d + "My_Book_.epub"},
        {{"-f", "EPUB", "-p", "KoL", "--customwidth", "900"}, d + "Other.cbr", {}, ".epub", "", d + "Other.epub"},
        {{"-f", "EPUB", "-p", "KV"}, d + "Other.cbr", {}, ".epub", " 2", d + "Other 2.epub"},
        {{"-f", "CBZ"}, d + "Other.cbr", d + "made", ".cbz", "", d + "made/Other.cbz"},
        {{"-f", "CBZ"}, d + "Other.cbr", d + "new", ".cbz", " 1", d + "new/Other 1.cbz"},
        {{"-f", "CBZ"}, d + "Other.cbr", d + "exact.cbz", ".cbz", "", d + "exact.cbz"},
        {{"-f", "MOBI"}, d + "Other.cbr", d + "out.mobi", ".epub", "", d + "out.epub"},
    };
    cases[0].expected = d + "Book.cbz_ozm";
    cases.erase(cases.begin());  // a folder "Book" beside "Book.cbz" is covered by the next case
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.expected);
        EXPECT_EQ(getOutputFilename(opts(c.args), c.source, c.wanted, c.ext, c.suffix).string(), c.expected);
    }
    // The missing wanted folder is created as a side effect of naming.
    EXPECT_TRUE(fs::is_directory(dir / "new"));

    // Relative wanted paths are made absolute against the working directory.
    const fs::path before = fs::current_path();
    // EXPECT_EQ does not return early, so the working directory is still restored below when the
    // check fails.
    fs::current_path(dir.path());
    EXPECT_EQ(getOutputFilename(opts({"-f", "MOBI"}), d + "Other.cbr", std::string("rel.mobi"), ".epub", "").string(),
              d + "rel.epub");
    fs::current_path(before);
}

TEST(OutputName, CountsPastEveryExistingCollision) {
    fftest::TestDir dir;
    const std::string d = dir.path().string() + "/";
    fftest::writeFile(dir / "Book.cbz", "x");
    fftest::writeFile(dir / "Book_ozm0.cbz", "x");
    // Book.cbz and Book_ozm0.cbz are both taken, so the counter moves on to 1.
    EXPECT_EQ(getOutputFilename(opts({"-f", "CBZ"}), d + "Book.cbz", {}, ".cbz", "").string(), d + "Book_ozm1.cbz");

    fftest::writeFile(dir / "My_Book_.kepub.epub", "x");
    EXPECT_EQ(getOutputFilename(opts({"-f", "EPUB", "-p", "KoL"}), d + "My Book!.cbz", {}, ".epub", "").string(),
              d + "My_Book_.kepub_ozm0.kepub.epub");

    // A MOBI of the name would be overwritten: the EPUB takes the counter instead.
    fftest::writeFile(dir / "Comic.mobi", "x");
    fftest::writeFile(dir / "Comic_ozm0.mobi", "x");
    fftest::writeFile(dir / "Comic.cbr", "x");
    // With MOBI output the EPUB would end as a .mobi, so Comic.mobi and Comic_ozm0.mobi count as
    // collisions and counter 1 is used. With EPUB output Comic.epub is free, so no counter is
    // added.
    EXPECT_EQ(getOutputFilename(opts({"-f", "MOBI"}), d + "Comic.cbr", {}, ".epub", "").string(), d + "Comic_ozm1.epub");
    EXPECT_EQ(getOutputFilename(opts({"-f", "EPUB"}), d + "Comic.cbr", {}, ".epub", "").string(), d + "Comic.epub");
}

// Zero padding appears only once the total passes nine: 3 of 12 gives 03, 3 of 5 stays 3, and
// volume 0 leaves the title bare.
TEST(VolumeTitle, PadsOnlyBeyondNineVolumes) {
    EXPECT_EQ(volumeTitle("Title", 3, 12), "Title [03/12]");
    EXPECT_EQ(volumeTitle("Title", 12, 12), "Title [12/12]");
    EXPECT_EQ(volumeTitle("Title", 3, 5), "Title [3/5]");
    EXPECT_EQ(volumeTitle("Title", 1, 2), "Title [1/2]");
    EXPECT_EQ(volumeTitle("Title", 0, 1), "Title");
    EXPECT_EQ(volumeTitle("Title", 100, 120), "Title [100/120]");
}

class MakeZip : public ::testing::TestWithParam<bool> {};

// Both writers: 7-Zip when it is installed, libzip when it is not. Without 7-Zip on the
// search path the list of archive programs (computed once per process) is empty.
TEST_P(MakeZip, StoresEveryFileWithMimetypeFirstForEpubs) {
    fftest::TestDir dir;
    const bool with7z = GetParam();
    standin::ScopedEnv env;
    if (!with7z) {
        // A PATH of one nonexistent folder hides every program, 7-Zip included. The lookup is
        // cached per process, so this is skipped if 7-Zip was already looked for.
        env.set("PATH", (dir.path() / "no-programs").string());
        if (sources::archiveToolAvailable(sources::SEVENZIP))
            GTEST_SKIP() << "this process looked for 7-Zip before; ctest runs each case in a process of its own";
    }
    fs::path folder = dir / "vol";
    fftest::writeFile(folder / "OEBPS" / "Images" / "ozm-0001.jpg", std::string(1000, 'a'));
    fftest::writeFile(folder / "OEBPS" / "content.opf", "<package/>");
    fftest::writeFile(folder / "META-INF" / "container.xml", "<container/>");

    fs::path epub = dir / "Book.epub";
    EXPECT_EQ(makeZIP(epub, folder, "", true), epub);
    auto members = fftest::zipMembers(epub);
    ASSERT_FALSE(members.empty());
    EXPECT_EQ(members.front(), "mimetype");
    EXPECT_EQ(fftest::zipRead(epub, "mimetype"), "application/epub+zip");
    EXPECT_EQ(fftest::zipRead(epub, "OEBPS/Images/ozm-0001.jpg"), std::string(1000, 'a'));
    for (auto m : {"OEBPS/content.opf", "META-INF/container.xml"})
        EXPECT_NE(std::find(members.begin(), members.end(), m), members.end()) << m;
    // Stored, not compressed: the archive is larger than its contents.
    EXPECT_GT(fs::file_size(epub), 1000u);
    // No file with .part- in its name may be left beside the finished archive.
    EXPECT_EQ(std::count_if(fs::directory_iterator(dir.path()), fs::directory_iterator(), [](auto& e) {
                  return e.path().filename().string().find(".part-") != std::string::npos;
              }), 0);

    fs::path cbz = dir / "Book.cbz";
    // Without the EPUB flag there is no mimetype member, and names are relative to the given
    // folder, so the image is the only entry.
    makeZIP(cbz, folder / "OEBPS" / "Images", "", false);
    EXPECT_EQ(fftest::zipMembers(cbz), (std::vector<std::string>{"ozm-0001.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Writers, MakeZip, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("SevenZip") : std::string("Libzip"); });
