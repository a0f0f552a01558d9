// MetadataParser: reading ComicInfo (first element wins, the second unescape, creators,
// bookmarks, failures) and writing it back into a file or an archive.
#include <gtest/gtest.h>

#include <algorithm>

#include "model/errors.h"
#include "sources/comic_archive.h"
#include "sources/metadata.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using sources::ComicInfoData;
using sources::MetadataParser;

// The declaration every save writes at the head of the document, whatever declaration the file had
// before; the edit test starts from an uppercase UTF-8 declaration and still gets this one back.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Each call overwrites the same ComicInfo.xml in the test folder and parses it at once, so several
// calls in one test never see each other's text.
ComicInfoData readXml(const fftest::TestDir& dir, const std::string& xml) {
    const fs::path file = dir / "ComicInfo.xml";
    fftest::writeFile(file, xml);
    return MetadataParser(file).data;
}

// Element text is unescaped twice, so "&amp;amp;" in Series ends as "&". Creator lists are split
// on commas, stripped, deduplicated and sorted. Only the first Series counts. Page Image values
// are trimmed. Pages without an Image are dropped, and so are pages without a Bookmark.
TEST(MetadataReading, MapsEveryElement) {
    fftest::TestDir dir;
    const ComicInfoData data =
        readXml(dir,
                "<?xml version=\"1.0\"?>\n<ComicInfo>\n"
                "  <Series>Sky &amp;amp; Harbor</Series>\n"
                "  <Volume>03</Volume><Number>7.5</Number>\n"
                "  <Writer>Zed, Amy, Zed</Writer><Penciller>Bo</Penciller>\n"
                "  <Inker>Cy &amp;lt;Ink&amp;gt;</Inker><Colorist>Di, Bo</Colorist>\n"
                "  <Summary>Two &lt;b&gt;friends&lt;/b&gt;</Summary><Title>Home</Title>\n"
                "  <Pages><Page Image=\"0\" Type=\"FrontCover\"/>"
                "<Page Image=\"2\" Bookmark=\"Chapter 1\"/><Page Image=\" 10 \" Bookmark=\"Ch &amp;amp; 2\"/>"
                "<Page Bookmark=\"no image\"/></Pages>\n"
                "  <Series>Second series</Series>\n"
                "</ComicInfo>\n");
    ComicInfoData expected;
    expected.Series = "Sky & Harbor";
    expected.Volume = "03";
    expected.Number = "7.5";
    // "Zed, Amy, Zed" gives two names: the repeated Zed goes and the rest are sorted.
    expected.Writers = {"Amy", "Zed"};
    expected.Pencillers = {"Bo"};
    expected.Inkers = {"Cy <Ink>"};
    // "Di, Bo" comes back sorted as Bo, Di, each list on its own even though Bo is also a
    // penciller.
    expected.Colorists = {"Bo", "Di"};
    expected.Summary = "Two <b>friends</b>";
    expected.Title = "Home";
    // Bookmark texts are taken as the parser gives them, without the second unescape.
    expected.Bookmarks = {{2, "Chapter 1"}, {10, "Ch &amp; 2"}};
    // Every field not set above must stay at its default, so an extra field filled from the
    // document would fail here.
    EXPECT_EQ(data, expected);
}

// Old files hold Latin-1 under a UTF-8 declaration: every text they give is UTF-8, the
// bytes that are not replaced by U+FFFD, the rest kept.
TEST(MetadataReading, TextThatIsNotUtf8BecomesValidText) {
    fftest::TestDir dir;
    const ComicInfoData data = readXml(dir, kDeclaration +
                                                "<ComicInfo><Series>Caf\xE9</Series><Writer>Ren\xE9, Zo\xC3\xAB</Writer>"
                                                "<Summary>\xFF</Summary><Title>Ch\xE2teau</Title><Pages>"
                                                "<Page Image=\"1\" Bookmark=\"F\xEAte\"/></Pages></ComicInfo>");
    // U+FFFD as its three UTF-8 bytes.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(data.Series, "Caf" + r);
    // Only the stray Latin-1 byte is replaced; "Zo\xC3\xAB" is already valid UTF-8 and is kept
    // byte for byte.
    EXPECT_EQ(data.Writers, (std::vector<std::string>{"Ren" + r, "Zo\xC3\xAB"}));
    EXPECT_EQ(data.Summary, r);
    EXPECT_EQ(data.Title, "Ch" + r + "teau");
    EXPECT_EQ(data.Bookmarks, (std::vector<std::pair<int, std::string>>{{1, "F" + r + "te"}}));
}

// Volume and Number get only the parser's own unescape, not the second one: "&amp;lt;1&amp;gt;"
// reads as "&lt;1&gt;".
TEST(MetadataReading, VolumeAndNumberStayAsWritten) {
    fftest::TestDir dir;
    const ComicInfoData data =
        readXml(dir, "<ComicInfo><Volume>&amp;lt;1&amp;gt;</Volume><Number>A&amp;amp;B</Number></ComicInfo>");
    EXPECT_EQ(data.Volume, "&lt;1&gt;");
    EXPECT_EQ(data.Number, "A&amp;B");
}

// Elements are looked up at any depth, even under a root other than ComicInfo, as the Wrapper case
// shows.
TEST(MetadataReading, ElementsAreFoundAnywhereAndOtherRootsGiveNothing) {
    fftest::TestDir dir;
    EXPECT_EQ(
        readXml(dir, "<Wrapper><ComicInfo><Info><Series>Deep</Series></Info></ComicInfo></Wrapper>").Series,
        "Deep");
    // An empty root yields data equal to a default ComicInfoData.
    EXPECT_EQ(readXml(dir, "<ComicInfo/>"), ComicInfoData{});
}

// Every case must throw a runtime_error whose text starts with the shared prefix: an empty or
// self-closed element, a child element in place of text, a page Image that is not a whole number
// ("two", "1.5"), unclosed XML, and plain text. An exception of any other type escapes the catch
// and fails the test.
TEST(MetadataReading, FailsOnEmptyElementsBadPageNumbersAndBrokenXml) {
    fftest::TestDir dir;
    for (const char* xml : {"<ComicInfo><Series></Series></ComicInfo>", "<ComicInfo><Series/></ComicInfo>",
                            "<ComicInfo><Writer><b>Amy</b></Writer></ComicInfo>",
                            "<ComicInfo><Pages><Page Image=\"two\" Bookmark=\"x\"/></Pages></ComicInfo>",
                            "<ComicInfo><Pages><Page Image=\"1.5\" Bookmark=\"x\"/></Pages></ComicInfo>",
                            "<ComicInfo><Series>Open", "Series: Sky Harbor"}) {
        fftest::writeFile(dir / "ComicInfo.xml", xml);
        try {
            MetadataParser parser(dir / "ComicInfo.xml");
            // Reached only when the constructor accepted the text.
            ADD_FAILURE() << "read " << xml;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("The metadata in ComicInfo.xml cannot be read"))
                << e.what();
        }
    }
}

// A path that does not exist yet parses to empty data without throwing. The save then creates the
// file with the declaration and both namespaces on the root, and writes only the non-empty fields.
// Writers are joined with ", ", and the text is escaped once.
TEST(MetadataWriting, NewFileHasBothNamespacesAndOnlyTheFilledRows) {
    fftest::TestDir dir;
    const fs::path file = dir / "ComicInfo.xml";
    MetadataParser parser(file);
    EXPECT_EQ(parser.data, ComicInfoData{});
    parser.data.Series = "Sky & Harbor";
    parser.data.Writers = {"A", "B"};
    parser.data.Summary = "<b>bold</b>";
    parser.saveXML();
    EXPECT_EQ(fftest::readFile(file),
              kDeclaration +
                  "<ComicInfo xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                  "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><Series>Sky &amp; Harbor</Series>"
                  "<Writer>A, B</Writer><Summary>&lt;b&gt;bold&lt;/b&gt;</Summary></ComicInfo>");
}

// A save edits the existing tree rather than rebuilding it. Series is rewritten in place, and the
// emptied Summary element is removed, leaving its surrounding whitespace. The new Number is
// appended after the last child, and unknown elements and the comment survive. The whitespace
// outside the root is not kept.
TEST(MetadataWriting, EditsOnlyTheRowsAndKeepsEverythingElse) {
    fftest::TestDir dir;
    const fs::path file = dir / "ComicInfo.xml";
    fftest::writeFile(
        file,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- kept -->\n<ComicInfo>\n"
        "  <Series>Old</Series>\n  <Summary>Gone soon</Summary>\n  <Web>https://example.org</Web>\n"
        "  <Pages><Page Image=\"1\" Bookmark=\"Start\"/></Pages>\n</ComicInfo>\n");
    MetadataParser parser(file);
    parser.data.Series = "New";
    parser.data.Summary.clear();
    parser.data.Number = "7";
    parser.data.Bookmarks.clear();  // bookmarks are never written: the Page stays
    parser.saveXML();
    EXPECT_EQ(fftest::readFile(file),
              kDeclaration +
                  "<!-- kept --><ComicInfo>\n  <Series>New</Series>\n  \n  <Web>https://example.org</Web>\n"
                  "  <Pages><Page Image=\"1\" Bookmark=\"Start\"/></Pages>\n<Number>7</Number></ComicInfo>");
    // What was written reads back the same.
    const ComicInfoData again = MetadataParser(file).data;
    EXPECT_EQ(again.Series, "New");
    EXPECT_EQ(again.Number, "7");
    EXPECT_EQ(again.Summary, "");
    EXPECT_EQ(again.Bookmarks, (std::vector<std::pair<int, std::string>>{{1, "Start"}}));
}

// Reading a file whose root is not ComicInfo succeeds; only the save throws, and the file's bytes
// stay as they were.
TEST(MetadataWriting, SavingADocumentWithoutComicInfoRootFailsAndKeepsTheFile) {
    fftest::TestDir dir;
    const fs::path file = dir / "ComicInfo.xml";
    fftest::writeFile(file, "<Other><Series>S</Series></Other>");
    MetadataParser parser(file);
    parser.data.Series = "T";
    EXPECT_THROW(parser.saveXML(), std::runtime_error);
    EXPECT_EQ(fftest::readFile(file), "<Other><Series>S</Series></Other>");
}

// The inner scope ends the parser's life before the archive is inspected.
TEST(MetadataArchives, ReadsAndWritesThroughTheArchive) {
    fftest::TestDir dir;
    const fs::path cbz = dir / "Book.cbz";
    fftest::writeZip(cbz,
                     {{"page.jpg", "x"}, {"ComicInfo.xml", "<ComicInfo><Series>Old</Series></ComicInfo>"}});
    {
        MetadataParser parser(cbz);
        EXPECT_EQ(parser.format, "ZIP");
        EXPECT_EQ(parser.data.Series, "Old");
        parser.data.Title = "Homecoming";
        parser.saveXML();
    }
    // Only ComicInfo.xml inside the archive is rewritten; the new Title goes after Series, and
    // page.jpg keeps its content.
    EXPECT_EQ(fftest::zipRead(cbz, "ComicInfo.xml"),
              kDeclaration + "<ComicInfo><Series>Old</Series><Title>Homecoming</Title></ComicInfo>");
    EXPECT_EQ(fftest::zipRead(cbz, "page.jpg"), "x");
    // The temporary folder of the save is gone.
    EXPECT_TRUE(fs::is_empty(dir.tmp()));

    fftest::writeZip(dir / "Bare.cbz", {{"page.jpg", "x"}});
    {
        MetadataParser parser(dir / "Bare.cbz");
        // An archive without ComicInfo.xml has no raw data; the save adds the entry, and a fresh
        // parser reads it back.
        EXPECT_FALSE(parser.rawdata);
        parser.data.Series = "Fresh";
        parser.saveXML();
    }
    EXPECT_EQ(MetadataParser(dir / "Bare.cbz").data.Series, "Fresh");
}

// A save reached through a link (or a chain of them) updates the file at the end of the
// chain and leaves every link a link; the archive's copy is made beside that file.
TEST(MetadataArchives, ASaveThroughALinkUpdatesTheLinkedFile) {
    // shelf/Book.cbz points at library/Link.cbz, which points at library/Book.cbz, so saveTarget
    // must follow the whole chain. A plain file comes back unchanged. The shelf's ComicInfo.xml
    // link dangles, and saving through it creates the file it names.
    fftest::TestDir dir;
    fs::create_directories(dir / "library");
    fs::create_directories(dir / "shelf");
    const fs::path real = dir / "library" / "Book.cbz";
    fftest::writeZip(real, {{"page.jpg", "x"}});
    fs::create_symlink(real, dir / "library" / "Link.cbz");
    fs::create_symlink(dir / "library" / "Link.cbz", dir / "shelf" / "Book.cbz");
    fs::create_symlink(dir / "library" / "ComicInfo.xml", dir / "shelf" / "ComicInfo.xml");  // not there yet
    EXPECT_EQ(sources::saveTarget(dir / "shelf" / "Book.cbz"), fs::canonical(real));
    EXPECT_EQ(sources::saveTarget(real), real);
    for (const fs::path& link : {dir / "shelf" / "Book.cbz", dir / "shelf" / "ComicInfo.xml"}) {
        MetadataParser parser(link);
        parser.data.Series = "Through";
        parser.saveXML();
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "library" / "Link.cbz"));
    EXPECT_EQ(MetadataParser(real).data.Series, "Through");
    EXPECT_EQ(MetadataParser(dir / "library" / "ComicInfo.xml").data.Series, "Through");
    EXPECT_EQ(fftest::zipRead(real, "page.jpg"), "x");
    // Exactly three entries remain in the library: no temporary copy of the archive is left beside
    // the real file.
    std::vector<std::string> library;
    for (const auto& e : fs::directory_iterator(dir / "library")) library.push_back(e.path().filename().string());
    std::sort(library.begin(), library.end());
    EXPECT_EQ(library, (std::vector<std::string>{"Book.cbz", "ComicInfo.xml", "Link.cbz"}));
}

// A RAR archive reads like a ZIP but refuses any save with NotSupported. A non-archive or a
// missing .cbz throws UserWarning instead of runtime_error; the non-archive carries the
// EXTRACTION_ERROR text.
TEST(MetadataArchives, RarIsReadOnlyAndUnreadableArchivesWarn) {
    fftest::TestDir dir;
    fftest::writeStoredRar(
        dir / "Book.cbr",
        {{"page.jpg", "x"}, {"ComicInfo.xml", "<ComicInfo><Series>R</Series></ComicInfo>"}});
    MetadataParser parser(dir / "Book.cbr");
    EXPECT_EQ(parser.format, "RAR");
    EXPECT_EQ(parser.data.Series, "R");
    parser.data.Series = "Changed";
    EXPECT_THROW(parser.saveXML(), sources::NotSupported);

    fftest::writeFile(dir / "Text.cbz", "not an archive");
    try {
        MetadataParser broken(dir / "Text.cbz");
        FAIL() << "read";
    } catch (const model::UserWarning& e) {
        EXPECT_EQ(std::string(e.what()), sources::EXTRACTION_ERROR);
    }
    EXPECT_THROW(MetadataParser(dir / "missing.cbz"), model::UserWarning);
}

}  // namespace
