// ozm-c2e end to end on file sources: archives of every kind unpacked by libzip or the
// real 7z, bsdtar and unrar, EPUB pages, PDFs extracted or rendered by MuPDF, ComicInfo
// metadata, and archives that must be refused.
#include <gtest/gtest.h>

#include "imaging/codec.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

const std::string kExtractionError =
    "The Forge could not open this archive. Try extracting it first, then drop in the folder.";

// Puts the built ozm-c2e binary in front of the arguments and runs it in cwd, so relative inputs
// such as "Book.pdf" and relative "-o" paths resolve inside the test folder.
platform::CompletedProcess c2e(std::vector<std::string> args, const fs::path& cwd) {
    args.insert(args.begin(), FF_C2E);
    return fftest::run(args, cwd);
}

// Runs the fixture generator with the given arguments; because ASSERT_EQ sits in a void helper, a
// failing generator marks the test failed but only returns from here, so the caller goes on.
void fixture(const std::vector<std::string>& args) {
    std::vector<std::string> command{FF_FIXTURES};
    command.insert(command.end(), args.begin(), args.end());
    const auto result = fftest::run(command);
    ASSERT_EQ(result.status, 0) << result.out;
}

// Scans only the top level of folder; any entry whose name starts with "OZM-" counts as a work
// folder that a run failed to remove.
bool workFoldersLeft(const fs::path& folder) {
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with("OZM-")) return true;
    return false;
}

// ComicInfo.xml is dropped and the rest sorted by name, so the comparison does not depend on
// member order in the zip; the zero-padded "ozm-0001" style names sort the same as their page
// numbers.
std::vector<std::string> pageMembers(const fs::path& cbz) {
    std::vector<std::string> pages;
    for (const auto& m : fftest::zipMembers(cbz))
        if (m != "ComicInfo.xml") pages.push_back(m);
    std::sort(pages.begin(), pages.end());
    return pages;
}

// Stand-ins in front of the real archive programs that log each call with arguments.
void wrapArchivePrograms(const fs::path& bin, const fs::path& log) {
    // Each script logs "program arguments" only when it gets at least one argument, so bare calls
    // leave no line, then execs the real /usr/bin program with the same arguments and passes its
    // status through.
    fs::create_directories(bin);
    for (const char* program : {"7z", "bsdtar", "unrar", "unar"}) {
        fftest::writeFile(bin / program, std::string("#!/bin/sh\n[ $# -gt 0 ] && echo \"") + program +
                                             " $*\" >> '" + log.string() + "'\nexec /usr/bin/" + program +
                                             " \"$@\"\n");
        // Replaces the mode with owner read, write and execute, which makes the script runnable
        // when found on PATH.
        fs::permissions(bin / program, fs::perms::owner_all);
    }
}

// One kind of source file: label names the test instance, fixture holds the generator arguments,
// file is the name of the generated source in the test folder.
struct Source {
    const char* label;
    std::vector<std::string> fixture;  // after the output path's place is filled in
    const char* file;
    const char* extension;  // of the pages in the CBZ
};

// gtest prints parameters through this, so failure messages show the label instead of the struct's
// bytes.
void PrintTo(const Source& s, std::ostream* os) { *os << s.label; }

class FileSources : public testing::TestWithParam<Source> {};

// Every kind of source becomes a CBZ whose pages are the source pages, unchanged and
// in order (no processing, so the bytes must match).
TEST_P(FileSources, BecomeACbzWithThePagesInOrder) {
    const Source& s = GetParam();
    fftest::TestDir dir;
    // Three source pages page-1.jpg to page-3.jpg are generated first; the source file is built
    // from them and they are the reference bytes below.
    fixture({"source-pages", (dir / "pages").string(), "3"});
    std::vector<std::string> args = s.fixture;
    // For "cbz" the arguments become {"source-archive", "cbz", ".../Book.cbz"} and then gain
    // ".../pages" at the end.
    args.insert(args.begin() + 2, (dir / s.file).string());
    args.push_back((dir / "pages").string());
    fixture(args);

    const fs::path out = dir / "out.cbz";
    const auto result =
        c2e({"-p", "KV", "-n", "-f", "CBZ", "-o", out.string(), (dir / s.file).string()}, dir.path());
    ASSERT_EQ(result.status, 0) << result.out;
    const std::string ext = s.extension;
    // Pages are renamed to ozm-NNNN plus the source's extension; only the scanned PDF yields
    // ".jpeg", and its pages must still equal the page-N.jpg files, so images are taken out of the
    // PDF as stored.
    ASSERT_EQ(pageMembers(out),
              (std::vector<std::string>{"ozm-0001" + ext, "ozm-0002" + ext, "ozm-0003" + ext}));
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(fftest::zipRead(out, "ozm-000" + std::to_string(i) + ext),
                  fftest::readFile(dir / "pages" / ("page-" + std::to_string(i) + ".jpg")))
            << "page " << i;
    // dir.tmp() is where runs make their work folders; none may remain after a successful
    // conversion.
    EXPECT_FALSE(workFoldersLeft(dir.tmp()));
}

// The name generator turns each label into the instance name, so labels must be unique and made of
// letters and digits; sevenZipNamedCbz expects a 7z archive to be read even though its name ends
// in .cbz.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FileSources,
    testing::Values(Source{"cbz", {"source-archive", "cbz"}, "Book.cbz", ".jpg"},
                    Source{"cb7", {"source-archive", "cb7"}, "Book.cb7", ".jpg"},
                    Source{"tar", {"source-archive", "tar"}, "Book.tar", ".jpg"},
                    Source{"wrappedZip", {"source-archive", "zip-wrapped"}, "Book.zip", ".jpg"},
                    Source{"storedRar", {"source-archive", "rar"}, "Book.cbr", ".jpg"},
                    Source{"storedRar5", {"source-archive", "rar5"}, "Book.cbr", ".jpg"},
                    Source{"sevenZipNamedCbz", {"source-archive", "7z-as-cbz"}, "Book.cbz", ".jpg"},
                    Source{"epub", {"source-archive", "epub"}, "Book.epub", ".jpg"},
                    Source{"scannedPdf", {"source-pdf", "scanned"}, "Book.pdf", ".jpeg"}),
    [](const auto& info) { return std::string(info.param.label); });

// A PDF with text pages is rendered rather than extracted: the pages come out as PNG at 1086 x
// 1448, and the output shows both the "Starting " line and MuPDF's line.
TEST(PdfSources, TextPdfIsRenderedAtTheTargetHeight) {
    fftest::TestDir dir;
    fixture({"source-pages", (dir / "pages").string(), "3"});
    fixture({"source-pdf", "text", (dir / "Book.pdf").string(), (dir / "pages").string()});
    const fs::path out = dir / "out.cbz";
    const auto result = c2e({"-p", "KV", "-n", "-f", "CBZ", "-o", out.string(), "Book.pdf"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("Starting "), std::string::npos);
    EXPECT_NE(result.out.find("MuPDF: "), std::string::npos);
    ASSERT_EQ(pageMembers(out), (std::vector<std::string>{"ozm-0001.png", "ozm-0002.png", "ozm-0003.png"}));
    for (const auto& page : pageMembers(out)) {
        const auto info = imaging::probe(fftest::zipRead(out, page));
        EXPECT_EQ(info.height, 1448) << page;
        EXPECT_EQ(info.width, 1086) << page;
    }
}

// A file named .pdf that is not a PDF must fail with status 1, leave no work folder, and leave
// nothing beside it in the test folder.
TEST(PdfSources, UnreadablePdfEndsWithTheReason) {
    fftest::TestDir dir;
    fftest::writeFile(dir / "Book.pdf", "This is not a PDF.\n");
    const auto result = c2e({"-p", "KV", "-n", "-f", "CBZ", "Book.pdf"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Failed to extract images from PDF file. "), std::string::npos) << result.out;
    EXPECT_FALSE(workFoldersLeft(dir.tmp()));
    // Without "-o" a book would be written beside the input, so a tree holding only Book.pdf shows
    // that no partial book was left.
    EXPECT_EQ(fftest::listTree(dir.path()), std::vector<std::string>{"Book.pdf"});
}

// One refused archive: an empty fixture means the test writes a plain text file instead; evil
// marks archives with unsafe members; says is the part of the output that must appear.
struct Refused {
    const char* label;
    std::vector<std::string> fixture;  // the output path goes at index 2
    bool evil;
    const char* says;  // the sentence's reason, which names the file
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.label; }

class RefusedArchives : public testing::TestWithParam<Refused> {};

// Unsafe, damaged, encrypted and fake archives end with a sentence naming the file and
// why, status 1, no book, no work folder and nothing outside; unsafe ones never reach a
// program, and only archives that are safe to unpack get the advice to extract them.
TEST_P(RefusedArchives, EndWithTheExtractionError) {
    const Refused& r = GetParam();
    fftest::TestDir dir;
    const fs::path cbz = dir / "in" / "Book.cbz";
    fs::create_directories(cbz.parent_path());
    // The textFile case has no generator call at all, and the file is named .cbz but holds text.
    if (r.fixture.empty()) {
        fftest::writeFile(cbz, "This is a text file, not a comic.\n");
    } else {
        std::vector<std::string> args = r.fixture;
        args.insert(args.begin() + 2, cbz.string());
        // Only "source-archive" fixtures are built from pages and take the pages folder as their
        // last argument; "source-evil-cbz" fixtures take just the kind and the output path.
        if (args[0] == "source-archive") {
            fixture({"source-pages", (dir / "pages").string(), "3"});
            args.push_back((dir / "pages").string());
        }
        fixture(args);
    }
    const fs::path log = dir / "calls.log";
    wrapArchivePrograms(dir / "bin", log);
    // /usr/bin/env sets PATH for the child only, with the logging scripts first, so every archive
    // program ozm-c2e starts passes through them.
    const auto result = fftest::run({"/usr/bin/env", "PATH=" + (dir / "bin").string() + ":/usr/bin:/bin",
                                     FF_C2E, "-p", "KV", "-n", "-f", "CBZ", cbz.string()},
                                    dir / "in");
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find(r.says), std::string::npos) << result.out;
    // The extraction advice must appear exactly for damagedMember and encrypted: evil archives and
    // the text file, which has no fixture, end without it.
    EXPECT_EQ(result.out.find(kExtractionError) != std::string::npos, !r.evil && r.fixture.size() > 0)
        << result.out;
    // The input folder must still hold only Book.cbz, so no book or unpacked page was written
    // beside the input.
    EXPECT_EQ(fftest::listTree(dir / "in"), std::vector<std::string>{"Book.cbz"});
    EXPECT_FALSE(workFoldersLeft(dir.tmp()));
    // An evil.jpg in the test folder or its temp folder would mean a member such as "../evil.jpg"
    // escaped the unpack folder.
    EXPECT_FALSE(fs::exists(dir / "evil.jpg"));
    EXPECT_FALSE(fs::exists(dir.tmp() / "evil.jpg"));
    // A missing log means no wrapped program was ever called with arguments.
    const std::string calls = fs::exists(log) ? fftest::readFile(log) : "";
    // Evil archives must be refused before any logged call names Book.cbz; every other case, the
    // text file included, must show that 7z was tried with "x -y".
    if (r.evil)
        EXPECT_EQ(calls.find("Book.cbz"), std::string::npos) << calls;
    else
        EXPECT_NE(calls.find("7z x -y"), std::string::npos) << calls;
}

INSTANTIATE_TEST_SUITE_P(
    Archives, RefusedArchives,
    testing::Values(Refused{"parentMember",
                            {"source-evil-cbz", "parent"},
                            true,
                            "Book.cbz: the member \"../evil.jpg\" would land outside the folder"},
                    Refused{"absoluteMember",
                            {"source-evil-cbz", "absolute"},
                            true,
                            "Book.cbz: the member \"/etc/x\" would land outside the folder"},
                    Refused{"symlinkMember",
                            {"source-evil-cbz", "symlink"},
                            true,
                            "Book.cbz: the member \"link.jpg\" is a link"},
                    Refused{"damagedMember",
                            {"source-archive", "damaged-cbz"},
                            false,
                            "Book.cbz: the member \"page-2.jpg\" is damaged"},
                    Refused{"encrypted",
                            {"source-archive", "encrypted-cbz"},
                            false,
                            "Book.cbz could not be unpacked by any archive program"},
                    Refused{"textFile", {}, false, "Book.cbz is not an archive of a known kind"}),
    [](const auto& info) { return std::string(info.param.label); });

// The zip-wrapped fixture carries a ComicInfo.xml: with "--metadatatitle 1" its series, volume,
// number and title form the EPUB title, and its authors A and B are kept in order as creators.
TEST(ComicInfoSources, TitleAndAuthorsReachTheBookAndTheFileIsKeptForCbz) {
    fftest::TestDir dir;
    fixture({"source-pages", (dir / "pages").string(), "2"});
    fixture({"source-archive", "zip-wrapped", (dir / "Book.cbz").string(), (dir / "pages").string()});

    const auto epub = c2e(
        {"-p", "KV", "-n", "-f", "EPUB", "--metadatatitle", "1", "-o", "book.epub", "Book.cbz"}, dir.path());
    ASSERT_EQ(epub.status, 0) << epub.out;
    const std::string opf = fftest::zipRead(dir / "book.epub", "OEBPS/content.opf");
    EXPECT_NE(opf.find(">Sky Harbor Vol. 03 #007: Homecoming</dc:title>"), std::string::npos) << opf;
    const size_t a = opf.find(">A</dc:creator>"), b = opf.find(">B</dc:creator>");
    EXPECT_NE(a, std::string::npos) << opf;
    EXPECT_NE(b, std::string::npos) << opf;
    EXPECT_LT(a, b);

    // A second run on the same source with "--keepcomicinfo 1" must copy ComicInfo.xml into the
    // CBZ byte for byte.
    const auto cbz = c2e(
        {"-p", "KV", "-n", "-f", "CBZ", "--keepcomicinfo", "1", "-o", "kept.cbz", "Book.cbz"}, dir.path());
    ASSERT_EQ(cbz.status, 0) << cbz.out;
    EXPECT_EQ(fftest::zipRead(dir / "kept.cbz", "ComicInfo.xml"),
              fftest::zipRead(dir / "Book.cbz", "ComicInfo.xml"));
}

// With an empty Series, Title T and Writer W are ignored too: the title falls back to the file's
// stem "Book" and the creator to the default "Folioforge".
TEST(ComicInfoSources, EmptySeriesDropsTheFileAndTheDefaultsStand) {
    fftest::TestDir dir;
    fixture({"source-pages", (dir / "pages").string(), "2"});
    std::vector<std::pair<std::string, std::string>> members{
        {"ComicInfo.xml", "<ComicInfo><Series></Series><Title>T</Title><Writer>W</Writer></ComicInfo>"}};
    for (const char* page : {"page-1.jpg", "page-2.jpg"})
        members.emplace_back(page, fftest::readFile(dir / "pages" / page));
    fftest::writeZip(dir / "Book.cbz", members);
    const auto result = c2e(
        {"-p", "KV", "-n", "-f", "EPUB", "--metadatatitle", "2", "-o", "book.epub", "Book.cbz"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.out;
    const std::string opf = fftest::zipRead(dir / "book.epub", "OEBPS/content.opf");
    EXPECT_NE(opf.find(">Book</dc:title>"), std::string::npos) << opf;
    EXPECT_NE(opf.find(">Folioforge</dc:creator>"), std::string::npos) << opf;
}

}  // namespace
