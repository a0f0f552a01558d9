// ozm-c2e end to end: EPUB, KEPUB and PDF books checked by epubcheck, qpdf and
// MuPDF's own tool, volume numbering and titles, and failed writes.
#include <gtest/gtest.h>

#include <regex>

#include "support/pages.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Both epubcheck and java must be present, or the epubcheck test is skipped.
const char* kEpubcheckJar = "/usr/share/java/epubcheck.jar";

platform::CompletedProcess c2e(std::vector<std::string> args, const fs::path& cwd = {}) {
    args.insert(args.begin(), FF_C2E);
    return fftest::run(args, cwd);
}

// Runs the "comic" fixture into folder; args are chapters, pages and, optionally, page width and
// height.
void makeComic(const fs::path& folder, const std::vector<std::string>& args) {
    std::vector<std::string> command{FF_FIXTURES, "comic", folder.string()};
    command.insert(command.end(), args.begin(), args.end());
    auto r = fftest::run(command);
    ASSERT_EQ(r.status, 0) << r.out;
}

// Returns capture group 1 of every match in order, so the pattern needs a group; callers use it
// both for counts and for exact values.
std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> out;
    std::regex re(pattern);
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Spread reports are kept as a count because each test case predicts only how many there are.
struct EpubcheckResult {
    size_t spreadReports = 0;        // OPF-027 for the spine's page-spread properties
    std::vector<std::string> other;  // every other report
};

// Debian's epubcheck 4.2 does not know the rendition:page-spread-left/-right spine
// properties of Kobo books (newer validators do), nor Kindle's "page-spread-center" of
// whole double pages, and reports OPF-027 for each; those are counted apart.
EpubcheckResult epubcheck(const fs::path& epub) {
    // A quick-starting JVM: one short validation gains nothing from the optimising compiler.
    auto r = fftest::run(
        {"java", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1", "-jar", kEpubcheckJar, epub.string()});
    // report matches epubcheck's message lines such as "ERROR(RSC-005): ..."; spread matches only
    // OPF-027 errors on the page-spread properties.
    EpubcheckResult result;
    const std::regex report(R"(^(FATAL|ERROR|WARNING|USAGE)\([A-Z]+-\d+\).*$)");
    const std::regex spread(
        R"re(^ERROR\(OPF-027\): .*Undefined property: "(rendition:page-spread-(left|right)|page-spread-center)"\.$)re");
    std::istringstream lines(r.out);
    // spread is tried first, so a page-spread report is counted and never also lands in other.
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, spread))
            ++result.spreadReports;
        else if (std::regex_match(line, report))
            result.other.push_back(line);
    }
    // A failing exit with no recognised line, for example java failing to start, puts the whole
    // output into other so the test fails and shows it.
    if (r.status != 0 && result.spreadReports == 0 && result.other.empty()) result.other.push_back(r.out);
    return result;
}


// Lists regular files only, sorted, so the input Book folder never counts among the outputs.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(WriterBooks, EpubsPassEpubcheck) {
    if (!fs::exists(kEpubcheckJar) || !platform::programAvailable("java"))
        GTEST_SKIP() << "epubcheck is missing";
    struct Case {
        std::string name;
        std::vector<std::string> comic;  // chapters, pages, width, height
        std::vector<std::string> options;
        std::string output;
        std::string spreadPattern;  // the spine properties epubcheck 4.2 reports
        std::vector<std::string> inOpf;
    };
    // The Kobo manga pattern counts only prefixed left and right properties, because
    // rendition:page-spread-center is not reported; the Kindle pattern counts only unprefixed
    // page-spread-center, so an unprefixed page-spread-left reported by epubcheck would land in
    // other and fail.
    const std::vector<Case> cases = {
        {"Kobo manga",
         {"2", "3"},
         {"-p", "KoC", "-m"},
         "Book.kepub.epub",
         R"re(properties="(rendition:page-spread-(?:left|right))")re",
         {"<spine page-progression-direction=\"rtl\" toc=\"ncx\">",
          "properties=\"rendition:page-spread-center\""}},
        {"Kindle with panel view",
         {"2", "3", "1608", "2172"},
         {"-p", "KV", "-f", "EPUB", "-q"},
         "Book.epub",
         R"re(properties="(page-spread-center)")re",
         {"<meta name=\"region-mag\" content=\"true\"/>",
          "<meta name=\"original-resolution\" content=\"1072x1448\"/>",
          "linear=\"yes\" properties=\"page-spread-left\""}},
        {"reMarkable",
         {"1", "4"},
         {"-p", "Rmk1", "-f", "EPUB"},
         "Book.epub",
         R"re(properties="(rendition:page-spread-(?:left|right))")re",
         {"<meta property=\"rendition:layout\">pre-paginated</meta>"}},
    };
    // Each case runs in a fresh folder with the comic as the only input and no "-o", so the book
    // is written beside Book under the name in output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fftest::TestDir dir;
        makeComic(dir / "Book", c.comic);
        std::vector<std::string> args = c.options;
        args.push_back((dir / "Book").string());
        auto r = c2e(args);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nbuildHTML: [0-9.]+ seconds\n)"))) << r.out;

        const fs::path epub = dir / c.output;
        ASSERT_TRUE(fs::exists(epub)) << r.out;
        // The mimetype entry must be the first zip member of an EPUB.
        EXPECT_EQ(fftest::zipMembers(epub).front(), "mimetype");
        const std::string opf = fftest::zipRead(epub, "OEBPS/content.opf");
        for (const auto& part : c.inOpf) EXPECT_TRUE(has(opf, part)) << part;
        // Panel view must give the first page of chapter 1 a region whose targetId is "PV-TL-P"
        // with ordinal 1.
        if (c.name == "Kindle with panel view") {
            EXPECT_TRUE(has(fftest::zipRead(epub, "OEBPS/Text/chapter-1/ozm-0001-ozm-x.xhtml"),
                            "\"targetId\":\"PV-TL-P\", \"ordinal\":1"));
        }

        const auto check = epubcheck(epub);
        const size_t expected = matches(opf, c.spreadPattern).size();
        // Requiring at least one spread property keeps the count comparison from passing with zero
        // on both sides.
        EXPECT_GT(expected, 0u);
        EXPECT_EQ(check.spreadReports, expected);
        EXPECT_EQ(check.other, std::vector<std::string>{});
    }
}

TEST(WriterBooks, PackageMetadataFollowsProfileAndFormat) {
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::vector<std::string> present, absent;
    };
    const std::vector<Case> cases = {
        // 600 x 900 pages fitted into 1072 x 1448 are 965 x 1448; five of six pages share
        // that size, the spread is not portrait.
        {"KFX",
         {"-p", "KV", "-f", "KFX"},
         {"<meta name=\"original-resolution\" content=\"965x1448\"/>",
          "<meta name=\"region-mag\" content=\"false\"/>",
          "<meta name=\"primary-writing-mode\" content=\"horizontal-lr\"/>"},
         {"belongs-to-collection"}},
        {"Custom Kindle",
         {"-p", "KV", "-f", "EPUB", "--customwidth", "800", "--customheight", "1000"},
         {"<meta property=\"rendition:spread\">landscape</meta>"},
         {"fixed-layout", "original-resolution", "region-mag"}},
        {"inverted manga",
         {"-p", "KV", "-f", "EPUB", "-m", "--invertdirection"},
         {"<spine page-progression-direction=\"ltr\" toc=\"ncx\">",
          "<meta name=\"primary-writing-mode\" content=\"horizontal-lr\"/>"},
         {}},
        {"one page landscape",
         {"-p", "KoC", "--onepagelandscape"},
         {"properties=\"rendition:page-spread-center\""},
         {"page-spread-left", "page-spread-right"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fftest::TestDir dir;
        makeComic(dir / "Book", {"2", "3"});
        std::vector<std::string> args = c.options;
        args.push_back((dir / "Book").string());
        auto r = c2e(args);
        ASSERT_EQ(r.status, 0) << r.out;
        // Exactly one file must be written beside Book; its name depends on the format, so it is
        // found rather than named.
        const auto outputs = filesIn(dir.path());
        ASSERT_EQ(outputs.size(), 1u);
        const std::string opf = fftest::zipRead(dir / outputs[0], "OEBPS/content.opf");
        for (const auto& p : c.present) EXPECT_TRUE(has(opf, p)) << p << "\n" << opf;
        for (const auto& a : c.absent) EXPECT_FALSE(has(opf, a)) << a;
    }
}

TEST(WriterBooks, PdfPassesQpdfWithImageSizedPagesInNaturalOrder) {
    if (!platform::programAvailable("qpdf") || !platform::programAvailable("mutool"))
        GTEST_SKIP() << "qpdf and mutool are needed";
    fftest::TestDir dir;
    // Every page has its own size, so the PDF's page sizes show the order.
    auto page = [&](const std::string& rel, int w, int h, std::uint32_t seed) {
        fftest::PageSpec layout;
        layout.width = w;
        layout.height = h;
        layout.seed = seed;
        fftest::writePage(dir / "Book" / rel, layout);
    };
    // Natural order puts the loose file first and folder 2 before folder 10, so the expected sizes
    // run 400, 410, 430, 440, 420.
    page("loose.jpg", 400, 600, 1);
    page("1/a.jpg", 410, 610, 2);
    page("10/a.jpg", 420, 620, 3);
    page("2/a.png", 430, 630, 4);
    page("2/b.jpg", 440, 640, 5);

    // The "-t" and "-a" values must reach the PDF's Info dictionary, read back with mutool show.
    auto r =
        c2e({"-p", "Rmk1", "-f", "PDF", "-n", "-t", "My Title", "-a", "Ann Author", (dir / "Book").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    // The output must name the MuPDF version as three dotted numbers and report the time taken for
    // the PDF.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Creating PDF file with MuPDF \d+\.\d+\.\d+\.\.\.\n)")))
        << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nMuPDF output: [0-9.]+ sec\n)"))) << r.out;

    const fs::path pdf = dir / "Book.pdf";
    auto check = fftest::run({"qpdf", "--check", pdf.string()});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_TRUE(has(check.out, "No syntax or stream encoding errors found")) << check.out;
    EXPECT_EQ(fftest::pdfPageSizes(pdf),
              (std::vector<std::string>{"400x600", "410x610", "430x630", "440x640", "420x620"}));
    auto info = fftest::run({"mutool", "show", pdf.string(), "trailer/Info"});
    EXPECT_TRUE(std::regex_search(info.out, std::regex(R"(/Title\s*\(My Title\))"))) << info.out;
    EXPECT_TRUE(std::regex_search(info.out, std::regex(R"(/Author\s*\(Ann Author\))"))) << info.out;
}

TEST(WriterBooks, VolumesAreNumberedInTitlesAndFileNames) {
    struct Case {
        int chapters;
        std::vector<std::string> options;
        std::string extension;
        std::function<std::string(int)> title;
    };
    // two formats n with at least two digits, e.g. 1 becomes "01".
    auto two = [](int n) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02d", n);
        return std::string(buf);
    };
    // Twelve volumes number titles with two digits, as in "Title [01/12]"; three use plain
    // numbers, as in "Title [1/3]"; a single volume keeps the bare title and a file name without a
    // number.
    const std::vector<Case> cases = {
        {12, {"-p", "KoC", "--nokepub"}, ".epub", [&](int n) { return "Title [" + two(n) + "/12]"; }},
        {3, {"-p", "KoC"}, ".kepub.epub", [](int n) { return "Title [" + std::to_string(n) + "/3]"; }},
        {1, {"-p", "KoC"}, ".kepub.epub", [](int) { return std::string("Title"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chapters) + " volumes");
        fftest::TestDir dir;
        // Each chapter folder holds one page, and with "-b 2" each chapter becomes its own volume,
        // checked below through nav.xhtml.
        for (int i = 1; i <= c.chapters; ++i) {
            fftest::PageSpec layout;
            layout.width = 200;
            layout.height = 300;
            layout.margin = 10;
            layout.seed = static_cast<std::uint32_t>(i);
            fftest::writePage(dir / "Book" / ("Chapter " + std::to_string(i)) / "page.jpg", layout);
        }
        std::vector<std::string> args = c.options;
        for (const char* a : {"-n", "-b", "2", "-t", "Title"}) args.push_back(a);
        args.push_back((dir / "Book").string());
        auto r = c2e(args);
        ASSERT_EQ(r.status, 0) << r.out;

        std::vector<std::string> expected;
        // Volume files are named "Book 1" and up only when there is more than one; sorting matches
        // filesIn, where "Book 10.epub" comes before "Book 2.epub".
        for (int i = 1; i <= c.chapters; ++i)
            expected.push_back("Book" + (c.chapters > 1 ? " " + std::to_string(i) : std::string()) +
                               c.extension);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesIn(dir.path()), expected);

        for (int i = 1; i <= c.chapters; ++i) {
            const fs::path epub =
                dir / ("Book" + (c.chapters > 1 ? " " + std::to_string(i) : std::string()) + c.extension);
            // A missing volume was already reported by the file list check, so it is skipped here.
            if (!fs::exists(epub)) continue;
            const std::string opf = fftest::zipRead(epub, "OEBPS/content.opf");
            EXPECT_EQ(matches(opf, "<dc:title>([^<]*)</dc:title>"), std::vector<std::string>{c.title(i)});
            // Volume i holds chapter i.
            EXPECT_TRUE(has(fftest::zipRead(epub, "OEBPS/nav.xhtml"), ">Chapter " + std::to_string(i) + "<"));
        }
    }
}

TEST(WriterBooks, FailedWriteLeavesNoPartialBook) {
    // Runs the same refused write for a PDF and for an EPUB book.
    for (const std::string format : {"PDF", "EPUB"}) {
        SCOPED_TRACE(format);
        fftest::TestDir dir;
        makeComic(dir / "Book", {"1", "2"});
        // The requested output lies inside a plain file of the user's: nothing can be written.
        fftest::writeFile(dir / "blocker", "keep me");
        // The output's parent is a plain file, so the path cannot be created.
        const fs::path out = dir / "blocker" / (format == "PDF" ? "out.pdf" : "out.epub");
        auto r = c2e({"-p", "Rmk1", "-f", format, "-o", out.string(), (dir / "Book").string()});
        EXPECT_EQ(r.status, 1) << r.out;
        // The blocking file must keep its content, and no other file may appear beside it, so a
        // failed write leaves no partial book.
        EXPECT_EQ(fftest::readFile(dir / "blocker"), "keep me");
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"blocker"});
    }
}
