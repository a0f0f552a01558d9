// The AZW3 writer on generated unpacked EPUBs: books too large for one index record,
// text cut inside multibyte characters, and refusals that leave nothing behind.
#include "writers/azw3.h"

#include <gtest/gtest.h>

#include "imaging/codec.h"
#include "model/errors.h"
#include "writers/dualmetafix.h"
#include "platform/cancel.h"
#include "support/kf8_reader.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using writers::kindle::buildAZW3;

// An unpacked fixed-layout EPUB with `pages` pages, each with its own small image and a
// title of multibyte characters, chapters every `chapterEvery` pages.
void writePackage(const fs::path& root, int pages, int chapterEvery, const std::string& title) {
    const fs::path oebps = root / "OEBPS";
    fs::create_directories(oebps / "Text");
    fs::create_directories(oebps / "Images");
    fftest::writeFile(oebps / "Text" / "style.css", "img { display: block; }\n");
    std::string manifest, spine, nav;
    for (int i = 0; i < pages; ++i) {
        const std::string n = std::to_string(i);
        imaging::Image img(16, 24, imaging::Mode::L, static_cast<std::uint8_t>(i % 251));
        fftest::writeFile(oebps / "Images" / ("p" + n + ".jpg"), imaging::encodeJpeg(img, {85, true}));
        fftest::writeFile(oebps / "Text" / ("p" + n + ".xhtml"),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<title>ページ " + n +
                              " — é</title>\n<link href=\"style.css\" type=\"text/css\" rel=\"stylesheet\"/>\n"
                              "</head>\n<body style=\"\">\n<div><img src=\"../Images/p" + n +
                              ".jpg\"/></div>\n<p>漫画 " + n + "</p>\n</body>\n</html>\n");
        manifest += "<item id=\"page_" + n + "\" href=\"Text/p" + n + ".xhtml\" media-type=\"application/xhtml+xml\"/>"
                    "<item id=\"img_" + n + "\" href=\"Images/p" + n + ".jpg\" media-type=\"image/jpeg\"/>\n";
        spine += "<itemref idref=\"page_" + n + "\" properties=\"page-spread-" + (i % 2 ? "left" : "right") + "\"/>\n";
        if (i % chapterEvery == 0)
            nav += "<navPoint id=\"c" + n + "\"><navLabel><text>章 " + n + "</text></navLabel><content src=\"Text/p" + n +
                   ".xhtml\"/></navPoint>\n";
    }
    fftest::writeFile(oebps / "toc.ncx",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\">"
                      "<navMap>\n" + nav + "</navMap></ncx>");
    fftest::writeFile(oebps / "content.opf",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
                      "version=\"3.0\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" + title +
                          "</dc:title><dc:language>ja</dc:language><dc:identifier>urn:uuid:"
                          "0f0e0d0c-0b0a-4908-8706-050403020100</dc:identifier><dc:creator>作者</dc:creator>"
                          "<meta name=\"fixed-layout\" content=\"true\"/></metadata><manifest>"
                          "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
                          "<item id=\"css\" href=\"Text/style.css\" media-type=\"text/css\"/>\n" + manifest +
                          "</manifest><spine page-progression-direction=\"rtl\" toc=\"ncx\">\n" + spine +
                          "</spine></package>");
}

// A book large enough for several index data records and string records, with no cover:
// its first page stands in. mobitool decodes the same text as the test's own reader.
TEST(Azw3Writer, LargeBooksSplitTheirIndexesAndDecodeAlike) {
    fftest::TestDir dir;
    const int pages = 3200;
    writePackage(dir / "vol", pages, 100, "漫画の本");
    const fs::path book = dir / "Book.azw3";
    const auto result = buildAZW3(dir / "vol", book, {});
    EXPECT_EQ(result.pages, static_cast<std::size_t>(pages));
    EXPECT_EQ(result.lowered(), 0u);
    EXPECT_EQ(result.images.size(), static_cast<std::size_t>(pages));

    const auto b = fftest::kf8::readBook(book);
    const auto problems = fftest::kf8::structuralProblems(b);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_GE(b.fragments.dataRecords, 2u);
    EXPECT_GE(b.fragments.strings.size(), 1u);
    EXPECT_EQ(b.skeletons.entries.size(), static_cast<std::size_t>(pages));
    EXPECT_EQ(b.ncx.entries.size(), static_cast<std::size_t>(pages / 100));
    EXPECT_EQ(b.ncx.string(b.ncx.entries[1].tags.at(3).at(0)), "章 100");
    EXPECT_EQ(b.ncx.entries[1].tags.at(6).at(0), 100u);
    EXPECT_EQ(b.title, "漫画の本");
    EXPECT_EQ(b.exthText(100), "作者");
    EXPECT_EQ(b.exthText(527), "rtl");
    EXPECT_EQ(b.exthNumber(201), 0u) << "the first page is the cover";
    EXPECT_EQ(b.resources.size(), static_cast<std::size_t>(pages) + 2) << "pages, thumbnail, RESC";
    EXPECT_EQ(fftest::kf8::rescSpine(b)[1], (std::pair<std::string, std::string>{"1", "page-spread-left"}));

    const fs::path out = dir / "dump";
    fs::create_directories(out);
    const auto dump = fftest::run({"mobitool", "-d", "-o", out.string(), book.string()});
    ASSERT_EQ(dump.status, 0) << dump.out;
    EXPECT_TRUE(fftest::readFile(out / "Book.rawml") == b.text) << "mobitool decodes another text";
    // Multibyte characters were cut by record boundaries somewhere in this text.
    std::size_t cut = 0;
    for (std::size_t r = 1; r <= b.u16(8); ++r) cut += (static_cast<unsigned char>(b.record(r).back()) & 3) != 0;
    EXPECT_GT(cut, 0u);
    const auto parts = fftest::run({"mobitool", "-s", "-o", out.string(), book.string()});
    ASSERT_EQ(parts.status, 0) << parts.out;
    EXPECT_TRUE(fs::exists(out / "Book_markup" / ("part0" + std::to_string(pages - 1) + ".html")));
    EXPECT_FALSE(fs::exists(out / "Book_markup" / ("part0" + std::to_string(pages) + ".html")));
}

// Nothing is written for a book that cannot be made: a page without its image, a page
// document without a body.
TEST(Azw3Writer, RefusalsLeaveNothingBehind) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> breakIt;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing image", [](const fs::path& v) { fs::remove(v / "OEBPS" / "Images" / "p1.jpg"); },
         "The page image "},
        {"no body", [](const fs::path& v) { fftest::writeFile(v / "OEBPS" / "Text" / "p0.xhtml", "<html><head/></html>"); },
         "The page document Text/p0.xhtml has no body."},
        {"no package", [](const fs::path& v) { fs::remove(v / "OEBPS" / "content.opf"); }, "The book package "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fftest::TestDir dir;
        writePackage(dir / "vol", 3, 1, "Broken");
        c.breakIt(dir / "vol");
        try {
            buildAZW3(dir / "vol", dir / "Book.azw3", {});
            ADD_FAILURE() << "accepted";
        } catch (const model::UserWarning& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        for (const auto& f : fftest::listTree(dir.path())) EXPECT_EQ(f.find("Book.azw3"), std::string::npos) << f;
    }
}

// The metadata fix of MOBI books edits AZW3 books in place as well: record 0 keeps
// room for the grown EXTH block, and the book stays sound.
TEST(Azw3Writer, MetadataCanBeRewrittenInPlace) {
    fftest::TestDir dir;
    writePackage(dir / "vol", 4, 2, "Fixable");
    const fs::path book = dir / "Book.azw3";
    buildAZW3(dir / "vol", book, {});
    const auto before = fs::file_size(book);
    writers::kindle::DualMobiMetaFix(book, "11111111-2222-4333-8444-555555555555", false);
    EXPECT_EQ(fs::file_size(book), before);
    const auto b = fftest::kf8::readBook(book);
    const auto problems = fftest::kf8::structuralProblems(b);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(b.exth.at(113), std::vector<std::string>{"11111111-2222-4333-8444-555555555555"});
    EXPECT_EQ(b.exth.at(501), std::vector<std::string>{"EBOK"});
    EXPECT_EQ(b.title, "Fixable");
    EXPECT_EQ(fftest::run({"mobitool", book.string()}).status, 0);
}

// A stop request ends the re-encoding of oversized images without writing a book.
TEST(Azw3Writer, StopsWhileReencodingWithoutWriting) {
    fftest::TestDir dir;
    writePackage(dir / "vol", 2, 1, "Stopped");
    imaging::Image big(800, 800, imaging::Mode::L);
    for (std::size_t i = 0; i < big.data.size(); ++i) big.data[i] = static_cast<std::uint8_t>((i * 7919) % 251);
    fftest::writeFile(dir / "vol" / "OEBPS" / "Images" / "p1.jpg", imaging::encodeJpeg(big, {95, true}));
    std::stop_source stop;
    stop.request_stop();
    writers::kindle::Azw3Settings settings;
    settings.imageLimit = 1024;
    settings.stop = stop.get_token();
    EXPECT_THROW(buildAZW3(dir / "vol", dir / "Book.azw3", settings), platform::Cancelled);
    for (const auto& f : fftest::listTree(dir.path())) EXPECT_EQ(f.find("Book.azw3"), std::string::npos) << f;
}

}  // namespace
