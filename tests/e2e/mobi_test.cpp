// Kindle MOBI output through the real command line, with the stand-in kindlegen first on
// PATH: conversion, metadata fix, volumes, kept EPUBs, failures and EPUB passthrough.
#include <gtest/gtest.h>

#include <set>

#include "support/test_env.h"
#include "tools/kindlegen/palmdb.h"
#include "tools/kindlegen/standin.h"

namespace {

namespace fs = std::filesystem;

// Puts the FF_C2E program in front of the arguments and runs it with the test folder as working
// directory, so relative paths such as "out/book.mobi" resolve inside the test folder.
platform::CompletedProcess c2e(const fftest::TestDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), FF_C2E);
    return fftest::run(args, dir.path());
}

// Builds a folder comic with the fixtures tool, with 300 by 450 pages; a failing fixture run is
// only a non-fatal expectation, and the folder path is returned either way.
fs::path comic(const fftest::TestDir& dir, const std::string& name, int chapters = 1, int pages = 2) {
    const fs::path folder = dir / name;
    const auto r = fftest::run({FF_FIXTURES, "comic", folder.string(), std::to_string(chapters), std::to_string(pages),
                                "300", "450"});
    EXPECT_EQ(r.status, 0) << r.out;
    return folder;
}

palmdb::Pdb pdbOf(const fs::path& mobi) { return palmdb::Pdb{fftest::readFile(mobi)}; }

// The stand-in's combination file starts its KF8 part at record 3.
constexpr std::size_t kKf8Record = 3;

// Both headers of the combination file must carry the fix: EXTH 501 holds exactly the doctype, and
// EXTH 113 holds exactly one value of 36 characters. ASSERT here returns only from this helper,
// not from the calling test.
void expectFixed(const fs::path& mobi, const std::string& doctype, std::string* asin = nullptr) {
    ASSERT_TRUE(fs::exists(mobi)) << mobi;
    const palmdb::Pdb pdb = pdbOf(mobi);
    // Record 0 is the first header and kKf8Record the second one, so a fix applied to only one of
    // the two headers fails here.
    for (std::size_t rec : {std::size_t{0}, kKf8Record}) {
        const palmdb::Rec0 r{pdb.record(rec)};
        EXPECT_EQ(r.values(501), std::vector<std::string>{doctype}) << mobi << " record " << rec;
        const auto ids = r.values(113);
        ASSERT_EQ(ids.size(), 1u) << mobi;
        EXPECT_EQ(ids[0].size(), 36u);
        // The loop writes asin once per header, so the caller receives the value read from the KF8
        // record.
        if (asin) *asin = ids[0];
    }
}

// With no -f on a KPW5 profile, the run keeps only the MOBI: the intermediate EPUB is gone, and
// without -d the source folder stays.
TEST(MobiEndToEnd, AutoFormatOnAKindleGivesOnlyAMobi) {
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    const fs::path book = comic(dir, "Comic");
    const auto r = c2e(dir, {"-p", "KPW5", book.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    expectFixed(dir / "Comic.mobi", "PDOC");
    EXPECT_FALSE(fs::exists(dir / "Comic.epub"));
    EXPECT_NE(r.out.find("Creating MOBI files..."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kindlegen: "), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(book)) << "the source stays";
}

// Three volumes, one per chapter: three MOBIs with three different identifiers. The
// EPUBs are kept, so the fix can be compared with what the stand-in writes unfixed.
TEST(MobiEndToEnd, VolumesGetTheirOwnIdentifiersAndKeepTheirSize) {
    // Each pass uses a fresh test folder: first with the default PDOC doctype, then with --ebok,
    // which must give EBOK.
    for (bool ebok : {false, true}) {
        fftest::TestDir dir;
        standin::KindleGenOnPath kg;
        const fs::path book = comic(dir, "Saga", 3, 2);
        std::vector<std::string> args{"-p", "KPW5", "-f", "MOBI+EPUB", "-b", "2", book.string()};
        if (ebok) args.insert(args.begin(), "--ebok");
        const auto r = c2e(dir, args);
        ASSERT_EQ(r.status, 0) << r.out;

        std::set<std::string> asins;
        for (int v = 1; v <= 3; ++v) {
            const fs::path mobi = dir / ("Saga " + std::to_string(v) + ".mobi");
            const fs::path epub = dir / ("Saga " + std::to_string(v) + ".epub");
            std::string asin;
            expectFixed(mobi, ebok ? "EBOK" : "PDOC", &asin);
            asins.insert(asin);
            ASSERT_TRUE(fs::exists(epub)) << "MOBI+EPUB keeps the EPUB";

            // The stand-in again on a copy of the kept EPUB gives the MOBI as it was before
            // the fix: same size, same bytes outside the two record 0s.
            const fs::path scratch = dir / ("unfixed" + std::to_string(v));
            fs::create_directories(scratch);
            fs::copy_file(epub, scratch / "v.epub");
            const auto again = fftest::run({"kindlegen", "-dont_append_source", "-locale", "en", (scratch / "v.epub").string()});
            ASSERT_EQ(again.status, 0) << again.out;
            const palmdb::Pdb fixed = pdbOf(mobi), unfixed = pdbOf(scratch / "v.mobi");
            EXPECT_EQ(fixed.data.size(), unfixed.data.size());
            ASSERT_EQ(fixed.count(), unfixed.count());
            for (std::size_t i = 0; i < fixed.count(); ++i) {
                // Records 0 and kKf8Record are the only ones the fix may rewrite; every other
                // record must match the unfixed output byte for byte.
                if (i != 0 && i != kKf8Record) {
                    EXPECT_EQ(fixed.record(i), unfixed.record(i)) << mobi << " " << i;
                }
            }
        }
        // The set drops duplicates, so a size of 3 proves that the three volumes got three
        // different identifiers.
        EXPECT_EQ(asins.size(), 3u);
    }
}

// A KindleGen failure fails the job: exit status 1, the source kept even with --delete,
// and what KindleGen left stays where it is.
TEST(MobiEndToEnd, KindleGenFailureFailsTheJobAndKeepsTheSource) {
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    kg.set("FF_KINDLEGEN_SCRIPT", "Warning(prcgen):W1: odd\nError(prcgen):E9: cannot build");
    kg.set("FF_KINDLEGEN_STATUS", "2");
    const fs::path book = comic(dir, "Comic");
    // -d asks for the source to be deleted, which the failed MOBI stage must prevent.
    const auto r = c2e(dir, {"-p", "KPW5", "-f", "MOBI", "-d", book.string()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(fs::exists(book)) << "the source outlives a failed MOBI stage";
    EXPECT_NE(
        r.out.find("KindleGen could not build the MOBI file from " + (dir / "Comic.epub").string() + "."),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Error: KindleGen failed to create MOBI!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error(prcgen):E9: cannot build"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir / "Comic.epub")) << "nothing is deleted after a KindleGen failure";
    EXPECT_FALSE(fs::exists(dir / "Comic.mobi"));
    bool logged = false;
    // rfind(prefix, 0) == 0 tests whether a name starts with the prefix; any one matching file is
    // enough.
    for (auto& e : fs::directory_iterator(dir.path()))
        logged |= e.path().filename().string().rfind("kindlegen-log-", 0) == 0;
    EXPECT_TRUE(logged) << "the KindleGen log goes beside the EPUB";
}

// Makes comic pages in "novel-pages" and packs them into an EPUB at `at`, creating its parent
// folder first.
fs::path novel(const fftest::TestDir& dir, const fs::path& at) {
    const fs::path pages = comic(dir, "novel-pages");
    fs::create_directories(at.parent_path());
    const auto r = fftest::run({FF_FIXTURES, "source-archive", "epub", at.string(), pages.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    return at;
}

TEST(MobiEndToEnd, PassthroughNamesAndPlaces) {
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    const fs::path source = novel(dir, dir / "shelf" / "Novel.epub");
    const std::string original = fftest::readFile(source);

    // Four runs on the same EPUB cover the explicit format, the --epub-passthrough flag, -o with a
    // file name and -o with a folder.
    auto r = c2e(dir, {"-p", "KPW5", "-f", "MOBI-PASSTHROUGH", source.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Preserving EPUB text, layout, navigation, and resources..."), std::string::npos) << r.out;
    expectFixed(dir / "shelf" / "Novel.mobi", "PDOC");

    r = c2e(dir, {"-p", "KPW5", "--epub-passthrough", source.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    // Novel.mobi already exists from the first run, so this run writes Novel_forge0.mobi instead
    // of overwriting it.
    expectFixed(dir / "shelf" / "Novel_forge0.mobi", "PDOC");

    r = c2e(dir, {"-p", "KPW5", "--epub-passthrough", "-o", "out/book.mobi", source.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    expectFixed(dir / "out" / "book.mobi", "PDOC");
    // Only book.mobi may be under out: no staging files or extra copies.
    EXPECT_EQ(fftest::listTree(dir / "out"), std::vector<std::string>{"book.mobi"});

    r = c2e(dir, {"-p", "KPW5", "--epub-passthrough", "--ebok", "-o", "folder", source.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    expectFixed(dir / "folder" / "Novel.mobi", "EBOK");

    // After all four runs, the source EPUB still has its original bytes.
    EXPECT_EQ(fftest::readFile(source), original);
    EXPECT_EQ(fftest::listTree(dir / "shelf"), (std::vector<std::string>{"Novel.epub", "Novel.mobi", "Novel_forge0.mobi"}));
    EXPECT_TRUE(fftest::listTree(dir.tmp()).empty()) << "staging folders are removed";
}

TEST(MobiEndToEnd, PassthroughRefusesOtherSources) {
    fftest::TestDir dir;
    standin::KindleGenOnPath kg;
    // The CBZ holds one member of a single byte, so it is not a real page; together with the comic
    // folder it gives two non-EPUB sources.
    fftest::writeZip(dir / "Book.cbz", {{"page 1.jpg", "x"}});
    const fs::path folder = comic(dir, "Comic");
    for (const fs::path& source : {dir / "Book.cbz", folder}) {
        const auto r = c2e(dir, {"-p", "KPW5", "--epub-passthrough", source.string()});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("EPUB → MOBI (preserve book) accepts a single .epub file as input."), std::string::npos)
            << r.out;
    }
    // No MOBI appears even next to the archive, and the temporary folder stays empty after both
    // refused runs.
    EXPECT_FALSE(fs::exists(dir / "Book.mobi"));
    EXPECT_TRUE(fftest::listTree(dir.tmp()).empty());
}

}  // namespace
