// Names and metadata that are not UTF-8 (legal on Linux, common in old archives) end to
// end: the books are written and pass their own checks, every text in them is UTF-8 with
// U+FFFD for the bytes that were not, and the receipt carries the raw bytes in hex.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "support/kf8_reader.h"
#include "support/pages.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

platform::CompletedProcess c2e(const fftest::TestDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), FF_C2E);
    return fftest::run(args, dir.path());
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A two-chapter folder whose names (folder, chapters, pages) hold Latin-1 bytes, with a
// ComicInfo in Latin-1 under a UTF-8 declaration.
fs::path latinBook(const fftest::TestDir& dir, bool comicInfo) {
    const fs::path book = dir / "Caf\xE9 Stories";
    fftest::PageSpec page;
    fftest::writePage(book / "Chap\xEEtre 1" / "p\xE1gina 1.png", page);
    page.seed = 2;
    fftest::writePage(book / "Chap\xEEtre 2" / "p\xE1gina 2.png", page);
    if (comicInfo)
        fftest::writeFile(book / "ComicInfo.xml",
                          "<?xml version=\"1.0\" encoding=\"utf-8\"?><ComicInfo><Series>S\xE9rie</Series>"
                          "<Writer>Ren\xE9</Writer><Summary>R\xE9sum\xE9</Summary></ComicInfo>");
    return book;
}

struct NameCase {
    const char* label;
    std::vector<std::string> options;
    bool comicInfo;
    const char* extension;
    std::string title;   // as the book must carry it
    std::string author;  // the first creator
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class NotUtf8 : public testing::TestWithParam<NameCase> {};

TEST_P(NotUtf8, NamesAndMetadataEnterBooksAsUtf8) {
    const NameCase& c = GetParam();
    fftest::TestDir dir;
    const fs::path book = latinBook(dir, c.comicInfo);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--receipt", (dir / "run.json").string(), book.string()});
    const auto r = c2e(dir, args);
    ASSERT_EQ(r.status, 0) << r.out;
    const fs::path out = book.string() + c.extension;
    ASSERT_TRUE(fs::exists(out)) << r.out;

    if (std::string(c.extension) == ".azw3") {
        const fftest::kf8::Book b = fftest::kf8::readBook(out);
        EXPECT_EQ(b.exthText(503), c.title);
        EXPECT_EQ(b.exthText(100), c.author);
        for (std::uint32_t text : {100u, 101u, 103u, 503u, 524u})
            for (const auto& value : b.exth.count(text) ? b.exth.at(text) : std::vector<std::string>{})
                EXPECT_TRUE(platform::isValidUtf8(value)) << "EXTH " << text;
        EXPECT_TRUE(platform::isValidUtf8(b.title));
        std::vector<std::string> labels;
        for (const auto& entry : b.ncx.entries) labels.push_back(b.ncx.string(entry.tags.at(3).at(0)));
        EXPECT_EQ(labels, (std::vector<std::string>{"Chap" + R + "tre 1", "Chap" + R + "tre 2"}));
        EXPECT_TRUE(platform::isValidUtf8(b.text));
    } else {
        // The book's own output check passed (exit 0); every text member is UTF-8.
        for (const auto& member : fftest::zipMembers(out)) {
            EXPECT_TRUE(platform::isValidUtf8(member)) << member;
            const std::string ext = fs::path(member).extension().string();
            if (ext == ".opf" || ext == ".ncx" || ext == ".xhtml" || ext == ".css") {
                EXPECT_TRUE(platform::isValidUtf8(fftest::zipRead(out, member))) << member;
            }
        }
        if (std::string(c.extension) == ".epub") {
            const std::string opf = fftest::zipRead(out, "OEBPS/content.opf");
            EXPECT_TRUE(has(opf, "<dc:title>" + c.title + "</dc:title>")) << opf;
            EXPECT_TRUE(has(opf, "<dc:creator>" + c.author + "</dc:creator>")) << opf;
            const std::string ncx = fftest::zipRead(out, "OEBPS/toc.ncx");
            EXPECT_TRUE(has(ncx, "<text>Chap" + R + "tre 1</text>")) << ncx;
        }
    }

    // The receipt: written, UTF-8, the raw names beside the shown ones.
    const json doc = json::parse(fftest::readFile(dir / "run.json"));
    const json& job = doc["jobs"][0];
    EXPECT_EQ(job["source"], (dir.path() / ("Caf" + R + " Stories")).string());
    EXPECT_EQ(job["source_hex"], platform::hexBytes(book.string()));
    ASSERT_EQ(job["outputs"].size(), 1u);
    EXPECT_EQ(job["outputs"][0]["file_hex"], platform::hexBytes(fs::absolute(out).string()));
    ASSERT_EQ(job["pages"].size(), 2u);
    EXPECT_EQ(job["pages"][0]["source"], "Chap" + R + "tre 1/p" + R + "gina 1.png");
    EXPECT_EQ(job["pages"][0]["source_hex"], platform::hexBytes("Chap\xEEtre 1/p\xE1gina 1.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, NotUtf8,
    testing::Values(
        NameCase{"epubTitledByItsFolder",
                 {"-p", "KPW5", "-f", "EPUB"},
                 false,
                 ".epub",
                 "Caf" + R + " Stories",
                 "Folioforge"},
        NameCase{"epubFromOptions",
                 {"-p", "KPW5", "-f", "EPUB", "-t", "Le Ch\xE2teau", "-a",
                  "Z\xF6"
                  "e"},
                 false,
                 ".epub",
                 "Le Ch" + R + "teau",
                 "Z" + R + "e"},
        // Characters XML cannot hold leave the text; the book is still made.
        NameCase{"epubWithControlCharacters",
                 {"-p", "KPW5", "-f", "EPUB", "-t", "Bad\x01Ti\x1Btle", "-a", "A\x02uthor"},
                 false,
                 ".epub",
                 "BadTitle",
                 "Author"},
        NameCase{"kepubFromComicInfo",
                 {"-p", "KoL", "-f", "EPUB", "--nokepub"},
                 true,
                 ".epub",
                 "S" + R + "rie",
                 "Ren" + R},
        NameCase{
            "azw3FromComicInfo", {"-p", "KPW5", "-f", "AZW3"}, true, ".azw3", "S" + R + "rie", "Ren" + R},
        NameCase{"azw3FromOptions",
                 {"-p", "KPW5", "-f", "AZW3", "-t", "\xFFTitle", "-a", "A\xC3"},
                 false,
                 ".azw3",
                 R + "Title",
                 "A" + R},
        NameCase{"cbzKeepsChapterNames", {"-p", "KPW5", "-f", "CBZ"}, true, ".cbz", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// A light novel keeps its files' names; whichever ZIP writer packs it (7-Zip, or our own
// for a reproducible book), the book is written and its names read as UTF-8.
TEST(LightNovelNotUtf8, NamesArePackedWithEitherWriter) {
    for (bool reproducible : {false, true}) {
        SCOPED_TRACE(reproducible ? "own writer" : "7-Zip");
        fftest::TestDir dir;
        const fs::path book = latinBook(dir, false);
        fftest::ScopedEnv epoch("SOURCE_DATE_EPOCH", reproducible ? "1700000000" : nullptr);
        const auto r = c2e(dir, {"--lightnovel", "-p", "KPW5", "-f", "CBZ", book.string()});
        ASSERT_EQ(r.status, 0) << r.out;
        const auto members = fftest::zipMembers(book.string() + ".cbz");
        EXPECT_EQ(std::count_if(members.begin(), members.end(),
                                [](const std::string& m) { return m.ends_with(".png"); }),
                  2);
        for (const auto& member : members) EXPECT_TRUE(platform::isValidUtf8(member)) << member;
    }
}

}  // namespace
