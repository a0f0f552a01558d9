/*
 * Unit tests for the EPUB helper checks, each called directly with a small input and a fresh
 * PreflightReport: href resolution, letter-case name lookup, encryption metadata, page-reference
 * extraction from well-formed and broken pages, and finding the package document. Each test
 * compares the codes, severities, locations and message prefixes of the issues added, or the
 * values returned. Books for the package-document test are built with EpubBuilder, written to a
 * temporary folder and opened with ZipReader, so the check runs on a real archive.
 */
#include "preflight/epub_checks.h"

#include <gtest/gtest.h>

#include "support/epub_builder.h"
#include "support/test_env.h"

namespace preflight {
namespace {

// Gathers issue codes in report order, so tests can compare whole sequences and catch both missing
// and extra issues.
std::vector<std::string> codes(const PreflightReport& r) {
    std::vector<std::string> out;
    for (const auto& i : r.issues) out.push_back(i.code);
    return out;
}

// The base is the referring member, and only its folder is used: "OEBPS/content.opf" +
// "Images\\p1.jpg" gives "OEBPS/Images/p1.jpg". Fragments and queries are dropped, percent escapes
// are decoded and then act as ordinary characters (a decoded "%2F" splits folders), and
// backslashes count as slashes. A leading slash or a full URL keeps only the path from the
// container root. Dot segments and doubled slashes collapse, but ".." that climbs above the root
// is kept: "OEBPS/p.xhtml" + "../../../a.jpg" uses one ".." on OEBPS and leaves "../../a.jpg".
TEST(ResolveHref, FollowsUrlAndPathRules) {
    struct Case {
        std::string base, href, expected;
    };
    const Case cases[] = {
        {"OEBPS/Text/p.xhtml", "../Images/a.jpg", "OEBPS/Images/a.jpg"},
        {"OEBPS/Text/p.xhtml", "images/a%20b.png#x", "OEBPS/Text/images/a b.png"},
        {"OEBPS/Text/p.xhtml", "a.png?v=2#top", "OEBPS/Text/a.png"},
        {"OEBPS/content.opf", "Images\\p1.jpg", "OEBPS/Images/p1.jpg"},
        {"OEBPS/content.opf", "Images%5Cp1.jpg", "OEBPS/Images/p1.jpg"},
        {"OEBPS/Text/p.xhtml", "/Images/a.jpg", "Images/a.jpg"},
        {"OEBPS/Text/p.xhtml", "http://example.com/img/a.png", "img/a.png"},
        {"OEBPS/p.xhtml", "./x/./y//z.png", "OEBPS/x/y/z.png"},
        {"OEBPS/a/b/p.xhtml", "../../c.png", "OEBPS/c.png"},
        {"content.opf", "x.png", "x.png"},
        {"p.xhtml", "../a.jpg", "../a.jpg"},
        {"OEBPS/p.xhtml", "../../../a.jpg", "../../a.jpg"},
        {"OEBPS/p.xhtml", "%E6%BC%AB%E7%94%BB.png", "OEBPS/\u6f2b\u753b.png"},
        {"OEBPS/p.xhtml", "%FF.png", "OEBPS/\ufffd.png"},
        {"OEBPS/p.xhtml", "a%2", "OEBPS/a%2"},
        {"OEBPS/p.xhtml", "a%2Fb.png", "OEBPS/a/b.png"},
        {"OEBPS/p.xhtml", "  spaced.png", "OEBPS/spaced.png"},
    };
    // Streaming base and href into the failure message shows which case failed, since the table
    // shares one assertion.
    for (const auto& c : cases)
        EXPECT_EQ(_resolve_href(c.base, c.href), c.expected) << c.base << " + " << c.href;
}

// names holds the real member names and lower maps each lower-cased name to its real spelling, the
// two lookups _actual_name uses.
TEST(ActualName, AllowsALetterCaseDifferenceWithAWarning) {
    const std::set<std::string> names = {"OEBPS/Images/p1.jpg", "mimetype"};
    const std::map<std::string, std::string> lower = {{"oebps/images/p1.jpg", "OEBPS/Images/p1.jpg"},
                                                      {"mimetype", "mimetype"}};
    PreflightReport r;
    // An exact match returns the name and adds nothing.
    EXPECT_EQ(_actual_name("OEBPS/Images/p1.jpg", names, lower, r), "OEBPS/Images/p1.jpg");
    EXPECT_TRUE(r.issues.empty());
    // A name that matches only when letter case is ignored still resolves to the real member, and
    // adds the one warning checked below.
    EXPECT_EQ(_actual_name("OEBPS/Images/p1.JPG", names, lower, r), "OEBPS/Images/p1.jpg");
    // An unknown name gives an empty string and adds no issue, so the report ends with exactly one
    // code.
    EXPECT_EQ(_actual_name("OEBPS/Images/p2.jpg", names, lower, r), "");
    ASSERT_EQ(codes(r), std::vector<std::string>{"CASE_MISMATCH"});
    EXPECT_EQ(r.issues[0].severity, "warning");
    EXPECT_EQ(r.issues[0].location, "OEBPS/Images/p1.JPG");
    EXPECT_EQ(r.issues[0].message,
              "A resource reference differs in letter case and may fail on some readers.");
}

TEST(CheckEncryption, AllowsOnlyTheTwoFontObfuscations) {
    using fftest::EpubBuilder;
    const std::string idpf(IDPF_FONT_OBFUSCATION), adobe(ADOBE_FONT_OBFUSCATION);
    const std::string aes = "http://www.w3.org/2001/04/xmlenc#aes128-cbc";
    struct Case {
        std::string name, xml, code;
    };
    // Only the IDPF and Adobe font algorithms pass, in any mix and with repeats. Any other
    // algorithm, even beside font entries, a file with no method, or a method without an Algorithm
    // attribute counts as encryption. The root element's name and the element prefix do not
    // matter, but the identifier is compared with its letter case. Text that is not well-formed
    // XML, including an empty file, is invalid metadata.
    const Case cases[] = {
        {"idpf", EpubBuilder::encryptionXml({idpf}), "OBFUSCATED_FONTS"},
        {"adobe", EpubBuilder::encryptionXml({adobe}), "OBFUSCATED_FONTS"},
        {"both", EpubBuilder::encryptionXml({idpf, adobe, idpf}), "OBFUSCATED_FONTS"},
        {"content cipher", EpubBuilder::encryptionXml({aes}), "ENCRYPTED_EPUB"},
        {"fonts and a cipher", EpubBuilder::encryptionXml({idpf, aes}), "ENCRYPTED_EPUB"},
        {"no method", EpubBuilder::encryptionXml({}), "ENCRYPTED_EPUB"},
        {"method without algorithm", "<encryption><EncryptionMethod/></encryption>", "ENCRYPTED_EPUB"},
        {"no prefix", "<encryption><EncryptionMethod Algorithm=\"" + idpf + "\"/></encryption>",
         "OBFUSCATED_FONTS"},
        {"identifier case matters",
         "<e><EncryptionMethod Algorithm=\"HTTP://www.idpf.org/2008/embedding\"/></e>", "ENCRYPTED_EPUB"},
        {"not xml", "<encryption><EncryptionMethod></encryption>", "BAD_ENCRYPTION_XML"},
        {"empty", "", "BAD_ENCRYPTION_XML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreflightReport r;
        _check_encryption(c.xml, r);
        ASSERT_EQ(codes(r), std::vector<std::string>{c.code});
        EXPECT_EQ(r.issues[0].location, "META-INF/encryption.xml");
        EXPECT_EQ(r.issues[0].severity, c.code == "OBFUSCATED_FONTS" ? "info" : "error");
    }
    // rfind(prefix, 0) == 0 is a starts-with test, since the parser's own error text follows the
    // fixed prefix.
    PreflightReport r;
    _check_encryption("<a>", r);
    EXPECT_EQ(r.issues[0].message.rfind("Encryption metadata is invalid: ", 0), 0u);
}

// Well-formed pages: references come out in document order from img, SVG image, object, embed and
// video (both poster and src), while links such as a href are left out. data: URIs, empty values
// and images without a source give nothing.
TEST(PageReferences, ReadsXmlPagesInDocumentOrder) {
    struct Case {
        std::string name, body, head;
        std::vector<std::string> refs;
        bool visible;
    };
    // Visible text is any character other than white space, and no-break space (&#160;) and
    // ideographic space (&#x3000;) count as white space. CDATA sections and character references
    // count as text.
    const Case cases[] = {
        {"kinds of reference",
         "<img src=\"a.jpg\"/><svg xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
         "<image xlink:href=\"b.png\"/></svg><object data=\"c.svg\"/><embed src=\"d.gif\"/>"
         "<video poster=\"e.jpg\" src=\"f.mp4\"/><a href=\"g.xhtml\">x</a>",
         "",
         {"a.jpg", "b.png", "c.svg", "d.gif", "e.jpg", "f.mp4"},
         true},
        {"data and empty values left out",
         "<img src=\"data:image/png;base64,AAAA\"/><img src=\"\"/><img alt=\"x\"/>",
         "",
         {},
         false},
        {"upper-case names", "<IMG SRC=\"A.PNG\"/>", "", {"A.PNG"}, false},
        {"empty body", "", "", {}, false},
        {"title counts as text", "", "", {}, false},
        {"white space only", "<p> \n\t&#160;&#x3000;</p>", "", {}, false},
        {"text", "<p>Chapter 1</p>", "", {}, true},
        {"cdata text", "<p><![CDATA[hello]]></p>", "", {}, true},
        {"character reference", "<p>&#65;&amp;</p>", "", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only this case passes a title, and the check below ORs it in, so a title alone is shown
        // to make the page visible.
        const std::string title = c.name == "title counts as text" ? "Title" : "";
        PreflightReport r;
        const PageReferences refs =
            _page_references(fftest::EpubBuilder::xhtml(title, c.body, c.head), "p.xhtml", r);
        EXPECT_EQ(refs.references, c.refs);
        EXPECT_EQ(refs.visible_text, c.visible || !title.empty());
        EXPECT_TRUE(r.issues.empty());
    }
}

// Pages that fail XML parsing fall back to a lenient tag scan; every case must still give exactly
// one MALFORMED_PAGE at the page's own location.
TEST(PageReferences, ReadsBrokenPagesLeniently) {
    struct Case {
        std::string name, page;
        std::vector<std::string> refs;
        bool visible;
    };
    // The lenient scan takes one reference per tag, the last matching attribute in it ("data"
    // after "src", while "data-x" is not mistaken for "data"), and stops at the tag's '>', so the
    // src on the following p is not read. Empty values are skipped and bare text between tags
    // counts as visible.
    const Case cases[] = {
        {"unclosed tags", "<html><body><img src='a.png'><p>still text", {"a.png"}, true},
        {"inline data image", "<html><body><img src=\"data:image/png;base64,iVBOR\"><br></body>", {}, false},
        {"last matching attribute wins",
         "<body><img src=\"a.png\" data-x=\"1\" data=\"b.png\"><br>",
         {"b.png"},
         false},
        {"one per tag, any case",
         "<BODY><IMG SRC=\"A.PNG\"><Image xlink:href=\"b.jpg\"><br></body>",
         {"A.PNG", "b.jpg"},
         false},
        {"attribute after the tag's end is not used", "<img alt=x><p src=\"no.png\"><br>", {}, false},
        {"empty value is passed over", "<img src=\"\" href=\"\"><br>", {}, false},
        {"text outside tags", "<p>a</p><br", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreflightReport r;
        const PageReferences refs = _page_references(c.page, "OEBPS/p.xhtml", r);
        EXPECT_EQ(refs.references, c.refs);
        EXPECT_EQ(refs.visible_text, c.visible);
        ASSERT_EQ(codes(r), std::vector<std::string>{"MALFORMED_PAGE"});
        EXPECT_EQ(r.issues[0].location, "OEBPS/p.xhtml");
        EXPECT_EQ(r.issues[0].message.rfind("A reading-order document is not valid XML: ", 0), 0u);
    }
}

// These pages must finish quickly rather than give any particular issue list.
TEST(PageReferences, HostilePagesFinish) {
    // A long run of unclosed tags once made the lenient search quadratic.
    std::string unclosed;
    // 200,000 repeats of 16 characters, about 3.2 MB of tags that never close.
    for (int i = 0; i < 200000; ++i) unclosed += "<img <image data";
    PreflightReport r;
    EXPECT_TRUE(_page_references(unclosed, "p.xhtml", r).references.empty());

    // Deep nesting: no recursion over the tree.
    std::string deep = "<html><body>";
    // 300,000 nested divs around one image, which is still found.
    for (int i = 0; i < 300000; ++i) deep += "<div>";
    deep += "<img src=\"deep.png\"/>";
    for (int i = 0; i < 300000; ++i) deep += "</div>";
    deep += "</body></html>";
    PreflightReport r2;
    EXPECT_EQ(_page_references(deep, "p.xhtml", r2).references, std::vector<std::string>{"deep.png"});

    // Entity declarations are never expanded.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE html [<!ENTITY a \"aaaaaaaaaa\">";
    // Eleven levels of entities, each ten copies of the one below, over a 10-character base: e11
    // would expand to 10^12 characters.
    for (int i = 1; i < 12; ++i) {
        laughs += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += i == 1 ? "&a;" : "&e" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><html><body><p>&e11;</p><img src=\"x.png\"/></body></html>";
    PreflightReport r3;
    const PageReferences refs = _page_references(laughs, "p.xhtml", r3);
    // The image after the entity reference is still found and the page still counts as visible,
    // without the entity being expanded.
    EXPECT_EQ(refs.references, std::vector<std::string>{"x.png"});
    EXPECT_TRUE(refs.visible_text);
}

// _find_opf_name returns the package document's member name, or an empty string when none can be
// chosen, and reports why.
TEST(FindOpfName, FollowsTheContainerOrRecoversAUniquePackage) {
    fftest::TestDir dir;
    struct Case {
        std::string name;
        fftest::EpubBuilder book;
        std::string opf;
        std::vector<std::string> codes;
        std::string lastLocation;
    };
    // Each case starts from a default book, a sound comic whose package is OEBPS/content.opf.
    auto book = [] { return fftest::EpubBuilder(); };
    // A prefixed rootfile without full-path gives MISSING_OPF with no location, not NO_ROOTFILE,
    // so prefixed elements are recognised. Without a container, a single .opf member is used
    // whatever the extension's letter case, while two leave the choice open and the last issue is
    // located at the book's file name.
    const Case cases[] = {
        {"sound", book(), "OEBPS/content.opf", {}, ""},
        {"container not xml",
         book().container("<container><rootfiles>"),
         "",
         {"BAD_CONTAINER"},
         "META-INF/container.xml"},
        {"no rootfile",
         book().container("<container><rootfiles/></container>"),
         "",
         {"NO_ROOTFILE"},
         "META-INF/container.xml"},
        {"rootfile without full-path",
         book().container("<c:container xmlns:c=\"x\"><c:rootfile/></c:container>"),
         "",
         {"MISSING_OPF"},
         ""},
        {"named package missing",
         book().container(fftest::EpubBuilder::containerXml("OEBPS/other.opf")),
         "",
         {"MISSING_OPF"},
         "OEBPS/other.opf"},
        {"no container, one package",
         book().container(std::nullopt).opfPath("book/Package.OPF"),
         "book/Package.OPF",
         {"MISSING_CONTAINER"},
         "META-INF/container.xml"},
        {"no container, two packages",
         book().container(std::nullopt).member("old/content.opf", "<package/>"),
         "",
         {"MISSING_CONTAINER", "MISSING_OPF"},
         "book.epub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "book.epub";
        c.book.write(path);
        ZipReader zip(path);
        // Folder entries are left out, so names holds only files, as the scan builds it.
        std::set<std::string> names;
        for (const auto& e : zip.entries())
            if (!e.folder) names.insert(e.name);
        // The report is made with the book's path; the "book.epub" location of the last case comes
        // from it.
        PreflightReport r(path.string());
        EXPECT_EQ(_find_opf_name(zip, names, r), c.opf);
        EXPECT_EQ(codes(r), c.codes);
        // Only the last issue's location is compared, since the cases with two issues differ only
        // in where the second one points.
        if (!r.issues.empty()) {
            EXPECT_EQ(r.issues.back().location, c.lastLocation);
        }
    }
}

}  // namespace
}  // namespace preflight
