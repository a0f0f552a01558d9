// The safety scans inside a conversion, through the real command line: bad pages and
// damaged EPUB sources stop the job with the report before anything is written.
#include <gtest/gtest.h>

#include "imaging/codec.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Runs the fixtures tool with `args`; a failed ASSERT here only returns from this helper, so the
// calling test carries on and its own checks report what went wrong.
void fixture(const std::vector<std::string>& args) {
    std::vector<std::string> command{FF_FIXTURES};
    command.insert(command.end(), args.begin(), args.end());
    const auto result = fftest::run(command);
    ASSERT_EQ(result.status, 0) << result.out;
}

// Every file below `root` with its bytes, to show that a job left the source alone.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> files;
    // A single file, such as an EPUB source, gives one entry of its file name and bytes; a folder
    // gives every path from listTree with its contents. Comparing two snapshots therefore checks
    // names, order and bytes together.
    if (fs::is_regular_file(root)) return {{root.filename().string(), fftest::readFile(root)}};
    for (const auto& name : fftest::listTree(root)) files.emplace_back(name, fftest::readFile(root / name));
    return files;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(PreflightInJob, BadPagesStopTheJobBeforeProcessing) {
    fftest::TestDir dir;
    const fs::path book = dir / "Book";
    fixture({"preflight-pages", book.string()});
    const auto before = snapshot(book);

    // The job runs with `dir` as its working folder, so a written book would appear as
    // dir/Book.epub, which the checks below rule out.
    const auto result = fftest::run({FF_C2E, "-p", "KV", "-f", "EPUB", book.string()}, dir.path());
    EXPECT_EQ(result.status, 1) << result.out;
    // The summary counts two errors and one warning from four images, and zero pages. The next
    // check expects the three report lines in file order, one per named page.
    EXPECT_TRUE(contains(result.out,
                         "Extracted pages: Safety scan found 2 blocking and 1 possible issue(s); "
                         "0 page(s), 4 image(s) checked."))
        << result.out;
    EXPECT_TRUE(contains(result.out,
                         "Extracted pages failed the blank-page safety scan:\n"
                         "ERROR: A page image is empty. (001.jpg)\n"
                         "ERROR: A page image has unusable dimensions. (002.png)\n"
                         "WARNING: A page image appears blank (nearly uniform). (003.jpg)"))
        << result.out;
    // The missing "Processing images" line shows that the scan stopped the job before the page
    // pipeline began.
    EXPECT_FALSE(contains(result.out, "Processing images")) << result.out;
    EXPECT_FALSE(fs::exists(dir / "Book.epub"));
    EXPECT_EQ(snapshot(book), before);
    // A failed job must still empty its work folder under dir.tmp().
    EXPECT_TRUE(fftest::listTree(dir.tmp()).empty()) << "the work folder was left behind";
}

// The scan leaves its page decodes to the page pipeline; what only a decode finds still
// reaches the user as the scan's report, and an undecodable page still stops the job
// with nothing written.
TEST(PreflightInJob, FaultsOnlyADecodeFindsAreReportedFromTheProcessingPass) {
    fftest::TestDir dir;
    const fs::path book = dir / "Book";
    fixture({"preflight-decode-pages", book.string()});
    const auto before = snapshot(book);
    auto result = fftest::run({FF_C2E, "-p", "KV", "-f", "EPUB", book.string()}, dir.path());
    // Exit status 1 with the decode error in the scan's report shows that a fault found only while
    // decoding is reported in the same form as a preflight finding.
    EXPECT_EQ(result.status, 1) << result.out;
    // The pages processed before the fault are in the report as far as the job got.
    EXPECT_TRUE(contains(result.out, "Extracted pages failed the blank-page safety scan:\n")) << result.out;
    EXPECT_TRUE(contains(result.out,
                         "ERROR: A page image cannot be decoded: cannot decode the PNG data: IDAT stream error "
                         "(003.png)"))
        << result.out;
    EXPECT_FALSE(fs::exists(dir / "Book.epub"));
    EXPECT_EQ(snapshot(book), before);
    EXPECT_TRUE(fftest::listTree(dir.tmp()).empty()) << "the work folder was left behind";

    // With the undecodable page gone, the same book converts: the count drops to three images, and
    // the nearly uniform page is now only a warning, so the job exits 0 and writes the EPUB.
    fs::remove(book / "003.png");
    result = fftest::run({FF_C2E, "-p", "KV", "-f", "EPUB", book.string()}, dir.path());
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(contains(result.out,
                         "Extracted pages: Safety scan passed with 1 possible issue(s); "
                         "0 page(s), 3 image(s) checked.\n"
                         "WARNING: A page image appears blank (nearly uniform). (002.jpg)"))
        << result.out;
    EXPECT_TRUE(fs::exists(dir / "Book.epub"));
}

// A palette page whose scan would need more memory than the cap allows stops the job at
// the scan, from its header, before the scan or the page step decodes it.
TEST(PreflightInJob, APalettePageBeyondTheMemoryCapIsRefusedByTheScanBeforeItIsDecoded) {
    fftest::TestDir dir;
    const fs::path book = dir / "Book";
    fftest::writeFile(book / "001.jpg", fftest::sourcePageJpeg(1));
    // 6000 x 8000 at 8 bits a pixel: 48 MB decoded, within the cap; its blank test's copy
    // in plain colour is 144 MB more.
    imaging::Image page(6000, 8000, imaging::Mode::P, 0);
    // A 256-entry grey palette, three bytes (r, g, b) per entry, with entry i equal to (i, i, i).
    for (int i = 0; i < 256; ++i) page.palette.insert(page.palette.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    // Only every 50th row is filled, with index y % 256 (row 300 gets 44); every other row keeps
    // index 0.
    for (int y = 0; y < page.height; y += 50) std::fill_n(page.row(y), page.width, std::uint8_t(y % 256));
    fftest::writeFile(book / "002.png", imaging::encodePng(page, {false}));
    // `env` caps the program at 64 MB. The 48 MB decode alone would fit, but the scan's estimate
    // includes the plain-colour copy, so the page is refused from its header.
    const auto result =
        fftest::run({"env", "FF_MEMORY_LIMIT_MB=64", FF_C2E, "-p", "KV", "-f", "CBZ", book.string()}, dir.path());
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_TRUE(contains(result.out, "Extracted pages failed the blank-page safety scan:\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "ERROR: A page image cannot be decoded: it needs about ")) << result.out;
    EXPECT_TRUE(contains(result.out, " MB of memory to check, more than this machine can give now (64 MB). (002.png)"))
        << result.out;
    EXPECT_FALSE(contains(result.out, "Processing images")) << result.out;
    // CBZ output is used here, so it is the missing .cbz that shows nothing was written.
    EXPECT_FALSE(fs::exists(dir / "Book.cbz"));
    EXPECT_TRUE(fftest::listTree(dir.tmp()).empty()) << "the work folder was left behind";
}

// One page folder and one DRM-marked EPUB, both of which fail the scan in other tests. With
// --no-preflight, neither run may print any scan text. The exit status is not checked.
TEST(PreflightInJob, NoPreflightSkipsTheScans) {
    fftest::TestDir dir;
    const fs::path book = dir / "Book";
    fixture({"preflight-pages", book.string()});
    const fs::path epub = dir / "drm.epub";
    fixture({"epub-defect", "drm", epub.string()});
    for (const fs::path& source : {book, epub}) {
        const auto result =
            fftest::run({FF_C2E, "-p", "KV", "-f", "EPUB", "--no-preflight", source.string()}, dir.path());
        EXPECT_FALSE(contains(result.out, "Safety scan")) << result.out;
        EXPECT_FALSE(contains(result.out, "blank-page safety scan")) << result.out;
    }
}

TEST(PreflightInJob, DamagedEpubSourcesStopBeforeStaging) {
    struct Case {
        std::string kind, profile, line;
    };
    // Each case pairs a fixture defect with the report line it must produce. The oversized-member
    // case runs under KCS, while the others use KV.
    const Case cases[] = {
        {"drm", "KV",
         "ERROR: Encrypted or DRM-protected EPUB content cannot be safely converted. "
         "(META-INF/encryption.xml)"},
        {"no-container-two-opf", "KV",
         "ERROR: A unique EPUB package document could not be found. (Book.epub)"},
        {"not-a-zip", "KV", "ERROR: The EPUB cannot be opened: "},
        {"claims-huge-member", "KCS",
         "ERROR: A referenced image cannot be read: the member holds less data than its recorded size "
         "(OEBPS/Images/ozm-0002.jpg)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        fftest::TestDir dir;
        const fs::path epub = dir / "Book.epub";
        fixture({"epub-defect", c.kind, epub.string()});
        const auto before = snapshot(epub);
        const auto result = fftest::run({FF_C2E, "-p", c.profile, "-f", "EPUB", epub.string()}, dir.path());
        EXPECT_EQ(result.status, 1) << result.out;
        // EPUB sources report under "Source EPUB", not "Extracted pages". The absent "Preparing
        // source images" line shows that the job stopped before staging began.
        EXPECT_TRUE(contains(result.out, "Source EPUB failed the blank-page safety scan:\n")) << result.out;
        EXPECT_TRUE(contains(result.out, c.line)) << result.out;
        EXPECT_FALSE(contains(result.out, "Preparing source images")) << result.out;
        EXPECT_EQ(snapshot(epub), before);
        // After the failed run, the test folder must hold nothing but the source file: no book and
        // no leftover files.
        EXPECT_EQ(fftest::listTree(dir.path()), std::vector<std::string>{"Book.epub"});
    }
}

TEST(PreflightInJob, SoundEpubSourcePassesWithItsDeviceWarning) {
    fftest::TestDir dir;
    const fs::path epub = dir / "Book.epub";
    // The fixture is a sound fixed-layout EPUB. Under KCS it passes with two device warnings, and
    // the written book is then scanned again as "Output EPUB".
    fixture({"epub-defect", "foreign-fixed-layout", epub.string()});
    const auto result = fftest::run(
        {FF_C2E, "-p", "KCS", "-f", "EPUB", "-o", (dir / "out").string(), epub.string()}, dir.path());
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(contains(result.out,
                         "Source EPUB: Safety scan passed with 2 possible issue(s); "
                         "3 page(s), 3 image(s) checked.\n"
                         "WARNING: 1 PNG page(s) may render blank on Scribe or Colorsoft; JPEG output "
                         "is safer. (KCS)\n"
                         "WARNING: Colorsoft firmware can intermittently show blank pages even when the "
                         "book passes every structural check. (KCS)\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "Output EPUB: Safety scan passed with 1 possible issue(s)"))
        << result.out;
}

// Every EPUB the writer makes is scanned after it is written; none may fail the scan,
// and only the device warnings that belong to the profile may appear.
TEST(PreflightInJob, WrittenEpubsPassTheOutputScan) {
    fftest::TestDir dir;
    const fs::path book = dir / "Book";
    // A generated comic folder, shared by every case; the last check confirms that none of the
    // seven runs changed it.
    fixture({"comic", book.string(), "2", "3", "600", "900"});
    const auto before = snapshot(book);
    struct Case {
        std::vector<std::string> options;
        std::string extension;
        int volumes;
        std::vector<std::string> warnings;
    };
    // Each case gives the options, the extension of the written book, the number of volumes (and
    // so of output scans) and the only warnings allowed. The KFX case is expected to produce an
    // .epub file.
    const Case cases[] = {
        {{"-p", "KPW5", "-f", "EPUB"}, ".epub", 1, {}},
        {{"-p", "KPW5", "-f", "KFX", "-m"}, ".epub", 1, {}},
        {{"-p", "KoLC", "-f", "EPUB"}, ".kepub.epub", 1, {}},
        {{"-p", "KPW5", "-f", "EPUB", "--webp"}, ".epub", 1, {}},
        {{"-p", "KCS", "-f", "EPUB"},
         ".epub",
         1,
         {"WARNING: Colorsoft firmware can intermittently show blank pages even when the book passes every "
          "structural check. (KCS)"}},
        {{"-p", "KS", "-f", "EPUB", "--forcepng"}, ".epub", 1, {}},
        {{"-p", "KPW5", "-f", "EPUB", "-b", "2"}, ".epub", 2, {}},
    };
    // Each case writes to its own folder (out1, out2, …), so the book counts below see only that
    // case's output.
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = (dir / ("out" + std::to_string(++n))).string();
        SCOPED_TRACE(out);
        std::vector<std::string> command{FF_C2E, "-o", out};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.push_back(book.string());
        const auto result = fftest::run(command, dir.path());
        ASSERT_EQ(result.status, 0) << result.out;
        std::size_t scans = 0;
        // Every "Output EPUB: " line found must start with the passing verdict, with one possible
        // issue only when the case lists a warning. Because each volume is scanned once, `-b 2`
        // must give two such lines.
        for (std::size_t at = result.out.find("Output EPUB: "); at != std::string::npos;
             at = result.out.find("Output EPUB: ", at + 1)) {
            ++scans;
            const std::string verdict = c.warnings.empty()
                                            ? "Output EPUB: Safety scan passed; "
                                            : "Output EPUB: Safety scan passed with 1 possible issue(s); ";
            EXPECT_EQ(result.out.compare(at, verdict.size(), verdict), 0) << result.out;
        }
        EXPECT_EQ(scans, static_cast<std::size_t>(c.volumes)) << result.out;
        for (const auto& warning : c.warnings) EXPECT_TRUE(contains(result.out, warning)) << result.out;
        std::size_t books = 0;
        // Counting names that end with the expected extension; since every case has its own
        // folder, ".epub" cannot also pick up another case's ".kepub.epub".
        for (const auto& name : fftest::listTree(out)) books += name.ends_with(c.extension);
        EXPECT_EQ(books, static_cast<std::size_t>(c.volumes));
    }
    EXPECT_EQ(snapshot(book), before);
}

}  // namespace
