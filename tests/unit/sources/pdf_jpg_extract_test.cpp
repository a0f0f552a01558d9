// The legacy PDF reader: JPEG streams found in the raw bytes, in file order, with the
// stray threshold and its two failure texts.
#include <gtest/gtest.h>

#include "sources/pdf_jpg_extract.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using sources::PdfJpgExtract;

std::string imageObject(int number, const std::string& jpeg) {
    return std::to_string(number) + " 0 obj\n<</Type/XObject/Subtype/Image/Filter/DCTDecode/Length " +
           std::to_string(jpeg.size()) + ">>\nstream\r\n" + jpeg + "\r\nendstream\nendobj\n";
}

TEST(PdfJpgExtract, WritesTheJpegStreamsInFileOrderAndSkipsStrays) {
    fftest::TestDir dir;
    const std::string first = fftest::sourcePageJpeg(2), second = fftest::sourcePageJpeg(1);
    // A tiny JPEG-like run (a thumbnail or a stray marker pair) shorter than 300 bytes.
    const std::string stray = std::string("\xFF\xD8", 2) + std::string(100, 'x') + std::string("\xFF\xD9", 2);
    const std::string pdf = "%PDF-1.4\n" + imageObject(1, first) +
                            "2 0 obj\n<</Length 8>>\nstream\nq 1 0 0 1 0 0 cm Q\nendstream\nendobj\n" +
                            imageObject(3, stray) + imageObject(4, second) + "trailer\n<<>>\n%%EOF\n";
    fftest::writeFile(dir / "book.pdf", pdf);
    fs::create_directories(dir / "out");

    PdfJpgExtract extractor(dir / "book.pdf", dir / "out");
    EXPECT_EQ(extractor.getPath(), dir / "out");
    EXPECT_EQ(extractor.extract(), 2u);
    EXPECT_EQ(fftest::listTree(dir / "out"), (std::vector<std::string>{"jpg0.jpg", "jpg1.jpg"}));
    EXPECT_EQ(fftest::readFile(dir / "out" / "jpg0.jpg"), first);
    EXPECT_EQ(fftest::readFile(dir / "out" / "jpg1.jpg"), second);
}

TEST(PdfJpgExtract, FindsNothingWhereNoJpegStartsRightAfterStream) {
    fftest::TestDir dir;
    const std::string jpeg = fftest::sourcePageJpeg(1);
    const std::vector<std::string> cases = {
        "%PDF-1.4\n1 0 obj<</Length 3>>stream\nabc\nendstream endobj\n",
        // The start marker's second byte lies 20 bytes after "stream": too far.
        "%PDF-1.4\nstream" + std::string(13, ' ') + jpeg + "\nendstream\n",
        "",
    };
    for (const auto& pdf : cases) {
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        fftest::writeFile(dir / "book.pdf", pdf);
        EXPECT_EQ(PdfJpgExtract(dir / "book.pdf", dir / "out").extract(), 0u);
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}

TEST(PdfJpgExtract, TruncatedStreamsFailWithTheirTexts) {
    fftest::TestDir dir;
    fs::create_directories(dir / "out");
    const std::string start("\xFF\xD8", 2), end("\xFF\xD9", 2);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"stream\r\n" + start + std::string(400, 'a'), "Didn't find end of stream!"},
        {"stream\r\n" + start + std::string(400, 'a') + "\r\nendstream", "Didn't find end of JPG!"},
        // An end marker before the start must not send the scan back to the same stream.
        {end + "stream\n" + start + "\nendstream", "Didn't find end of JPG!"},
    };
    for (const auto& [pdf, text] : cases) {
        fftest::writeFile(dir / "book.pdf", pdf);
        try {
            PdfJpgExtract(dir / "book.pdf", dir / "out").extract();
            ADD_FAILURE() << "no failure for " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}

}  // namespace
