// The pages a source lists of itself, against the pages that staging delivered: the
// check that a page lost on the way (a damaged member, an unreadable PDF page) fails the
// job instead of passing as a shorter book.
#include "jobs/page_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "jobs/options.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace jobs;

namespace {

model::ConversionOptions opts(std::vector<std::string> args = {}) {
    args.insert(args.end(), {"-p", "KV"});
    Parser p;
    p.parse(args);
    return checkOptions(p.options());
}

void writeTar(const fs::path& tar, const fs::path& folder, const std::vector<std::string>& members) {
    std::vector<std::string> command{"bsdtar", "-cf", tar.string()};
    command.insert(command.end(), members.begin(), members.end());
    const auto r = fftest::run(command, folder);
    ASSERT_EQ(r.status, 0) << r.out;
}

struct Kind {
    const char* label;
    std::function<fs::path(const fs::path& dir)> make;  // returns the source
    std::vector<std::string> listed;                    // the index
    std::map<std::string, std::string> staged;          // staged page -> its name as staged
    std::vector<std::string> missing;
};

}  // namespace

// Every kind of source with an index: what it lists (clutter and non-pages left out), and
// which page is named when one of them did not arrive.
TEST(PageCount, EachSourceKindListsItsPagesAndNamesTheOneThatWasLost) {
    const std::string jpeg = fftest::sourcePageJpeg(1);
    const Kind kinds[] = {
        {"folder",
         [&](const fs::path& dir) {
             fftest::writeFile(dir / "Book" / "Ch 1" / "p1.jpg", jpeg);
             fftest::writeFile(dir / "Book" / "Ch 1" / "p2.png", "png");
             fftest::writeFile(dir / "Book" / "notes.txt", "not a page");
             fftest::writeFile(dir / "Book" / "._p1.jpg", "resource fork");
             return dir / "Book";
         },
         {"Ch 1/p1.jpg", "Ch 1/p2.png"},
         {{"ch-1/ozm-0001.jpg", "Ch 1/p1.jpg"}},
         {"Ch 1/p2.png"}},
        // Staging drops the wrapping folder: pages are still matched by name.
        {"zip",
         [&](const fs::path& dir) {
             fftest::writeZip(dir / "Book.cbz", {{"Vol 1/p1.jpg", jpeg},
                                                 {"Vol 1/p2.jpg", jpeg},
                                                 {"Vol 1/p3.jpg", jpeg},
                                                 {"__MACOSX/Vol 1/._p1.jpg", "x"},
                                                 {"Vol 1/Thumbs.db", "x"},
                                                 {"ComicInfo.xml", "<ComicInfo/>"}});
             return dir / "Book.cbz";
         },
         {"Vol 1/p1.jpg", "Vol 1/p2.jpg", "Vol 1/p3.jpg"},
         {{"ozm-0001.jpg", "p1.jpg"}, {"ozm-0002.jpg", "p3.jpg"}},
         {"Vol 1/p2.jpg"}},
        {"tar",
         [&](const fs::path& dir) {
             fftest::writeFile(dir / "pages" / "a.jpg", jpeg);
             fftest::writeFile(dir / "pages" / "b.jpg", jpeg);
             writeTar(dir / "Book.cbt", dir / "pages", {"a.jpg", "b.jpg"});
             return dir / "Book.cbt";
         },
         {"a.jpg", "b.jpg"},
         {{"ozm-0001.jpg", "b.jpg"}},
         {"a.jpg"}},
        {"pdf",
         [&](const fs::path& dir) {
             fftest::writeFile(dir / "page.jpg", jpeg);
             fftest::writePdf(dir / "Book.pdf", {{300, 400, dir / "page.jpg", ""},
                                                 {300, 400, dir / "page.jpg", ""},
                                                 {300, 400, dir / "page.jpg", ""}});
             return dir / "Book.pdf";
         },
         {"page 1", "page 2", "page 3"},
         {{"ozm-0001.jpeg", "p-0.jpeg"}, {"ozm-0002.png", "p-2.png"}},
         {"page 2"}},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.label);
        fftest::TestDir dir;
        const fs::path source = kind.make(dir.path());
        const auto index = sourcePageIndex(source, opts());
        ASSERT_TRUE(index.has_value());
        std::vector<std::string> listed = index->pages;
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, kind.listed);
        EXPECT_EQ(missingPages(*index, kind.staged), kind.missing);
        // Every page arrived: nothing is missing.
        std::map<std::string, std::string> all;
        for (std::size_t i = 0; i < index->pages.size(); ++i)
            all["ozm-" + std::to_string(i) + ".jpg"] = index->pdf
                                                           ? "p-" + std::to_string(i) + ".png"
                                                           : fs::path(index->pages[i]).filename().string();
        EXPECT_EQ(missingPages(*index, all), std::vector<std::string>{});
    }
}

// Sources whose index cannot be trusted, or that are checked elsewhere, have none.
TEST(PageCount, NoIndexWhereItCannotBeTrusted) {
    fftest::TestDir dir;
    const std::string jpeg = fftest::sourcePageJpeg(1);
    // A tar whose member header is damaged: 7-Zip lists only what it could read.
    fftest::writeFile(dir / "pages" / "a.jpg", std::string(600, 'a'));
    fftest::writeFile(dir / "pages" / "b.jpg", std::string(600, 'b'));
    fftest::writeFile(dir / "pages" / "c.jpg", std::string(600, 'c'));
    writeTar(dir / "Damaged.tar", dir / "pages", {"a.jpg", "b.jpg", "c.jpg"});
    std::string bytes = fftest::readFile(dir / "Damaged.tar");
    bytes.replace(512, 1159, std::string(1159, 'A'));
    fftest::writeFile(dir / "Damaged.tar", bytes);
    EXPECT_FALSE(sourcePageIndex(dir / "Damaged.tar", opts()).has_value());

    fftest::writeFile(dir / "page.jpg", jpeg);
    fftest::writePdf(dir / "Book.pdf", {{300, 400, dir / "page.jpg", ""}});
    EXPECT_FALSE(sourcePageIndex(dir / "Book.pdf", opts({"--legacyextract"})).has_value());
    fftest::writeFile(dir / "Book.epub", "an EPUB's spine is checked while staging");
    EXPECT_FALSE(sourcePageIndex(dir / "Book.epub", opts()).has_value());
}

TEST(PageCount, TheSentenceNamesTheBookAndItsMissingPages) {
    EXPECT_EQ(missingPagesSentence("Book.tar", 4, 3, {"page-2.jpg"}),
              "1 of the 4 pages of Book.tar did not reach the book: \"page-2.jpg\".");
    EXPECT_EQ(missingPagesSentence("Book.cbz", 6, 4, {}),
              "2 of the 6 pages of Book.cbz did not reach the book.");
    std::vector<std::string> many;
    for (int i = 1; i <= 12; ++i) many.push_back("p" + std::to_string(i) + ".jpg");
    const std::string sentence = missingPagesSentence("Big.cbz", 20, 8, many);
    EXPECT_NE(sentence.find("12 of the 20 pages of Big.cbz did not reach the book: \"p1.jpg\""),
              std::string::npos)
        << sentence;
    EXPECT_NE(sentence.find("\"p10.jpg\", and 2 more."), std::string::npos) << sentence;
}
