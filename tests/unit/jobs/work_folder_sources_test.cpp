// Staging of file sources: archives with one wrapping folder and ComicInfo beside it,
// EPUB page extraction, PDFs read by MuPDF or the legacy scanner, and failures that
// leave no work folder behind.
#include <gtest/gtest.h>

#include <map>

#include <fstream>

#include "imaging/codec.h"
#include "jobs/options.h"
#include "jobs/work_folder.h"
#include "model/errors.h"
#include "platform/file_system.h"
#include "sources/comic_archive.h"
#include "support/epub_builder.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace jobs;

namespace {

// Every option set gets -p KV appended, so staged output is checked against one fixed profile
// after checkOptions has run on the parsed options.
model::ConversionOptions opts(std::vector<std::string> args) {
    args.insert(args.end(), {"-p", "KV"});
    Parser p;
    p.parse(args);
    return checkOptions(p.options());
}

// Lists the OZM- entries directly in folder; tests compare this with the returned work folder to
// show that nothing else was left behind.
std::vector<fs::path> workFolders(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with("OZM-")) found.push_back(e.path());
    return found;
}

// Returns the exception text, or an empty string when f returns normally, so comparing the result
// with an expected sentence also checks that f threw.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

const std::string kComicInfo = "<ComicInfo><Series>S</Series></ComicInfo>";

}  // namespace

TEST(StageArchive, UnwrapsASingleFolderAndMovesComicInfoIntoIt) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> members;
        std::vector<std::string> args;
        std::vector<std::string> pages;
    };
    // In wrapped, the archive's only folder is unwrapped and ComicInfo.xml lands beside its pages.
    // wrappedLegacy shows that --legacyextract also drops Vol 1 but keeps the nested Ch 1.
    // chapters has two top folders, so nothing is unwrapped. lightnovel with EPUB output keeps Vol
    // 1 as it is.
    const std::vector<Case> cases = {
        {"wrapped",
         {{"ComicInfo.xml", kComicInfo}, {"Vol 1/p1.jpg", "1"}, {"Vol 1/p2.jpg", "2"}},
         {},
         {"ComicInfo.xml", "p1.jpg", "p2.jpg"}},
        {"wrappedLegacy",
         {{"Vol 1/p1.jpg", "1"}, {"Vol 1/Ch 1/p2.jpg", "2"}},
         {"--legacyextract"},
         {"Ch 1/p2.jpg", "p1.jpg"}},
        {"chapters",
         {{"ComicInfo.xml", kComicInfo}, {"Ch 1/p1.jpg", "1"}, {"Ch 2/p2.jpg", "2"}},
         {},
         {"Ch 1/p1.jpg", "Ch 2/p2.jpg", "ComicInfo.xml"}},
        {"onePage", {{"ComicInfo.xml", kComicInfo}, {"p1.jpg", "1"}}, {}, {"ComicInfo.xml", "p1.jpg"}},
        {"lightnovel", {{"Vol 1/p1.jpg", "1"}}, {"--lightnovel", "-f", "EPUB"}, {"Vol 1/p1.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fftest::TestDir dir;
        fftest::writeZip(dir / "Book.cbz", c.members);
        const fs::path work = getWorkFolder(dir / "Book.cbz", opts(c.args));
        EXPECT_EQ(fftest::listTree(pagesFolderOf(work)), c.pages);
        // Exactly one OZM- folder remains in the temporary folder, and it is the one returned.
        EXPECT_EQ(workFolders(dir.tmp()), std::vector<fs::path>{work});
    }
}

TEST(StageArchive, FailuresLeaveNoWorkFolderAnywhere) {
    fftest::TestDir dir;
    fftest::writeFile(dir / "Text.cbz", "This is a text file.\n");
    fftest::writeZipWithModes(dir / "Evil.cbz", {{"p1.jpg", "1"}, {"../evil.jpg", "2"}});
    // Each sentence names the file and says why; extracting by hand is advised nowhere
    // here: one file is no archive, the other would write outside its folder.
    const std::map<std::string, std::string> sentences = {
        {"Text.cbz",
         "Text.cbz is not an archive of a known kind (ZIP, RAR, 7Z or TAR): the Forge could not open it."},
        {"Evil.cbz",
         "Evil.cbz: the member \"../evil.jpg\" would land outside the folder it is unpacked into. The "
         "Forge could not open this archive; do not extract it by hand."}};
    // Both sources are tried with and without --tempdir. After each attempt, neither the temporary
    // folder nor the source's folder may hold an OZM- folder.
    for (const char* name : {"Text.cbz", "Evil.cbz"}) {
        for (bool tempdir : {false, true}) {
            SCOPED_TRACE(std::string(name) + (tempdir ? " with tempdir" : ""));
            EXPECT_EQ(failure([&] {
                          getWorkFolder(dir / name, opts(tempdir ? std::vector<std::string>{"--tempdir"}
                                                                 : std::vector<std::string>{}));
                      }),
                      sentences.at(name));
            EXPECT_TRUE(workFolders(dir.tmp()).empty());
            EXPECT_TRUE(workFolders(dir.path()).empty());
        }
    }
    // The member named ../evil.jpg must not have been written beside the work folders either.
    EXPECT_FALSE(fs::exists(dir.tmp() / "evil.jpg"));
}

TEST(StageArchive, TooLittleSpaceForTheSource) {
    fftest::TestDir dir;
    { std::ofstream(dir / "Huge.cbz").put('x'); }
    // A sparse file that needs no space but claims more than 1/2.5 of what is free.
    fs::resize_file(dir / "Huge.cbz", platform::freeSpace(dir.tmp()) / 2 + (1u << 20));
    // With F bytes free, the file claims F/2 + 1 MiB, and 2.5 times that is 1.25 F + 2.5 MiB, more
    // than is free, so staging must refuse.
    EXPECT_EQ(failure([&] { getWorkFolder(dir / "Huge.cbz", opts({})); }),
              "Not enough disk space to perform conversion. Try Temp Directory option.");
    EXPECT_TRUE(workFolders(dir.tmp()).empty());
}

TEST(StageEpub, LargestImageOfEveryPageInSpineOrder) {
    fftest::TestDir dir;
    // Page 1 refers to the same picture at 30 x 40 and at 300 x 400; only the larger one, full,
    // may be staged for that page.
    const std::string thumb = fftest::sourcePageJpeg(1, 30, 40), full = fftest::sourcePageJpeg(1, 300, 400);
    const std::string second = fftest::sourcePageJpeg(2), third = fftest::sourcePageJpeg(3, 320, 400);
    // A file outside the book that a page points at: never taken, however large.
    fftest::writeFile(dir / "secret.jpg", std::string(100000, 's'));
    fftest::EpubBuilder b;
    b.resource("images/thumb.jpg", thumb, "image/jpeg")
        .resource("images/full.jpg", full, "image/jpeg")
        .resource("images/b.png", second, "image/png")
        .resource("images/c.jpg", third, "image/jpeg");
    // The credits page comes first in the spine and holds only text, so it yields no image.
    b.page("text/3.xhtml", fftest::EpubBuilder::xhtml("c", "<p>Credits</p>"), "p3");
    // The third image climbs out with repeated ../ and then names secret.jpg by its absolute path,
    // so it points at a real file outside the book.
    b.page("text/1.xhtml",
           fftest::EpubBuilder::xhtml("a",
                                      "<img src=\"../images/thumb.jpg\"/><img src=\"../images/full.jpg\"/>"
                                      "<img src=\"../../../../../../../../../" +
                                          fs::absolute(dir / "secret.jpg").relative_path().string() + "\"/>"),
           "p1");
    b.page("text/2.xhtml", fftest::EpubBuilder::svgPage("../images/b.png", 300, 400), "p2");
    b.page("text/4.xhtml", fftest::EpubBuilder::imagePage("../images/c.jpg", 320, 400), "p4");
    b.page("text/5.xhtml", fftest::EpubBuilder::imagePage("../images/full.jpg", 300, 400), "p5");
    // A spine entry with no matching page must be skipped rather than stop staging.
    b.spineItem("missing");
    b.write(dir / "Book.epub");

    const fs::path work = getWorkFolder(dir / "Book.epub", opts({}));
    const fs::path pages = pagesFolderOf(work);
    // Spine order: credits (no image), 1, 2, 4, 5.
    EXPECT_EQ(fftest::listTree(pages), (std::vector<std::string>{"0.jpg", "1.png", "2.jpg", "3.jpg"}));
    // Staged files are numbered from 0 in spine order and keep their source extension; page 5
    // reuses full.jpg, so 3.jpg repeats the bytes of 0.jpg.
    EXPECT_EQ(fftest::readFile(pages / "0.jpg"), full);
    EXPECT_EQ(fftest::readFile(pages / "1.png"), second);
    EXPECT_EQ(fftest::readFile(pages / "2.jpg"), third);
    EXPECT_EQ(fftest::readFile(pages / "3.jpg"), full);
    EXPECT_EQ(workFolders(dir.tmp()), std::vector<fs::path>{work});
}

TEST(StageEpub, BooksWithoutPageImagesStayAsExtracted) {
    struct Case {
        const char* label;
        fftest::EpubBuilder book;
        std::vector<std::string> args;
    };
    // Three books that yield no page images: one with only text, one written without a container,
    // and a comic read under --legacyextract. The mimetype file found in each pages folder shows
    // the book was unpacked as it stands.
    fftest::EpubBuilder text;
    text.page("1.xhtml", fftest::EpubBuilder::xhtml("a", "<p>Only words.</p>"));
    fftest::EpubBuilder noContainer = fftest::comicEpub({fftest::sourcePageJpeg(1)}, 300, 400);
    noContainer.container(std::nullopt);
    const std::vector<Case> cases = {
        {"textOnly", text, {}},
        {"noContainer", noContainer, {}},
        {"legacy", fftest::comicEpub({fftest::sourcePageJpeg(1)}, 300, 400), {"--legacyextract"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fftest::TestDir dir;
        c.book.write(dir / "Book.epub");
        const fs::path work = getWorkFolder(dir / "Book.epub", opts(c.args));
        const auto files = fftest::listTree(pagesFolderOf(work));
        EXPECT_NE(std::find(files.begin(), files.end(), "mimetype"), files.end());
        EXPECT_EQ(workFolders(dir.tmp()), std::vector<fs::path>{work});
    }
}

TEST(StagePdf, ExtractsScansAndRendersAtTheCroppingTarget) {
    fftest::TestDir dir;
    const fftest::RawPdfImage jpeg{
        "/Width 300 /Height 400 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
        fftest::sourcePageJpeg(1)};
    // Scan.pdf has two pages, each holding only the JPEG and no text, and its images come out byte
    // for byte as p-0.jpeg and p-1.jpeg. Text.pdf adds text, and its page comes out rendered as
    // PNG.
    fftest::writeRawPdf(dir / "Scan.pdf", {{300, 400, {jpeg}, ""}, {300, 400, {jpeg}, ""}});
    fftest::writeRawPdf(dir / "Text.pdf", {{300, 400, {jpeg}, "Hello"}});

    const fs::path scan = getWorkFolder(dir / "Scan.pdf", opts({}));
    EXPECT_EQ(fftest::listTree(pagesFolderOf(scan)), (std::vector<std::string>{"p-0.jpeg", "p-1.jpeg"}));
    EXPECT_EQ(fftest::readFile(pagesFolderOf(scan) / "p-1.jpeg"), fftest::sourcePageJpeg(1));

    // KV is 1072 x 1448; the targets grow by 1.2 and 1.25 for the two cropping modes.
    const std::vector<std::pair<std::string, int>> heights = {{"0", 1448}, {"1", 1738}, {"2", 1810}};
    // 1448 x 1.2 = 1737.6 rounds to 1738 and 1448 x 1.25 = 1810, the heights expected for -c 1 and
    // -c 2.
    for (const auto& [cropping, height] : heights) {
        const fs::path work = getWorkFolder(dir / "Text.pdf", opts({"-c", cropping}));
        EXPECT_EQ(imaging::probe(fftest::readFile(pagesFolderOf(work) / "p-0.png")).height, height)
            << cropping;
    }
}

TEST(StagePdf, LegacyScannerAndFailures) {
    fftest::TestDir dir;
    const fftest::RawPdfImage jpeg{
        "/Width 300 /Height 400 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
        fftest::sourcePageJpeg(1)};
    fftest::writeRawPdf(dir / "Scan.pdf", {{300, 400, {jpeg}, ""}});
    fftest::writeRawPdf(dir / "Words.pdf", {{300, 400, {}, "Only words"}});
    fftest::writeFile(dir / "Text.pdf", "This is a text file.\n");

    // The legacy scanner names the image jpg0.jpg; that folder is removed here so the final
    // leftover check sees only what the failing calls left.
    const fs::path legacy = getWorkFolder(dir / "Scan.pdf", opts({"--legacyextract"}));
    EXPECT_EQ(fftest::listTree(pagesFolderOf(legacy)), std::vector<std::string>{"jpg0.jpg"});
    fs::remove_all(legacy);

    // A PDF with words but no images fails under the legacy scanner with the bare sentence. A file
    // that is not a PDF at all fails with that sentence plus some detail, which is checked only
    // for being non-empty.
    EXPECT_EQ(failure([&] { getWorkFolder(dir / "Words.pdf", opts({"--legacyextract"})); }),
              "Failed to extract images from PDF file.");
    const std::string broken = failure([&] { getWorkFolder(dir / "Text.pdf", opts({})); });
    EXPECT_TRUE(broken.starts_with("Failed to extract images from PDF file. ")) << broken;
    EXPECT_GT(broken.size(), std::string("Failed to extract images from PDF file. ").size());
    EXPECT_TRUE(workFolders(dir.tmp()).empty());
}
