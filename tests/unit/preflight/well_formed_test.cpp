/*
 * Checks that the preflight scan refuses XML that is not well formed, wherever an EPUB holds it
 * and in SVG images. Each Breakage rewrites a sound document. Each Kind builds a one-page comic
 * EPUB with that document in its own place. Every document kind is scanned once sound and once per
 * breakage, and the issue code, location and message shape are compared. The last two tests call
 * util::isWellFormedXml directly: once for what XML permits and refuses, and once for bounded
 * entity expansion.
 */
#include <functional>

#include <gtest/gtest.h>

#include "preflight/epub_checks.h"
#include "preflight/image_checks.h"
#include "preflight/scan_util.h"
#include "preflight/scans.h"
#include "support/epub_builder.h"
#include "support/test_env.h"
#include "test_images.h"

namespace preflight {
namespace {

using fftest::EpubBuilder;

// The ways a document can look like XML to a lenient reader and still not be XML.
struct Breakage {
    std::string name;
    // Receives the whole sound document and returns the broken text. The same functions serve EPUB
    // members and the SVG test.
    std::function<std::string(const std::string&)> apply;
};

// Puts `fragment` just before the document's last end tag, inside its root element.
std::string insideRoot(const std::string& xml, const std::string& fragment) {
    // The last "</" is the root's end tag, so for "<a><b/></a>" the fragment lands before "</a>".
    // A document must contain "</", since substr of npos throws std::out_of_range.
    const auto at = xml.rfind("</");
    return xml.substr(0, at) + fragment + xml.substr(at);
}

// Built once, on first use, and shared by the EPUB and SVG tests, so every breakage is judged in
// both.
const std::vector<Breakage>& breakages() {
    static const std::vector<Breakage> all = {
        {"bare ampersand", [](const std::string& x) { return insideRoot(x, "<note>fish & chips</note>"); }},
        {"undeclared entity", [](const std::string& x) { return insideRoot(x, "<note>&nbsp;</note>"); }},
        {"duplicate attribute", [](const std::string& x) { return insideRoot(x, "<note a=\"1\" a=\"2\"/>"); }},
        {"second root element", [](const std::string& x) { return x + "<second/>"; }},
        {"unclosed element", [](const std::string& x) { return insideRoot(x, "<note>"); }},
    };
    return all;
}

// One kind of document in an EPUB: where it goes, and the issue its breakage gives.
struct Kind {
    std::string name;
    // code is the issue code the scan must raise, location the member path it must name, and
    // messageStart the fixed prefix before the parser's text.
    std::string code, location, messageStart;
    // Writes the kind's document into the book: unchanged when the Breakage is null, broken by it
    // otherwise.
    std::function<void(EpubBuilder&, const Breakage*)> place;
};

// Encoded once, as a static, so every book in the test reuses the same 60x80 JPEG.
const std::string& pageJpeg() {
    static const std::string data = pftest::jpeg(pftest::page(60, 80));
    return data;
}

// Each call starts a fresh one-page comic, so one kind's changes never reach the next book.
EpubBuilder comic() { return fftest::comicEpub({pageJpeg()}, 60, 80); }

std::string soundEncryption() { return EpubBuilder::encryptionXml({std::string(IDPF_FONT_OBFUSCATION)}); }

std::string soundPage() { return EpubBuilder::xhtml("Page", "<p>Text</p>"); }

TEST(WellFormedXml, EveryDocumentKindRefusesBrokenXml) {
    fftest::TestDir dir;
    // Passes the document through unchanged for nullptr, which gives the sound baseline.
    auto keep = [](const Breakage* b, const std::string& xml) { return b ? b->apply(xml) : xml; };
    const std::vector<Kind> kinds = {
        {"container", "BAD_CONTAINER", "META-INF/container.xml", "container.xml is invalid: ",
         [&](EpubBuilder& book, const Breakage* b) {
             book.container(keep(b, EpubBuilder::containerXml("OEBPS/content.opf")));
         }},
        {"encryption", "BAD_ENCRYPTION_XML", "META-INF/encryption.xml", "Encryption metadata is invalid: ",
         [&](EpubBuilder& book, const Breakage* b) { book.encryption(keep(b, soundEncryption())); }},
        {"package", "BAD_OPF", "OEBPS/content.opf", "The EPUB package document is invalid: ",
         [&](EpubBuilder& book, const Breakage* b) { book.rawOpf(keep(b, book.opfXml())); }},
        {"reading-order page", "MALFORMED_PAGE", "OEBPS/Text/extra.xhtml",
         "A reading-order document is not valid XML: ",
         [&](EpubBuilder& book, const Breakage* b) { book.page("Text/extra.xhtml", keep(b, soundPage())); }},
    };
    // For each kind, a sound book must raise none of its code, and every breakage must raise it.
    for (const Kind& kind : kinds) {
        {
            SCOPED_TRACE(kind.name + ", sound");
            EpubBuilder book = comic();
            kind.place(book, nullptr);
            book.write(dir / "sound.epub");
            const PreflightReport r = scan_epub(dir / "sound.epub", "", "");
            // Only the kind's own code is forbidden here. Other issues a sound book may have do
            // not fail the test.
            for (const auto& issue : r.issues) EXPECT_NE(issue.code, kind.code) << r.formatted();
        }
        for (const Breakage& breakage : breakages()) {
            SCOPED_TRACE(kind.name + ", " + breakage.name);
            EpubBuilder book = comic();
            kind.place(book, &breakage);
            // Each round overwrites the same file name, so no earlier broken book is scanned by
            // mistake.
            book.write(dir / "broken.epub");
            const PreflightReport r = scan_epub(dir / "broken.epub", "", "");
            auto found = std::find_if(r.issues.begin(), r.issues.end(),
                                      [&](const PreflightIssue& i) { return i.code == kind.code; });
            // ASSERT stops this case here, because the checks below dereference found.
            ASSERT_NE(found, r.issues.end()) << r.formatted();
            EXPECT_EQ(found->location, kind.location);
            // rfind with position 0 only matches at the start, so comparing with 0 is a prefix
            // test.
            EXPECT_EQ(found->message.rfind(kind.messageStart, 0), 0u) << found->message;
            // The parser's own text follows the colon as it is, with its position.
            EXPECT_NE(found->message.find(", column "), std::string::npos) << found->message;
            // The parser's message is kept as written, with no trailing period added.
            EXPECT_NE(found->message.back(), '.') << found->message;
        }
    }
}

TEST(WellFormedXml, SvgImagesAreJudgedTheSameWay) {
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"5\" height=\"5\"/></svg>";
    PreflightReport sound;
    // Fills the report passed in. A sound SVG must leave it without issues.
    _check_image_bytes(svg, "p.svg", sound);
    EXPECT_TRUE(sound.issues.empty()) << sound.formatted();
    for (const Breakage& breakage : breakages()) {
        SCOPED_TRACE(breakage.name);
        PreflightReport r;
        _check_image_bytes(breakage.apply(svg), "p.svg", r);
        ASSERT_EQ(r.issues.size(), 1u) << r.formatted();
        EXPECT_EQ(r.issues[0].code, "CORRUPT_IMAGE");
        EXPECT_EQ(r.issues[0].message.rfind("An SVG image is invalid: ", 0), 0u);
        // A refused SVG is not counted as a checked image.
        EXPECT_EQ(r.images_checked, 0);
    }
}

TEST(WellFormedXml, AcceptsWhatXmlAllowsAndReadsNothingOutside) {
    struct Case {
        std::string name, xml;
        bool wellFormed;
    };
    // wellFormed is the expected result of isWellFormedXml for each text.
    const Case cases[] = {
        {"predefined and character references", "<a>&amp;&lt;&#65;&#x42;</a>", true},
        {"internal entity", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", true},
        // Without the external DTD read, an entity it may declare is not a well-formedness
        // error; without any DTD it is.
        {"entity of an external DTD",
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
         "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\"><html>&nbsp;</html>",
         true},
        {"entity with an HTML5 doctype", "<!DOCTYPE html><html>&nbsp;</html>", false},
        // An external entity is declared but never fetched.
        {"external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>", true},
        {"empty", "", false},
        {"text only", "hello", false},
        {"mismatched tags", "<a><b></a></b>", false},
        {"byte that is not UTF-8", "<a>\xff</a>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(util::isWellFormedXml(c.xml, error), c.wellFormed) << error;
        if (!c.wellFormed) {
            // Every refusal must also explain itself through the error string.
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(WellFormedXml, EntityExpansionIsBounded) {
    // Nested entities that would expand to 10^11 characters: refused, promptly.
    std::string laughs = "<!DOCTYPE a [<!ENTITY e0 \"aaaaaaaaaa\">";
    // Each e_i holds ten references to e_{i-1}, and e0 is 10 characters, so e_i expands to
    // 10^(i+1) characters: e10 gives 10^11.
    for (int i = 1; i <= 10; ++i) {
        laughs += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&e" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    // Only the single reference to e10 in the body triggers the expansion.
    laughs += "]><a>&e10;</a>";
    std::string error;
    EXPECT_FALSE(util::isWellFormedXml(laughs, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace preflight
