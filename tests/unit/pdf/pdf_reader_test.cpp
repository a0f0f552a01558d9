// The MuPDF page reader: the choice between rendering and extraction, the page files
// each way, the segments of the parallel run with their printed lines, and failures.
#include <gtest/gtest.h>

#include <mutex>

#include "imaging/codec.h"
#include "model/console.h"
#include "model/errors.h"
#include "pdf/pdf_reader.h"
#include "platform/task_pool.h"
#include "support/source_fixtures.h"
#include "support/console_capture.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace pdf;

using TestImage = fftest::RawPdfImage;
using TestPage = fftest::RawPdfPage;

// A 300 x 400 greyscale DCT image whose stream is the fixture's JPEG bytes for that index.
TestImage jpegImage(int index) {
    return {"/Width 300 /Height 400 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
            fftest::sourcePageJpeg(index)};
}

void writeTestPdf(const fs::path& path, const std::vector<TestPage>& pages, const std::string& info = {}) {
    fftest::writeRawPdf(path, pages, info);
}

using Console = fftest::ConsoleCapture;

// Returns the exception's message, or an empty string when f returns normally. A test that expects
// a throw compares against "".
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(PdfChoice, RendersWhenAnyPageHasTextSeveralImagesOrAnUnusualImage) {
    fftest::TestDir dir;
    // An 8 x 8 one-bit image mask, one of the image kinds that forces rendering.
    const TestImage mask{"/Width 8 /Height 8 /ImageMask true /BitsPerComponent 1", std::string(8, '\x55')};
    const TestImage fax{
        "/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode",
        std::string(8, '\0')};
    const TestImage rgb{"/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                        std::string(12, '\x80')};
    struct Case {
        const char* label;
        TestPage second;  // after a plain scanned first page
        bool render;
    };
    // The first page is always a plain scanned page, so each verdict depends only on the second
    // page. Text made only of spaces does not count as text.
    const std::vector<Case> cases = {
        {"scanned", {300, 400, {jpegImage(2)}, ""}, false},
        {"rawColour", {300, 400, {rgb}, ""}, false},
        {"noImage", {300, 400, {}, ""}, false},
        {"blankText", {300, 400, {jpegImage(2)}, "   "}, false},
        {"text", {300, 400, {jpegImage(2)}, "Chapter one"}, true},
        {"textOnly", {300, 400, {}, "Words"}, true},
        {"twoImages", {300, 400, {jpegImage(2), jpegImage(3)}, ""}, true},
        {"imageMask", {300, 400, {mask}, ""}, true},
        {"fax", {300, 400, {fax}, ""}, true},
    };
    for (const auto& c : cases) {
        const fs::path pdf = dir / (std::string(c.label) + ".pdf");
        writeTestPdf(pdf, {{300, 400, {jpegImage(1)}, ""}, c.second});
        // The check reads the PDF without writing anything. Only the boolean verdict is compared.
        EXPECT_EQ(pdfNeedsRendering(pdf), c.render) << c.label;
    }
}

// A page without an image of its own is still a page of the book: it is drawn.
TEST(PdfExtraction, WritesStoredBytesCmykAsRgbPngAndDrawsPagesWithoutImage) {
    fftest::TestDir dir;
    const TestImage cmyk{"/Width 2 /Height 2 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
                         std::string("\xFF\0\0\0", 4) + std::string("\xFF\0\0\0", 4) +
                             std::string("\xFF\0\0\0", 4) + std::string("\xFF\0\0\0", 4)};
    const TestImage grey{"/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                         std::string("\x10\xF0", 2)};
    writeTestPdf(dir / "scan.pdf", {{300, 400, {jpegImage(1)}, ""},
                                    {300, 400, {}, ""},
                                    {300, 400, {cmyk}, ""},
                                    {300, 400, {grey}, ""},
                                    {600, 400, {jpegImage(5)}, ""}});
    fs::create_directories(dir / "out");
    ASSERT_FALSE(pdfNeedsRendering(dir / "scan.pdf"));

    // The leading 0, 1 make this call cover all five pages, as the listing shows. JPEG streams
    // keep the .jpeg extension and everything else becomes PNG.
    extract_page({0, 1, dir / "scan.pdf", dir / "out", 1072, 1448, false});
    EXPECT_EQ(fftest::listTree(dir / "out"),
              (std::vector<std::string>{"p-0.jpeg", "p-1.png", "p-2.png", "p-3.png", "p-4.jpeg"}));
    // The page without an image is rendered to the target height of 1448.
    EXPECT_EQ(imaging::decode(fftest::readFile(dir / "out" / "p-1.png")).image.height, 1448);
    // Stored images keep their bytes and their size, whatever the target.
    EXPECT_EQ(fftest::readFile(dir / "out" / "p-0.jpeg"), fftest::sourcePageJpeg(1));
    EXPECT_EQ(fftest::readFile(dir / "out" / "p-4.jpeg"), fftest::sourcePageJpeg(5));
    const auto converted = imaging::decode(fftest::readFile(dir / "out" / "p-2.png"));
    EXPECT_EQ(converted.image.mode, imaging::Mode::RGB);
    ASSERT_EQ(converted.image.width, 2);
    const std::uint8_t* px = converted.image.at(1, 1);
    // The CMYK pixel, which the test's comment calls cyan, must come out low in red and high in
    // green and blue.
    EXPECT_LT(px[0], 40);  // cyan
    EXPECT_GT(px[1], 215);
    EXPECT_GT(px[2], 215);
    const auto raw = imaging::decode(fftest::readFile(dir / "out" / "p-3.png"));
    EXPECT_EQ(raw.image.width, 2);
    EXPECT_EQ(raw.image.height, 1);
}

TEST(PdfExtraction, PagesWithSeveralImagesAreRefused) {
    fftest::TestDir dir;
    writeTestPdf(dir / "two.pdf", {{300, 400, {jpegImage(1), jpegImage(2)}, ""}});
    fs::create_directories(dir / "out");
    try {
        extract_page({0, 1, dir / "two.pdf", dir / "out", 1072, 1448, false});
        FAIL() << "extracted";
    } catch (const model::UserWarning& e) {
        // The whole message is compared, so any rewording breaks this test.
        EXPECT_EQ(std::string(e.what()),
                  "mupdf_pdf_extract_page_image() function can be used only with single image pages.");
    }
}

TEST(PdfRendering, ZoomsByHeightOrByWidthForPortraitPagesWithPdfwidth) {
    fftest::TestDir dir;
    writeTestPdf(
        dir / "mixed.pdf",
        {{300, 400, {jpegImage(1)}, "Portrait"}, {400, 300, {}, "Landscape"}, {200, 800, {}, "Tall"}});
    struct Case {
        bool pdfwidth;
        std::vector<std::pair<int, int>> sizes;
    };
    // Target 1072 x 1448: 1448 / 400, 1448 / 300 and 1448 / 800 by height; with pdfwidth
    // the portrait pages go by 1072 / 300 and 1072 / 200 and the landscape one by height.
    const std::vector<Case> cases = {{false, {{1086, 1448}, {1931, 1448}, {362, 1448}}},
                                     {true, {{1072, 1430}, {1931, 1448}, {1072, 4288}}}};
    for (const auto& c : cases) {
        const fs::path out = dir / (c.pdfwidth ? "width" : "height");
        fs::create_directories(out);
        render_page({0, 1, dir / "mixed.pdf", out, 1072, 1448, c.pdfwidth});
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const auto page = imaging::decode(fftest::readFile(out / ("p-" + std::to_string(i) + ".png")));
            EXPECT_EQ(page.format, "PNG");
            EXPECT_EQ(page.image.mode, imaging::Mode::RGB);
            EXPECT_EQ(std::make_pair(page.image.width, page.image.height), c.sizes[i])
                << "page " << i << (c.pdfwidth ? " with pdfwidth" : "");
        }
    }
}

TEST(PdfSegments, ContiguousShareOfEveryWorker) {
    struct Case {
        int pages, workers;
        std::vector<std::pair<int, int>> segments;
    };
    const std::vector<Case> cases = {
        {10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {4, 4, {{0, 2}, {2, 4}, {4, 4}, {6, 4}}},
        {3, 1, {{0, 3}}},
        {0, 2, {{0, 0}, {1, 0}}},
    };
    for (const auto& c : cases)
        for (int k = 0; k < c.workers; ++k) {
            const PdfSegment s = pdfSegment(c.pages, c.workers, k);
            EXPECT_EQ(std::make_pair(s.first, s.end), c.segments[k]) << c.pages << " pages, worker " << k;
        }
}

TEST(PdfParallel, EveryPageOnceWithTheStartAndSegmentLines) {
    fftest::TestDir dir;
    std::vector<TestPage> pages;
    for (int i = 0; i < 10; ++i) pages.push_back({300, 400, {}, "Page " + std::to_string(i)});
    writeTestPdf(dir / "ten.pdf", pages);
    fs::create_directories(dir / "out");
    // The worker count is reset right after the run, before any assertion can stop the test, so
    // later tests do not inherit 4 workers.
    platform::TaskPool::setDefaultWorkers(4);
    Console console;
    // A 107.2 x 144.8 target makes each 300 x 400 text page 145 rows tall, which the p-9 probe
    // checks.
    mupdf_pdf_process_pages_parallel(dir / "ten.pdf", dir / "out", 107.2, 144.8, false);
    platform::TaskPool::setDefaultWorkers(0);

    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back("p-" + std::to_string(i) + ".png");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fftest::listTree(dir / "out"), expected);
    EXPECT_EQ(imaging::probe(fftest::readFile(dir / "out" / "p-9.png")).height, 145);

    // Six lines: the start line, one line per worker's segment, and the closing MuPDF timing line.
    auto lines = console.lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.front(), "Starting 4 processes for '" + (dir / "ten.pdf").string() + "'.");
    EXPECT_TRUE(lines.back().starts_with("MuPDF: ") && lines.back().ends_with(" sec")) << lines.back();
    std::vector<std::string> segments(lines.begin() + 1, lines.end() - 1);
    // Workers may finish in any order, so the segment lines are sorted before they are compared.
    std::sort(segments.begin(), segments.end());
    EXPECT_EQ(segments, (std::vector<std::string>{
                            "Processed page numbers 0 through 2", "Processed page numbers 3 through 5",
                            "Processed page numbers 6 through 8", "Processed page numbers 9 through 9"}));
}

TEST(PdfParallel, ExtractsScannedBooksAndStopsOnRequest) {
    fftest::TestDir dir;
    writeTestPdf(
        dir / "scan.pdf",
        {{300, 400, {jpegImage(1)}, ""}, {300, 400, {jpegImage(2)}, ""}, {300, 400, {jpegImage(3)}, ""}});
    fs::create_directories(dir / "out");
    mupdf_pdf_process_pages_parallel(dir / "scan.pdf", dir / "out", 1072, 1448, false);
    EXPECT_EQ(fftest::listTree(dir / "out"), (std::vector<std::string>{"p-0.jpeg", "p-1.jpeg", "p-2.jpeg"}));

    fs::create_directories(dir / "stopped");
    // Stop is requested before the call, so rendering must write no page at all.
    std::stop_source stop;
    stop.request_stop();
    render_page({0, 1, dir / "scan.pdf", dir / "stopped", 1072, 1448, false}, stop.get_token());
    EXPECT_TRUE(fs::is_empty(dir / "stopped"));
}

TEST(PdfFailures, UnreadableAndLockedFilesGiveMupdfsReason) {
    fftest::TestDir dir;
    fs::create_directories(dir / "out");
    fftest::writeFile(dir / "text.pdf", "This is not a PDF file at all.\n");
    // A text file and a missing file must both throw with a non-empty message.
    EXPECT_NE(
        failure([&] { mupdf_pdf_process_pages_parallel(dir / "text.pdf", dir / "out", 100, 100, false); }),
        "");
    EXPECT_NE(
        failure([&] { mupdf_pdf_process_pages_parallel(dir / "missing.pdf", dir / "out", 100, 100, false); }),
        "");

    writeTestPdf(dir / "open.pdf", {{300, 400, {}, "Secret"}});
    // mutool clean encrypts the copy with a user password, so opening it needs a password.
    ASSERT_EQ(fftest::run({"mutool", "clean", "-E", "aes-128", "-U", "user", "-O", "owner",
                           (dir / "open.pdf").string(), (dir / "locked.pdf").string()})
                  .status,
              0);
    EXPECT_EQ(
        failure([&] { mupdf_pdf_process_pages_parallel(dir / "locked.pdf", dir / "out", 100, 100, false); }),
        "The PDF file is protected by a password.");
    EXPECT_TRUE(fs::is_empty(dir / "out"));

    // A page whose object is damaged is named, not drawn as an empty page or left out.
    writeTestPdf(dir / "Book.pdf", {{300, 400, {jpegImage(1)}, ""}, {300, 400, {jpegImage(2)}, ""}});
    std::string bytes = fftest::readFile(dir / "Book.pdf");
    // The search keeps the trailing space so it cannot match "/Type /Pages". Replacing 11 bytes
    // with 11 bytes keeps every offset in the file valid.
    const std::size_t page = bytes.find("/Type /Page ");
    ASSERT_NE(page, std::string::npos);
    bytes.replace(page, 11, "/Type /Pagx");
    fftest::writeFile(dir / "Book.pdf", bytes);
    EXPECT_EQ(
        failure([&] { mupdf_pdf_process_pages_parallel(dir / "Book.pdf", dir / "out", 100, 100, false); }),
        "Page 1 of Book.pdf could not be read: its page object is damaged.");
}

TEST(PdfInfo, TitleAndAuthorOrNothing) {
    fftest::TestDir dir;
    writeTestPdf(dir / "info.pdf", {{300, 400, {}, "x"}}, "<< /Title (Sky Harbor) /Author (Ann Author) >>");
    writeTestPdf(dir / "bare.pdf", {{300, 400, {}, "x"}});
    // Title and Author come from the Info dictionary passed to writeTestPdf. A PDF without one
    // gives empty strings, not an error.
    const PdfDocumentInfo info = pdfDocumentInfo(dir / "info.pdf");
    EXPECT_EQ(info.title, "Sky Harbor");
    EXPECT_EQ(info.author, "Ann Author");
    const PdfDocumentInfo bare = pdfDocumentInfo(dir / "bare.pdf");
    EXPECT_EQ(bare.title, "");
    EXPECT_EQ(bare.author, "");
}

}  // namespace
