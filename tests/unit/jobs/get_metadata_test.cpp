// getMetadata: ComicInfo at the top of the staged pages turned into title, authors,
// series data and chapters; damaged files dropped; the PDF's own title and author.
#include <gtest/gtest.h>

#include "jobs/get_metadata.h"
#include "jobs/options.h"
#include "support/source_fixtures.h"
#include "support/job_options.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace jobs;

namespace {

// The arguments go through the same checks a command line would.
model::ConversionOptions opts(const std::vector<std::string>& args) { return fftest::checkedOptions(args); }

// Volume 3 and Number 7 show the padding to 03 and 007. The Writer list "B, A" and the Penciller A
// come out as the authors A and B once each. The bookmarks become chapters at images 0 and 5.
const std::string kSkyHarbor =
    "<ComicInfo><Series>Sky Harbor</Series><Volume>3</Volume><Number>7</Number><Title>Homecoming</Title>"
    "<Writer>B, A</Writer><Penciller>A</Penciller><Summary>Two friends.</Summary>"
    "<Pages><Page Image=\"0\" Bookmark=\"Arrival\"/><Page Image=\"5\" "
    "Bookmark=\"Storm\"/></Pages></ComicInfo>";

// dir is declared before pages, so it is built first. pages is initialised from it and would
// otherwise read an unbuilt member.
struct Staged {
    fftest::TestDir dir;
    fs::path pages = dir / "work" / "OEBPS" / "Images";
    explicit Staged(const std::optional<std::string>& comicInfo) {
        fs::create_directories(pages);
        fftest::writeFile(pages / "page-1.jpg", "x");
        // ComicInfo.xml goes at the top of the pages folder beside one page, or is left out when
        // nullopt.
        if (comicInfo) fftest::writeFile(pages / "ComicInfo.xml", *comicInfo);
    }
};

}  // namespace

TEST(GetMetadata, TitleFromComicInfo) {
    struct Case {
        std::vector<std::string> args;
        std::string title;
    };
    // Mode 0 gives series, volume and number; mode 1 adds ": Title"; mode 2 gives Title alone. -t
    // replaces the result in modes 0 and 1 but not in mode 2.
    const std::vector<Case> cases = {
        {{"--metadatatitle", "1"}, "Sky Harbor Vol. 03 #007: Homecoming"},
        {{"--metadatatitle", "0"}, "Sky Harbor Vol. 03 #007"},
        {{"--metadatatitle", "2"}, "Homecoming"},
        {{"-t", "Mine", "--metadatatitle", "0"}, "Mine"},
        {{"-t", "Mine", "--metadatatitle", "1"}, "Mine"},
        {{"-t", "Mine", "--metadatatitle", "2"}, "Homecoming"},
    };
    for (const auto& c : cases) {
        Staged s(kSkyHarbor);
        auto args = c.args;
        args.insert(args.end(), {"-p", "KV", "-f", "EPUB"});
        auto o = opts(args);
        // The last argument is the source. Its stem, Book, is what the title falls back to.
        getMetadata(o, s.pages, s.dir / "Book.cbz");
        EXPECT_EQ(o.title, c.title) << testing::PrintToString(c.args);
    }
}

TEST(GetMetadata, SeriesDataAuthorsChaptersAndSummary) {
    Staged s(kSkyHarbor);
    auto o = opts({"-p", "KV", "-f", "EPUB"});
    // A value left from an earlier job must be cleared when the raw file is not kept.
    o.comicinfo_xml = "left over from another job";
    getMetadata(o, s.pages, s.dir / "Book.cbz");
    EXPECT_EQ(o.authors, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(o.series, "Sky Harbor");
    EXPECT_EQ(o.volume, "3");
    EXPECT_EQ(o.number, "7");
    EXPECT_EQ(o.summary, "Two friends.");
    EXPECT_EQ(o.comicinfo_chapters, (std::vector<std::pair<int, std::string>>{{0, "Arrival"}, {5, "Storm"}}));
    EXPECT_FALSE(o.comicinfo_xml);
    // The XML is taken out of the pages while the page beside it stays.
    EXPECT_FALSE(fs::exists(s.pages / "ComicInfo.xml"));
    EXPECT_TRUE(fs::exists(s.pages / "page-1.jpg"));
}

TEST(GetMetadata, PaddingKeepsSignsAndNeverShortens) {
    struct Case {
        std::string volume, number, title;
    };
    // Volume pads to two places and number to three, but 12.5 and 1234 stay as they are. A leading
    // sign stays in front: +2 becomes +02.
    const std::vector<Case> cases = {
        {"1", "1", "S Vol. 01 #001"},
        {"12.5", "1234", "S Vol. 12.5 #1234"},
        {"-1", "+2", "S Vol. -1 #+02"},
    };
    for (const auto& c : cases) {
        Staged s("<ComicInfo><Series>S</Series><Volume>" + c.volume + "</Volume><Number>" + c.number +
                 "</Number></ComicInfo>");
        auto o = opts({"-p", "KV"});
        getMetadata(o, s.pages, s.dir / "Book.cbz");
        EXPECT_EQ(o.title, c.title);
    }
    // Without a series the source name carries the volume.
    Staged s("<ComicInfo><Volume>2</Volume></ComicInfo>");
    auto o = opts({"-p", "KV"});
    getMetadata(o, s.pages, s.dir / "Book.cbz");
    // With no series, the source stem takes its place.
    EXPECT_EQ(o.title, "Book Vol. 02");
}

TEST(GetMetadata, AuthorsDefaultOrGiven) {
    struct Case {
        std::string comicInfo;
        std::vector<std::string> args;
        std::vector<std::string> authors;
    };
    // Without names the default author is used. Inker and Colorist are merged, Zoe appears only
    // once, and the list is sorted. -a replaces the whole list.
    const std::vector<Case> cases = {
        {"<ComicInfo><Series>S</Series></ComicInfo>", {}, {"Folioforge"}},
        {"<ComicInfo><Inker>Zoe</Inker><Colorist>Al, Zoe</Colorist></ComicInfo>", {}, {"Al", "Zoe"}},
        {"<ComicInfo><Writer>B, A</Writer></ComicInfo>", {"-a", "Me"}, {"Me"}},
    };
    for (const auto& c : cases) {
        Staged s(c.comicInfo);
        auto args = c.args;
        args.insert(args.end(), {"-p", "KV"});
        auto o = opts(args);
        getMetadata(o, s.pages, s.dir / "Book.cbz");
        EXPECT_EQ(o.authors, c.authors) << c.comicInfo;
    }
}

TEST(GetMetadata, DamagedComicInfoIsDroppedAndTheDefaultsStand) {
    // An empty Series voids the file even though Title and Writer are well formed, as do cut-off
    // XML and an empty file.
    for (const char* xml : {"<ComicInfo><Series></Series><Title>T</Title><Writer>W</Writer></ComicInfo>",
                            "<ComicInfo><Series>S", ""}) {
        Staged s{std::string(xml)};
        auto o = opts({"-p", "KV", "--metadatatitle", "2"});
        getMetadata(o, s.pages, s.dir / "Book.cbz");
        // Mode 2 asks for the Title, yet the title falls back to the stem because nothing from the
        // file is used.
        EXPECT_EQ(o.title, "Book") << xml;
        EXPECT_EQ(o.authors, (std::vector<std::string>{"Folioforge"}));
        EXPECT_TRUE(o.series.empty());
        EXPECT_FALSE(fs::exists(s.pages / "ComicInfo.xml"));
    }
}

TEST(GetMetadata, KeepsTheRawFileOnlyForCbz) {
    for (const char* format : {"CBZ", "EPUB"}) {
        Staged s(kSkyHarbor);
        auto o = opts({"-p", "KV", "-f", format, "--keepcomicinfo", "1"});
        getMetadata(o, s.pages, s.dir / "Book.cbz");
        EXPECT_EQ(o.comicinfo_xml,
                  std::string(format) == "CBZ" ? std::optional<std::string>(kSkyHarbor) : std::nullopt);
        EXPECT_FALSE(fs::exists(s.pages / "ComicInfo.xml"));
    }
}

TEST(GetMetadata, OnlyTheTopOfThePagesFolderCounts) {
    Staged s(std::nullopt);
    // A ComicInfo.xml in a subfolder is neither read nor removed.
    fftest::writeFile(s.pages / "Chapter 1" / "ComicInfo.xml", kSkyHarbor);
    auto o = opts({"-p", "KV"});
    getMetadata(o, s.pages, s.dir / "Book.cbz");
    EXPECT_EQ(o.title, "Book");
    EXPECT_TRUE(fs::exists(s.pages / "Chapter 1" / "ComicInfo.xml"));
}

TEST(GetMetadata, PdfTitleAndAuthor) {
    fftest::TestDir dir;
    fs::create_directories(dir / "pages");
    fftest::writeRawPdf(dir / "Scan.pdf", {{300, 400, {}, "x"}}, "<< /Title (Sky Harbor) /Author (Ann) >>");
    fftest::writeFile(dir / "Broken.pdf", "not a PDF");
    struct Case {
        std::vector<std::string> args;
        std::string source, title;
        std::vector<std::string> authors;
    };
    // Mode 0 takes the file stem and mode 1 the PDF's Title, which here -t does not replace, while
    // -a does replace the Author. A file that is not a PDF gives the stem and the default author.
    const std::vector<Case> cases = {
        {{"--metadatatitle", "0"}, "Scan.pdf", "Scan", {"Ann"}},
        {{"--metadatatitle", "1"}, "Scan.pdf", "Sky Harbor", {"Ann"}},
        {{"--metadatatitle", "1", "-t", "Mine", "-a", "Me"}, "Scan.pdf", "Sky Harbor", {"Me"}},
        {{"--metadatatitle", "1"}, "Broken.pdf", "Broken", {"Folioforge"}},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.end(), {"-p", "KV"});
        auto o = opts(args);
        getMetadata(o, dir / "pages", dir / c.source);
        EXPECT_EQ(o.title, c.title) << testing::PrintToString(c.args);
        EXPECT_EQ(o.authors, c.authors) << testing::PrintToString(c.args);
    }
}
