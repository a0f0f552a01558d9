/*
 * Checks how jobs::chunk_directory splits the pages under a work folder's OEBPS/Images into
 * volumes, and that jobs::createNewTome makes a new, empty volume folder. The table test writes
 * sparse pages of chosen sizes and sets batchsplit, targetsize and webtoon on the options. It then
 * compares the sorted page list of every returned volume with the expected one. The first returned
 * path must be the work folder itself, and every further one a new OZM- folder beside it.
 */
#include "jobs/volumes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "model/errors.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using fftest::TestDir;
using jobs::chunk_directory;

// Page sizes are in decimal megabytes while the case names give caps in MiB, so each expected
// split can be checked by multiplying; a 400 MiB cap is 419,430,400 bytes.
constexpr std::uintmax_t MB = 1000000;
constexpr std::uintmax_t MiB = 1048576;

// A page of `size` bytes. Sparse, so hundreds of megabytes cost no disk.
void addPage(const fs::path& pages, const std::string& rel, std::uintmax_t size) {
    const fs::path file = pages / rel;
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the one-byte file is flushed
    // and closed before resize_file extends it.
    std::ofstream(file, std::ios::binary).put('x');
    fs::resize_file(file, size);
}

// The pages of every volume, as sorted paths below its pages folder.
std::vector<std::vector<std::string>> contents(const std::vector<fs::path>& volumes) {
    std::vector<std::vector<std::string>> out;
    for (const auto& v : volumes) out.push_back(fftest::listTree(v / "OEBPS" / "Images"));
    return out;
}

struct Page {
    std::string name;
    std::uintmax_t size;
};

// One table row: batchsplit, targetsize and webtoon go straight into the options, and volumes
// lists each expected volume's pages in order, relative to its pages folder.
struct Case {
    std::string name;
    std::vector<Page> pages;
    int batchsplit = 1;
    std::optional<int> targetsize;
    bool webtoon = false;
    std::vector<std::vector<std::string>> volumes;
};

// Names count up from first, so consecutive chapters continue one sequence; an empty folder puts
// the pages loose at the top of the pages folder.
std::vector<Page> numbered(int count, std::uintmax_t size, const std::string& folder = "", int first = 1) {
    std::vector<Page> pages;
    for (int i = first; i < first + count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ozm-%04d.jpg", i);
        pages.push_back({folder.empty() ? name : folder + "/" + name, size});
    }
    return pages;
}

std::vector<Page> concat(std::initializer_list<std::vector<Page>> parts) {
    std::vector<Page> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// At the 400 MiB cap the names state, four 100 MB pages are 400,000,000 bytes and fit but five
// would not, giving 4, 4, 1. Two 150 MB chapters make 300 MB and three would make 450, so chapters
// stay whole two by two. A 450 MB chapter cannot fit whole, so pages are split one by one
// (50+50+90+90+90 = 370 MB) and lose their chapter folders. A 300 MB loose page plus one 100 MB
// page is 400 MB.
TEST(Volumes, SplitsBySizePagesChaptersAndFolders) {
    // Under a 95 MiB target, seven 30 MiB pages fill 3, 3, 1, since four would be 120. Under 1 MiB
    // (1,048,576 bytes) the first -above/-below pair is 900,000 bytes and the second pair cannot
    // join it, but that pair plus the 100,000-byte whole page makes 1,000,000 and they share a
    // volume. A page over the target gets its own volume and keeps its lower half. Webtoon 60 MB
    // pages fit 100 MiB one at a time.
    const std::vector<Case> cases = {
        {"900 MB of loose pages at 400 MiB",
         numbered(9, 100 * MB),
         1,
         std::nullopt,
         false,
         {{"ozm-0001.jpg", "ozm-0002.jpg", "ozm-0003.jpg", "ozm-0004.jpg"},
          {"ozm-0005.jpg", "ozm-0006.jpg", "ozm-0007.jpg", "ozm-0008.jpg"},
          {"ozm-0009.jpg"}}},
        {"five chapters of 150 MB",
         concat({numbered(3, 50 * MB, "ch1", 1), numbered(3, 50 * MB, "ch2", 4),
                 numbered(3, 50 * MB, "ch3", 7), numbered(3, 50 * MB, "ch4", 10),
                 numbered(3, 50 * MB, "ch5", 13)}),
         1,
         std::nullopt,
         false,
         {{"ch1/ozm-0001.jpg", "ch1/ozm-0002.jpg", "ch1/ozm-0003.jpg", "ch2/ozm-0004.jpg", "ch2/ozm-0005.jpg",
           "ch2/ozm-0006.jpg"},
          {"ch3/ozm-0007.jpg", "ch3/ozm-0008.jpg", "ch3/ozm-0009.jpg", "ch4/ozm-0010.jpg", "ch4/ozm-0011.jpg",
           "ch4/ozm-0012.jpg"},
          {"ch5/ozm-0013.jpg", "ch5/ozm-0014.jpg", "ch5/ozm-0015.jpg"}}},
        {"a chapter of 450 MB flattens the book",
         concat({numbered(2, 50 * MB, "ch1", 1), numbered(5, 90 * MB, "ch2", 3),
                 numbered(1, 100 * MB, "ch3", 8)}),
         1,
         std::nullopt,
         false,
         {{"ozm-0001.jpg", "ozm-0002.jpg", "ozm-0003.jpg", "ozm-0004.jpg", "ozm-0005.jpg"},
          {"ozm-0006.jpg", "ozm-0007.jpg", "ozm-0008.jpg"}}},
        {"batchsplit 2: one volume per chapter whatever the sizes",
         concat({numbered(2, 1000, "ch1", 1), numbered(1, 1000, "ch2", 3), numbered(1, 1000, "ch10", 4)}),
         2,
         std::nullopt,
         false,
         {{"ch1/ozm-0001.jpg", "ch1/ozm-0002.jpg"}, {"ch2/ozm-0003.jpg"}, {"ch10/ozm-0004.jpg"}}},
        {"batchsplit 2 with loose pages splits by size",
         numbered(5, 150 * MB),
         2,
         std::nullopt,
         false,
         {{"ozm-0001.jpg", "ozm-0002.jpg"}, {"ozm-0003.jpg", "ozm-0004.jpg"}, {"ozm-0005.jpg"}}},
        {"reMarkable target of 95 MiB",
         numbered(7, 30 * MiB),
         0,
         95,
         false,
         {{"ozm-0001.jpg", "ozm-0002.jpg", "ozm-0003.jpg"},
          {"ozm-0004.jpg", "ozm-0005.jpg", "ozm-0006.jpg"},
          {"ozm-0007.jpg"}}},
        {"panel pages stay with their page",
         {{"ozm-0001-ozm-x.jpg", 150 * MB},
          {"ozm-0002-ozm-x.jpg", 150 * MB},
          {"ozm-0002-ozm-xp01.jpg", 60 * MB},
          {"ozm-0002-ozm-xp02.jpg", 60 * MB},
          {"ozm-0003-ozm-x.jpg", 150 * MB}},
         1,
         std::nullopt,
         false,
         {{"ozm-0001-ozm-x.jpg", "ozm-0002-ozm-x.jpg", "ozm-0002-ozm-xp01.jpg", "ozm-0002-ozm-xp02.jpg"},
          {"ozm-0003-ozm-x.jpg"}}},
        {"webtoon volumes hold 100 MiB",
         numbered(3, 60 * MB),
         1,
         std::nullopt,
         true,
         {{"ozm-0001.jpg"}, {"ozm-0002.jpg"}, {"ozm-0003.jpg"}}},
        {"loose pages beside chapters flatten the book",
         concat({numbered(1, 300 * MB, "", 1), numbered(2, 100 * MB, "ch1", 2)}),
         1,
         std::nullopt,
         false,
         {{"ozm-0001.jpg", "ozm-0002.jpg"}, {"ozm-0003.jpg"}}},
        {"pages two folders deep: one volume per top folder",
         concat({numbered(1, 1000, "a/x", 1), numbered(1, 1000, "a/y", 2), numbered(1, 1000, "b/z", 3)}),
         1,
         std::nullopt,
         false,
         {{"a/x/ozm-0001.jpg", "a/y/ozm-0002.jpg"}, {"b/z/ozm-0003.jpg"}}},
        {"Scribe halves travel together",
         {{"ozm-0001-ozm-x-above.jpg", 600000},
          {"ozm-0001-ozm-x-below.jpg", 300000},
          {"ozm-0002-ozm-x-above.jpg", 600000},
          {"ozm-0002-ozm-x-below.jpg", 300000},
          {"ozm-0003-ozm-x-whole.jpg", 100000}},
         0,
         1,
         false,
         {{"ozm-0001-ozm-x-above.jpg", "ozm-0001-ozm-x-below.jpg"},
          {"ozm-0002-ozm-x-above.jpg", "ozm-0002-ozm-x-below.jpg", "ozm-0003-ozm-x-whole.jpg"}}},
        {"an oversized Scribe page keeps its lower half",
         {{"ozm-0001-ozm-x-above.jpg", 2 * MiB},
          {"ozm-0001-ozm-x-below.jpg", 500000},
          {"ozm-0002-ozm-x-whole.jpg", 100000}},
         0,
         1,
         false,
         {{"ozm-0001-ozm-x-above.jpg", "ozm-0001-ozm-x-below.jpg"}, {"ozm-0002-ozm-x-whole.jpg"}}},
        {"oversized pages get volumes of their own and none stays empty",
         {{"ozm-0001.jpg", 2 * MiB},
          {"ozm-0002.jpg", 100000},
          {"ozm-0003.jpg", 3 * MiB},
          {"ozm-0004.jpg", 100000}},
         0,
         1,
         false,
         {{"ozm-0001.jpg"}, {"ozm-0002.jpg"}, {"ozm-0003.jpg"}, {"ozm-0004.jpg"}}},
        {"an oversized chapter under a target size stays whole",
         concat({numbered(2, 1 * MiB, "ch1", 1), numbered(1, 1000, "ch2", 3)}),
         0,
         1,
         false,
         {{"ch1/ozm-0001.jpg", "ch1/ozm-0002.jpg"}, {"ch2/ozm-0003.jpg"}}},
    };
    // Each case gets a fresh TestDir, so volume folders made by earlier cases do not appear beside
    // this work folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        const fs::path work = dir / "OZM-work";
        for (const auto& p : c.pages) addPage(work / "OEBPS" / "Images", p.name, p.size);
        model::ConversionOptions opt;
        opt.batchsplit = c.batchsplit;
        opt.targetsize = c.targetsize;
        opt.webtoon = c.webtoon;

        const auto volumes = chunk_directory(opt, work);
        ASSERT_FALSE(volumes.empty());
        // Later volumes must sit in the same parent as the work folder, and their names are
        // checked only by their OZM- prefix.
        EXPECT_EQ(volumes.front(), work);
        for (size_t i = 1; i < volumes.size(); ++i) {
            EXPECT_EQ(volumes[i].parent_path(), dir.path());
            EXPECT_EQ(volumes[i].filename().string().rfind("OZM-", 0), 0u) << volumes[i];
        }
        EXPECT_EQ(contents(volumes), c.volumes);
    }
}

// A pages folder holding only an empty chapter folder has no pages to split, and chunk_directory
// must throw model::UserWarning rather than return.
TEST(Volumes, EmptyPagesFolderIsUnsupported) {
    TestDir dir;
    fs::create_directories(dir / "OZM-work" / "OEBPS" / "Images" / "empty-chapter");
    model::ConversionOptions opt;
    opt.batchsplit = 1;
    try {
        chunk_directory(opt, dir / "OZM-work");
        FAIL() << "no error";
    } catch (const model::UserWarning& e) {
        EXPECT_STREQ(e.what(), "Unsupported directory structure.");
    }
}

TEST(Volumes, NewTomeHasAnEmptyPagesFolder) {
    TestDir dir;
    auto [pages, root] = jobs::createNewTome(dir.path());
    EXPECT_EQ(root.parent_path(), dir.path());
    EXPECT_EQ(pages, root / "OEBPS" / "Images");
    EXPECT_TRUE(fs::is_directory(pages));
    EXPECT_TRUE(fs::is_empty(pages));
    // A second call in the same parent must not hand back the first root.
    EXPECT_NE(jobs::createNewTome(dir.path()).second, root);
}

}  // namespace
