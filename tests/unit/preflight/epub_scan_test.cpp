/*
 * End-to-end tests of scan_epub and scan_source: each builds a book with EpubBuilder, writes it to
 * a temporary folder, scans it for a device profile and output format, and compares the issue
 * codes in order, selected locations and messages, and the pages_checked and images_checked
 * counts. The cases cover sound books, each structural defect, shared and style-sheet images,
 * archive damage found by checksums, and hostile books that must end with issues rather than run
 * away. Page images are 120 x 160 test pages encoded once and reused.
 */
#include <gtest/gtest.h>

#include "preflight/epub_checks.h"
#include "preflight/scans.h"
#include "support/epub_builder.h"
#include "support/test_env.h"
#include "test_images.h"

namespace preflight {
namespace {

using fftest::EpubBuilder;
using fftest::TestDir;

// Gathers issue codes in report order so whole sequences can be compared.
std::vector<std::string> codes(const PreflightReport& r) {
    std::vector<std::string> out;
    for (const auto& i : r.issues) out.push_back(i.code);
    return out;
}

// Static, so the JPEG is encoded once per test run and every page reuses the same bytes.
const std::string& pageJpeg() {
    static const std::string data = pftest::jpeg(pftest::page(120, 160));
    return data;
}
const std::string& pagePng() {
    static const std::string data = pftest::png(pftest::page(120, 160));
    return data;
}

// A fixed-layout comic whose pages all hold the same 120 x 160 JPEG; the default of 3 pages gives
// 3 pages and 3 images checked.
EpubBuilder comic(int pages = 3) {
    return fftest::comicEpub(std::vector<std::string>(pages, pageJpeg()), 120, 160);
}

// A text book: one chapter with a style sheet that uses an embedded font.
EpubBuilder textBook() {
    // Reflowable, with a navigation document, a style sheet naming ../Fonts/f.otf and one text
    // chapter; scanned alone it gives only the TEXT_EPUB note.
    EpubBuilder b;
    b.fixedLayout(false);
    b.resource("nav.xhtml", EpubBuilder::navXhtml("Text/ch1.xhtml"), "application/xhtml+xml", "nav", "nav");
    b.resource("Styles/book.css", "@font-face { font-family: F; src: url(\"../Fonts/f.otf\"); }\n",
               "text/css", "css");
    b.resource("Fonts/f.otf", "OTTO font data", "font/otf", "font");
    b.page("Text/ch1.xhtml",
           EpubBuilder::xhtml("Chapter 1", "<p>Once upon a time.</p>",
                              "<link rel=\"stylesheet\" href=\"../Styles/book.css\" type=\"text/css\"/>\n"));
    return b;
}

// The sound comic gives no issues for KPW5; the same book for KCS gives only the Colorsoft
// warning, located at the profile name.
TEST(ScanEpub, SoundComicPassesAndCountsPagesAndImages) {
    TestDir dir;
    comic(3).write(dir / "Book.epub");
    const PreflightReport plain = scan_epub(dir / "Book.epub", "KPW5", "EPUB");
    EXPECT_TRUE(plain.issues.empty()) << plain.formatted();
    EXPECT_EQ(plain.pages_checked, 3);
    EXPECT_EQ(plain.images_checked, 3);
    EXPECT_EQ(plain.summary(), "Safety scan passed; 3 page(s), 3 image(s) checked.");

    const PreflightReport colorsoft = scan_epub(dir / "Book.epub", "KCS", "EPUB");
    EXPECT_EQ(codes(colorsoft), std::vector<std::string>{"COLORSOFT_FIRMWARE_RISK"});
    EXPECT_EQ(colorsoft.issues[0].location, "KCS");
}

// Three images, of which only the two PNGs count toward the PNG warning for the KS profile with
// MOBI output.
TEST(ScanEpub, ForeignFixedLayoutBookScansAsExpected) {
    // EPUB 2, package at the root, NCX only, SVG-wrapped pages, PNG and JPEG images.
    TestDir dir;
    fftest::foreignFixedLayoutEpub(
        {{"cover.jpg", pageJpeg()}, {"i_002.png", pagePng()}, {"i_003.png", pagePng()}}, 120, 160)
        .write(dir / "Foreign.epub");
    const PreflightReport r = scan_epub(dir / "Foreign.epub", "KS", "MOBI");
    EXPECT_EQ(codes(r), std::vector<std::string>{"KINDLE_PNG_RISK"}) << r.formatted();
    EXPECT_EQ(r.issues[0].message,
              "2 PNG page(s) may render blank on Scribe or Colorsoft; JPEG output is safer.");
    EXPECT_EQ(r.pages_checked, 3);
    EXPECT_EQ(r.images_checked, 3);
}

TEST(ScanEpub, EachDefectGivesItsIssues) {
    const std::string idpf(IDPF_FONT_OBFUSCATION);
    const std::string aes = "http://www.w3.org/2001/04/xmlenc#aes256-cbc";
    struct Case {
        std::string name;
        EpubBuilder book;
        std::vector<std::string> codes;
        // Left empty, the location is not compared; the first issue's location is compared only
        // when this is set.
        std::string where = {};  // location of the first issue, when given
        // Left at -1, pages_checked is not compared.
        int pages = -1;          // pages_checked, when given
    };
    const Case cases[] = {
        {"mimetype second",
         comic().mimetype(EpubBuilder::Mimetype::AfterFolder),
         {"MIMETYPE_PACKAGING"},
         "mimetype"},
        {"mimetype compressed",
         comic().mimetype(EpubBuilder::Mimetype::FirstCompressed),
         {"MIMETYPE_PACKAGING"}},
        {"mimetype missing",
         comic().mimetype(EpubBuilder::Mimetype::Missing),
         {"MISSING_MIMETYPE"},
         "mimetype"},
        {"mimetype wrong",
         comic().mimetype(EpubBuilder::Mimetype::FirstStored, "application/zip"),
         {"BAD_MIMETYPE"}},
        {"mimetype not ascii",
         comic().mimetype(EpubBuilder::Mimetype::FirstStored, "application/epub+zip\xC3\xA9"),
         {"BAD_MIMETYPE"}},
        {"mimetype with a line end",
         comic().mimetype(EpubBuilder::Mimetype::FirstStored, "application/epub+zip\r\n"),
         {}},
        {"font obfuscation", comic().encryption(EpubBuilder::encryptionXml({idpf})), {"OBFUSCATED_FONTS"}},
        {"drm", comic().encryption(EpubBuilder::encryptionXml({aes})), {"ENCRYPTED_EPUB"}, "", 3},
        {"encryption not xml",
         comic().encryption("<encryption"),
         {"BAD_ENCRYPTION_XML"},
         "META-INF/encryption.xml"},
        {"no container, two packages",
         comic().container(std::nullopt).member("OEBPS/old.opf", "<package/>"),
         {"MISSING_CONTAINER", "MISSING_OPF"},
         "META-INF/container.xml",
         0},
        {"no container, one package", comic().container(std::nullopt), {"MISSING_CONTAINER"}, "", 3},
        {"container not xml",
         comic().container("<container>"),
         {"BAD_CONTAINER"},
         "META-INF/container.xml",
         0},
        {"container without rootfile", comic().container("<container/>"), {"NO_ROOTFILE"}},
        {"package missing",
         comic().container(EpubBuilder::containerXml("OEBPS/book.opf")),
         {"MISSING_OPF"},
         "OEBPS/book.opf"},
        {"package not xml", comic().rawOpf("<package><manifest>"), {"BAD_OPF"}, "OEBPS/content.opf", 0},
        {"empty manifest and spine",
         comic().rawOpf("<package><manifest/><spine/></package>"),
         {"EMPTY_MANIFEST", "EMPTY_SPINE"},
         "OEBPS/content.opf"},
        {"spine item not in manifest", comic().spineItem("ghost"), {"MISSING_SPINE_ITEM"}, "ghost"},
        // One error for the item however often it repeats, and its page is read once.
        {"spine item repeated",
         comic(2).spineItem("page_ozm-0001").spineItem("page_ozm-0001").spineItem("page_ozm-0002"),
         {"DUPLICATE_SPINE_ITEM", "DUPLICATE_SPINE_ITEM"},
         "page_ozm-0001",
         2},
        {"page missing",
         comic().withoutMember("Text/ozm-0002.xhtml"),
         {"MISSING_PAGE"},
         "OEBPS/Text/ozm-0002.xhtml",
         2},
        {"image missing",
         comic().withoutMember("Images/ozm-0002.jpg"),
         {"MISSING_IMAGE", "MISSING_MANIFEST_ASSET"},
         "OEBPS/Images/ozm-0002.jpg"},
        {"manifest image missing",
         comic().manifestItem("extra", "Images/extra.png", "image/png"),
         {"MISSING_MANIFEST_ASSET"},
         "OEBPS/Images/extra.png"},
        {"case mismatch",
         comic(1).page("Text/p2.xhtml", EpubBuilder::imagePage("../Images/OZM-0001.JPG", 120, 160)),
         {"CASE_MISMATCH"},
         "OEBPS/Images/OZM-0001.JPG"},
        {"percent-encoded names",
         EpubBuilder()
             .resource("images/a%20b.png", pagePng(), "image/png")
             .withoutMember("images/a%20b.png")
             .member("OEBPS/images/a b.png", pagePng())
             .page("p.xhtml", EpubBuilder::imagePage("images/a%20b.png#x", 120, 160)),
         {}},
        {"reference above the root",
         EpubBuilder().page("p.xhtml", EpubBuilder::imagePage("../../x.png", 10, 10)),
         {"MISSING_IMAGE"},
         "../x.png"},
        {"malformed page with a data image",
         EpubBuilder().page("p.xhtml",
                            "<html><body><img src=\"data:image/png;base64,iVBORw0KGgo=\"><p>x</body>"),
         {"MALFORMED_PAGE", "TEXT_EPUB"},
         "OEBPS/p.xhtml"},
        {"malformed page with a missing image",
         EpubBuilder().page("p.xhtml", "<html><body><img src=\"gone.jpg\"><br></body>"),
         {"MALFORMED_PAGE", "MISSING_IMAGE"},
         "OEBPS/p.xhtml"},
        {"text-only book", textBook(), {"TEXT_EPUB"}, "book.epub", 1},
        {"text book with a missing stylesheet",
         textBook().withoutMember("Styles/book.css"),
         {"MISSING_STYLESHEET"},
         "OEBPS/Styles/book.css"},
        {"stylesheet naming a missing font",
         textBook().withoutMember("Fonts/f.otf"),
         {"MISSING_CSS_RESOURCE"},
         "OEBPS/Fonts/f.otf"},
        {"stylesheet with data and fragment urls",
         textBook().resource("Styles/more.css",
                             "a { background: URL( 'data:image/png;base64,AA' ) } b { filter: url(#f) }",
                             "text/css"),
         {"TEXT_EPUB"}},
        {"blank page",
         EpubBuilder().page("p.xhtml", EpubBuilder::xhtml("", "")),
         {"BLANK_SPINE_PAGE", "TEXT_EPUB"},
         "OEBPS/p.xhtml"},
        {"page with only a title",
         EpubBuilder().page("p.xhtml", EpubBuilder::xhtml("Title", "")),
         {"TEXT_EPUB"}},
    };
    // Every case writes to the same path, replacing the previous book. The KV profile with EPUB
    // output adds no device warning in any case here.
    TestDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "book.epub";
        c.book.write(path);
        const PreflightReport r = scan_epub(path, "KV", "EPUB");
        EXPECT_EQ(codes(r), c.codes) << r.formatted();
        if (!c.where.empty() && !r.issues.empty()) {
            EXPECT_EQ(r.issues[0].location, c.where);
        }
        if (c.pages >= 0) {
            EXPECT_EQ(r.pages_checked, c.pages);
        }
    }
}

// One blank white JPEG is used on three pages and in a style sheet, so a single BLANK_IMAGE shows
// it is checked once.
TEST(ScanEpub, ImagesAreCheckedOnceWhereverTheyAreUsed) {
    TestDir dir;
    const std::string blank = pftest::jpeg(pftest::solid(120, 160, imaging::Mode::L, 255));
    EpubBuilder b;
    b.resource("Images/shared.jpg", blank, "image/jpeg");
    b.resource("Images/unused.png", pagePng(), "image/png");
    b.resource("Images/bg.png", pagePng(), "image/png");
    b.resource(
        "Styles/s.css",
        "body { background-image: url(../Images/bg.png); } p { background: url(../Images/shared.jpg) }",
        "text/css");
    for (int i = 1; i <= 3; ++i)
        b.page("Text/p" + std::to_string(i) + ".xhtml",
               EpubBuilder::imagePage("../Images/shared.jpg", 120, 160));
    b.write(dir / "b.epub");
    // The KS profile is used so the PNG warning appears and its count can be read from the
    // message.
    const PreflightReport r = scan_epub(dir / "b.epub", "KS", "EPUB");
    // shared.jpg once (from the pages), unused.png from the manifest, bg.png from both
    // the manifest and the style sheet; only the two manifest PNGs count as PNG pages.
    EXPECT_EQ(codes(r), (std::vector<std::string>{"BLANK_IMAGE", "KINDLE_PNG_RISK"})) << r.formatted();
    // Only the start of the message is compared, enough to show the count is 2 and not 3.
    EXPECT_EQ(r.issues[1].message.substr(0, 12), "2 PNG page(s");
    EXPECT_EQ(r.pages_checked, 3);
    EXPECT_EQ(r.images_checked, 3);

    // An image reached only through a style sheet is checked but is no PNG page.
    EpubBuilder css = textBook();
    // bg.css is listed in the manifest but linked from no page, and bg.png is a member outside the
    // manifest; the image is still reached and checked.
    css.resource("Styles/bg.css", "body { background: url('../Images/bg.png') }", "text/css");
    css.member("OEBPS/Images/bg.png", pagePng());
    css.write(dir / "c.epub");
    const PreflightReport viaCss = scan_epub(dir / "c.epub", "KS", "EPUB");
    // With an image checked, the TEXT_EPUB note that textBook gives alone does not appear.
    EXPECT_TRUE(viaCss.issues.empty()) << viaCss.formatted();
    EXPECT_EQ(viaCss.images_checked, 1);
}

// A black page referenced as p1.JPG: the warning is located at the spelled name and the blank test
// at the real member, so the image is checked under its real name.
TEST(ScanEpub, CaseMismatchedImageIsStillChecked) {
    TestDir dir;
    const std::string blank = pftest::jpeg(pftest::solid(120, 160, imaging::Mode::L, 0));
    EpubBuilder b;
    b.resource("Images/p1.jpg", blank, "image/jpeg");
    b.page("Text/p1.xhtml", EpubBuilder::imagePage("../Images/p1.JPG", 120, 160));
    b.write(dir / "b.epub");
    // An empty profile and format add no device warnings.
    const PreflightReport r = scan_epub(dir / "b.epub", "", "");
    EXPECT_EQ(codes(r), (std::vector<std::string>{"CASE_MISMATCH", "BLANK_IMAGE"}));
    EXPECT_EQ(r.issues[0].location, "OEBPS/Images/p1.JPG");
    EXPECT_EQ(r.issues[1].location, "OEBPS/Images/p1.jpg");
    EXPECT_EQ(r.images_checked, 1);
}

// Two manifest items share the id "pg"; the spine's "pg" must resolve to the later item,
// Text/new.xhtml, whose page and image exist, giving no issues and one page.
TEST(ScanEpub, DuplicateManifestIdKeepsItsPlaceWithTheLaterItem) {
    TestDir dir;
    EpubBuilder b;
    b.manifestItem("pg", "Text/old.xhtml", "application/xhtml+xml");
    b.resource("Text/new.xhtml", EpubBuilder::imagePage("../Images/p.jpg", 120, 160), "application/xhtml+xml",
               "pg");
    b.resource("Images/p.jpg", pageJpeg(), "image/jpeg");
    b.spineItem("pg");
    b.write(dir / "b.epub");
    const PreflightReport r = scan_epub(dir / "b.epub", "", "");
    EXPECT_TRUE(r.issues.empty()) << r.formatted();
    EXPECT_EQ(r.pages_checked, 1);
}

TEST(ScanEpub, DamagedAndUnreadableFiles) {
    TestDir dir;
    // Plain text with an .epub name cannot be opened as a ZIP.
    fftest::writeFile(dir / "notes.epub", "These are plain text notes, not a book.\n");
    // A bare 22-byte ZIP end-of-central-directory record with no entries, an archive that opens
    // but holds nothing.
    fftest::writeFile(dir / "empty.epub", std::string("PK\x05\x06", 4) + std::string(18, '\0'));

    // Stored members so that one flipped byte is damage found by the checksum.
    auto stored = [](EpubBuilder b) {
        // Stored members keep their bytes verbatim in the file, so they can be found by search and
        // damaged without breaking compression.
        std::vector<fftest::ZipEntry> entries = b.entries();
        for (auto& e : entries) e.compress = false;
        return entries;
    };
    auto damageMember = [&](const std::string& file, const std::vector<fftest::ZipEntry>& entries,
                            const std::string& member) {
        fftest::writeZipEntries(dir / file, entries);
        std::string bytes = fftest::readFile(dir / file);
        // The first occurrence of the name is in the member's local header, which comes before its
        // data, so the data found after it belongs to that member.
        for (const auto& e : entries)
            if (e.name == member) {
                // The data right after the member's local header (its name comes first).
                const auto at = bytes.find(e.data, bytes.find(e.name));
                ASSERT_NE(at, std::string::npos);
                // Flipping one middle byte keeps the size and headers intact, so only the CRC
                // check can notice the damage.
                bytes[at + e.data.size() / 2] ^= 0x5A;
            }
        fftest::writeFile(dir / file, bytes);
    };
    damageMember("image.epub", stored(comic(2)), "OEBPS/Images/ozm-0002.jpg");
    damageMember("page.epub", stored(comic(2)), "OEBPS/Text/ozm-0001.xhtml");
    damageMember("opf.epub", stored(comic(2)), "OEBPS/content.opf");

    struct Case {
        std::string file;
        std::vector<std::string> codes;
        std::vector<std::string> locations;
    };
    // missing.epub is never written. Damaged images and pages give ZIP_CRC then a read error at
    // the member, while a damaged package gives ZIP_CRC then BAD_EPUB at the book's file name,
    // since nothing can be scanned without it.
    const Case cases[] = {
        {"notes.epub", {"BAD_EPUB"}, {"notes.epub"}},
        {"missing.epub", {"BAD_EPUB"}, {"missing.epub"}},
        {"empty.epub", {"EMPTY_EPUB"}, {"empty.epub"}},
        {"image.epub", {"ZIP_CRC", "IMAGE_READ"}, {"OEBPS/Images/ozm-0002.jpg", "OEBPS/Images/ozm-0002.jpg"}},
        {"page.epub", {"ZIP_CRC", "PAGE_READ"}, {"OEBPS/Text/ozm-0001.xhtml", "OEBPS/Text/ozm-0001.xhtml"}},
        {"opf.epub", {"ZIP_CRC", "BAD_EPUB"}, {"OEBPS/content.opf", "opf.epub"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // scan_source is the general entry; for these .epub files it gives the same issues that
        // scan_epub gives below.
        const PreflightReport r = scan_source(dir / c.file, "", "");
        EXPECT_EQ(codes(r), c.codes) << r.formatted();
        std::vector<std::string> where;
        for (const auto& i : r.issues) where.push_back(i.location);
        EXPECT_EQ(where, c.locations);
    }
    const PreflightReport notes = scan_epub(dir / "notes.epub", "", "");
    EXPECT_EQ(notes.issues[0].message.rfind("The EPUB cannot be opened: ", 0), 0u);
    const PreflightReport image = scan_epub(dir / "image.epub", "", "");
    EXPECT_EQ(image.issues[0].message, "The EPUB contains damaged data.");
    EXPECT_EQ(image.issues[1].message.rfind("A referenced image cannot be read: ", 0), 0u);
    // The damaged image does not stop the scan: both pages are still read.
    EXPECT_EQ(image.pages_checked, 2);
}

TEST(ScanEpub, HostileBooksEndWithIssues) {
    TestDir dir;
    // Entity declarations in the package document are never expanded: nested entities
    // that would grow past the XML parser's expansion limit make the document invalid.
    std::string laughs = "<!DOCTYPE package [<!ENTITY a \"aaaaaaaaaaaaaaaa\">";
    // Eleven levels of tenfold entities over a 16-character base: e11 would be 1.6 x 10^12
    // characters.
    for (int i = 1; i < 12; ++i) {
        laughs += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += i == 1 ? "&a;" : "&e" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>\n";
    EpubBuilder bomb = comic(1);
    std::string opf = bomb.opfXml();
    // The DOCTYPE goes right before the package element and the reference goes inside the
    // metadata, so the package document holds both.
    opf.insert(opf.find("<package"), laughs);
    opf.insert(opf.find("</metadata>"), "<dc:description>&e11;</dc:description>");
    bomb.rawOpf(opf);
    bomb.write(dir / "laughs.epub");
    const PreflightReport r1 = scan_epub(dir / "laughs.epub", "", "");
    EXPECT_EQ(codes(r1), std::vector<std::string>{"BAD_OPF"}) << r1.formatted();
    // The package fails to parse, so no page is read.
    EXPECT_EQ(r1.pages_checked, 0);

    // A package document nested deeper than the XML parser's depth limit.
    std::string deep = comic(1).opfXml();
    std::string nest;
    // 200,000 nested elements inside the metadata.
    for (int i = 0; i < 200000; ++i) nest += "<x>";
    for (int i = 0; i < 200000; ++i) nest += "</x>";
    deep.insert(deep.find("</metadata>"), nest);
    comic(1).rawOpf(deep).write(dir / "deep.epub");
    const PreflightReport r2 = scan_epub(dir / "deep.epub", "", "");
    EXPECT_EQ(codes(r2), std::vector<std::string>{"BAD_OPF"}) << r2.formatted();
    EXPECT_EQ(r2.images_checked, 0);

    // An image member that claims 4 GiB over a few bytes is damage.
    comic(2).write(dir / "claims.epub");
    // Only the recorded size in the archive is patched; the member still holds the few bytes of
    // the real image.
    fftest::patchRecordedSize(dir / "claims.epub", "OEBPS/Images/ozm-0002.jpg", 0xFFFFFFF0u);
    const PreflightReport r3 = scan_epub(dir / "claims.epub", "", "");
    EXPECT_EQ(codes(r3), (std::vector<std::string>{"ZIP_CRC", "IMAGE_READ"})) << r3.formatted();
    EXPECT_EQ(r3.issues[1].location, "OEBPS/Images/ozm-0002.jpg");
    EXPECT_EQ(r3.issues[1].message,
              "A referenced image cannot be read: the member holds less data than its recorded size");

    // A package document that claims 10 bytes over 16 MiB: the scan stops with BAD_EPUB.
    EpubBuilder big = comic(1);
    std::string padded = big.opfXml();
    // A comment of 16 << 20 = 16,777,216 spaces makes the package larger than 16 MiB.
    padded.insert(padded.find("</metadata>"), "<!--" + std::string(16 << 20, ' ') + "-->");
    big.rawOpf(padded).write(dir / "padded.epub");
    // The recorded size of 10 bytes no longer matches the data, which ends in ZIP_CRC and then
    // BAD_EPUB.
    fftest::patchRecordedSize(dir / "padded.epub", "OEBPS/content.opf", 10);
    const PreflightReport r4 = scan_epub(dir / "padded.epub", "", "");
    EXPECT_EQ(codes(r4), (std::vector<std::string>{"ZIP_CRC", "BAD_EPUB"})) << r4.formatted();

    // Thousands of empty image members in the manifest.
    EpubBuilder empties = comic(1);
    // Each empty image is listed in the manifest but holds no bytes.
    for (int i = 0; i < 5000; ++i) empties.resource("Images/e" + std::to_string(i) + ".png", "", "image/png");
    empties.write(dir / "empties.epub");
    const PreflightReport r5 = scan_epub(dir / "empties.epub", "", "");
    // Exactly one error per empty image and no other error; the empty ones are not counted as
    // checked, leaving only the comic's page image.
    EXPECT_EQ(r5.errors().size(), 5000u);
    EXPECT_EQ(r5.issues.front().code, "EMPTY_IMAGE");
    EXPECT_EQ(r5.images_checked, 1);
}

}  // namespace
}  // namespace preflight
