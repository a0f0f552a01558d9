/*
 * Tests buildPDF end to end: small grey JPEG and PNG pages are written into a volume's
 * OEBPS/Images tree, a PDF is built, and the result is inspected with the external qpdf and mutool
 * programs. The fixture skips every test when either program is missing. It also sends console
 * lines into a vector so the timing report can be checked, and TearDown resets the sink. The tests
 * cover page order and size, metadata, the output path used when no target is given, and failure
 * handling. A failure must throw a sentence ending in a period and leave no output, no partial
 * file and the source images unchanged.
 */
#include "pdf/pdf_writer.h"

#include <gtest/gtest.h>

#include <regex>

#include "imaging/codec.h"
#include "model/console.h"
#include "platform/subprocess.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using fftest::TestDir;
using pdf::buildPDF;

// Uniform grey single-channel JPEG of the given size; the walk test relies on a repeated call
// giving identical bytes when it searches the PDF for them.
std::string jpegOf(int w, int h) {
    return imaging::encodeJpeg(imaging::Image(w, h, imaging::Mode::L, 128), {80, true});
}
// Single-channel PNG page of the given size, at a different grey level, used for the non-JPEG
// pages.
std::string pngOf(int w, int h) {
    return imaging::encodePng(imaging::Image(w, h, imaging::Mode::L, 60), {false});
}


// Passes only when qpdf --check exits with 0 and prints its no-errors line; the tool's output is
// attached to each failure message.
void expectQpdfClean(const fs::path& pdf) {
    auto r = fftest::run({"qpdf", "--check", pdf.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("No syntax or stream encoding errors found"), std::string::npos) << r.out;
}

class PdfWriter : public ::testing::Test {
protected:
    // The console lambda captures this, so TearDown must clear the sink before the fixture, and
    // its lines vector, is destroyed.
    void SetUp() override {
        if (!platform::programAvailable("qpdf") || !platform::programAvailable("mutool"))
            GTEST_SKIP() << "qpdf and mutool are needed to inspect the PDF";
        model::setConsole([this](const std::string& l) { lines.push_back(l); });
    }
    void TearDown() override { model::setConsole(nullptr); }

    // The Images folder inside dir/vol, the volume folder that every test passes to buildPDF.
    fs::path images() const { return dir / "vol" / "OEBPS" / "Images"; }

    TestDir dir;
    std::vector<std::string> lines;
};

// Each page has its own size, so the sizes tell the page order.
TEST_F(PdfWriter, PagesFollowTheNaturalWalkAtOnePointPerPixel) {
    // The expected order shows the walk: top-level files first (cover before ozm-0001), then
    // subfolders by number (1, 2, 10 rather than 1, 10, 2), and within folder 1, p2 before p10.
    fftest::writeFile(images() / "ozm-0001.jpg", jpegOf(100, 110));
    fftest::writeFile(images() / "cover.jpg", jpegOf(90, 95));
    fftest::writeFile(images() / "10" / "ozm-0005.jpg", jpegOf(105, 115));
    fftest::writeFile(images() / "1" / "p10.png", pngOf(102, 112));
    fftest::writeFile(images() / "1" / "p2.png", pngOf(101, 111));
    // The one large page; its expected size in points is its pixel size, 1236x1648.
    fftest::writeFile(images() / "2" / "ozm-0004.jpg", jpegOf(1236, 1648));
    model::ConversionOptions opt;
    // Two authors are given, yet the Info check below looks only for the first one in /Author.
    opt.authors = {"First Author", "Second Author"};

    const fs::path out = dir / "Book.pdf";
    // The fourth argument is a prefix for console lines, as the match on lines[0] shows; buildPDF
    // returns the path it wrote.
    EXPECT_EQ(buildPDF(opt, dir / "vol", "My Title", "[1/3] ", out), out);

    expectQpdfClean(out);
    EXPECT_EQ(fftest::pdfPageSizes(out),
              (std::vector<std::string>{"90x95", "100x110", "101x111", "102x112", "1236x1648", "105x115"}));

    // mutool show prints the trailer's Info dictionary, where Title and Author appear as PDF
    // literal strings in parentheses.
    auto info = fftest::run({"mutool", "show", out.string(), "trailer/Info"});
    EXPECT_TRUE(std::regex_search(info.out, std::regex(R"(/Title\s*\(My Title\))"))) << info.out;
    EXPECT_TRUE(std::regex_search(info.out, std::regex(R"(/Author\s*\(First Author\))"))) << info.out;

    // JPEG pages are embedded as stored, not decoded and re-encoded.
    const std::string pdf = fftest::readFile(out);
    // Encoding the same image again gives the same bytes, so finding them verbatim in the file
    // shows the stored stream was copied in.
    EXPECT_NE(pdf.find(jpegOf(1236, 1648)), std::string::npos);

    // Exactly one console line is expected: the prefixed timing report, with the seconds made of
    // digits and dots.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[1/3\] MuPDF output: [0-9.]+ sec)"))) << lines[0];
    EXPECT_EQ(fftest::listTree(dir.path()).size(), 7u);  // six pages and the PDF, no partial file
}

// With an empty target the PDF is named after the volume folder and placed in its parent, so
// dir/vol becomes dir/vol.pdf.
TEST_F(PdfWriter, NoTargetWritesBesideTheVolumeFolder) {
    fftest::writeFile(images() / "a.png", pngOf(10, 20));
    model::ConversionOptions opt;
    EXPECT_EQ(buildPDF(opt, dir / "vol", "T", "", {}), dir / "vol.pdf");
    EXPECT_EQ(fftest::pdfPageSizes(dir / "vol.pdf"), std::vector<std::string>{"10x20"});
}

// Each case rebuilds the volume from scratch, so damage from one case does not carry into the
// next.
TEST_F(PdfWriter, FailuresLeaveNoFileAndTheImagesUntouched) {
    struct Case {
        std::string name;
        std::function<void()> prepare;
        fs::path target;
    };
    // One failure comes from the input (a .jpg that is not an image), the other from the output (a
    // target whose folder does not exist).
    const std::vector<Case> cases = {
        {"unreadable image", [&] { fftest::writeFile(images() / "b.jpg", "not a picture"); },
         dir / "Book.pdf"},
        {"missing output folder", [] {}, dir / "missing" / "Book.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "vol");
        fftest::writeFile(images() / "a.png", pngOf(10, 20));
        c.prepare();
        // Snapshots of the volume tree and of the good page's bytes, compared after the failed
        // build to show nothing in the volume was added, removed or rewritten.
        const auto before = fftest::listTree(dir / "vol");
        const std::string page = fftest::readFile(images() / "a.png");
        model::ConversionOptions opt;
        try {
            buildPDF(opt, dir / "vol", "T", "", c.target);
            // Reached only if buildPDF returned normally instead of throwing.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_FALSE(message.empty());
            // Error messages are sentences: non-empty and ending in a period.
            EXPECT_EQ(message.back(), '.') << message;
        }
        EXPECT_FALSE(fs::exists(c.target));
        EXPECT_EQ(fftest::listTree(dir / "vol"), before);
        EXPECT_EQ(fftest::readFile(images() / "a.png"), page);
        // No file anywhere under the test folder may have .part in its name.
        for (const auto& f : fftest::listTree(dir.path())) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
    }
}

TEST(PdfLibrary, NameCarriesTheVersion) {
    // The library name must be MuPDF followed by a three-part dotted version number.
    EXPECT_TRUE(std::regex_match(pdf::pdfLibraryName(), std::regex(R"(MuPDF \d+\.\d+\.\d+)")));
}

}  // namespace
