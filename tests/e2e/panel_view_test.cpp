// Found panels through the real command line, on labelled pages from ff-fixtures panels:
// the receipt's boxes against the drawn panels, Kindle panel view regions against the
// receipt (EPUB and AZW3), and panel pages in every output format.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <regex>

#include "imaging/codec.h"
#include "platform/text.h"
#include "support/kf8_reader.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

platform::CompletedProcess c2e(const fftest::TestDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), FF_C2E);
    return fftest::run(args, dir.path());
}

using Box = std::array<int, 4>;

struct TruthPage {
    std::string file;
    std::vector<Box> panels;
    std::vector<std::size_t> leftToRight, rightToLeft;
};

// One page of every kind (the spread twice as wide), and a page of a single framed panel.
std::vector<TruthPage> makeBook(const fs::path& folder) {
    const auto r = fftest::run({FF_FIXTURES, "panels", folder.string(), "7", "40", "700"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<TruthPage> pages;
    for (const json& p : json::parse(fftest::readFile(folder / "panels.json"))) {
        TruthPage t{p["file"], {}, p["leftToRight"], p["rightToLeft"]};
        for (const json& b : p["panels"]) t.panels.push_back(b.get<Box>());
        pages.push_back(std::move(t));
    }
    fs::remove(folder / "panels.json");
    imaging::Image splash(700, 1000, imaging::Mode::L, 250);
    for (int y = 50; y < 950; ++y)
        for (int x = 50; x < 650; ++x)
            splash.at(x, y)[0] = static_cast<std::uint8_t>(x < 54 || x >= 646 || y < 54 || y >= 946 ? 10 : 150 + (x / 7 + y / 9) % 60);
    fftest::writeFile(folder / "page008.png", imaging::encodePng(splash, {.optimize = false}));
    pages.push_back({"page008.png", {{50, 50, 650, 950}}, {0}, {0}});
    return pages;
}

double iou(const Box& a, const Box& b) {
    const double w = std::min(a[2], b[2]) - std::max(a[0], b[0]), h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
    if (w <= 0 || h <= 0) return 0;
    return w * h / (double(a[2] - a[0]) * (a[3] - a[1]) + double(b[2] - b[0]) * (b[3] - b[1]) - w * h);
}

// The receipt's pages, each with its outputs (page first, then its panel pages).
const json& jobPages(const json& receipt) { return receipt["jobs"][0]["pages"]; }

// The detected-panel regions in a text, as "PV-n=ordinal", in writing order.
std::vector<std::string> regions(const std::string& text) {
    std::vector<std::string> out;
    std::regex re(R"re(\{"targetId":"(PV-[A-Z0-9]+)-P", "ordinal":(\d+)\})re");
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        out.push_back((*it)[1].str() + "=" + (*it)[2].str());
    return out;
}

// The regions a page should carry: one per panel when it has two or more, else the fixed
// halves of -2 when the page is taller than the screen once magnified to its width.
std::vector<std::string> expectedRegions(const json& output) {
    std::vector<std::string> out;
    const std::size_t k = output["panels"].size();
    if (k >= 2) {
        for (std::size_t i = 1; i <= k; ++i) out.push_back("PV-" + std::to_string(i) + "=" + std::to_string(i));
    } else {
        out = {"PV-T=1", "PV-B=2"};
    }
    return out;
}

// The spine's page documents of an EPUB, in order.
std::vector<std::string> spineDocuments(const fs::path& epub) {
    pugi::xml_document opf;
    EXPECT_TRUE(opf.load_string(fftest::zipRead(epub, "OEBPS/content.opf").c_str()));
    std::map<std::string, std::string> href;
    for (auto item : opf.document_element().child("manifest").children("item"))
        href[item.attribute("id").value()] = item.attribute("href").value();
    std::vector<std::string> docs;
    for (auto ref : opf.document_element().child("spine").children("itemref"))
        docs.push_back(fftest::zipRead(epub, "OEBPS/" + href[ref.attribute("idref").value()]));
    return docs;
}

}  // namespace

// The receipt lists each page's panels in reading order, in both directions: their source
// boxes on the drawn panels, their boxes within the saved page; and it follows its schema.
TEST(PanelsEndToEnd, TheReceiptListsTheDrawnPanelsInReadingOrder) {
    fftest::TestDir dir;
    const auto truth = makeBook(dir / "Book");
    for (bool manga : {false, true}) {
        SCOPED_TRACE(manga ? "right to left" : "left to right");
        const fs::path receipt = dir / (manga ? "rtl.json" : "ltr.json");
        std::vector<std::string> args{"-p", "KoC", "-f", "CBZ", "--detect-panels", "--receipt", receipt.string(),
                                      "-o", (dir / (manga ? "rtl" : "ltr")).string()};
        if (manga) args.push_back("-m");
        args.push_back((dir / "Book").string());
        const auto r = c2e(dir, args);
        ASSERT_EQ(r.status, 0) << r.out;
        const auto check = fftest::run({"python3", "-c",
                                        "import json, sys, jsonschema\n"
                                        "jsonschema.Draft7Validator(json.load(open(sys.argv[1]))).validate("
                                        "json.load(open(sys.argv[2])))\n",
                                        (fs::path(FF_SOURCE_DIR) / "docs" / "receipt.schema.json").string(),
                                        receipt.string()});
        EXPECT_EQ(check.status, 0) << check.out;
        const json doc = json::parse(fftest::readFile(receipt));
        EXPECT_EQ(doc["jobs"][0]["options"]["detect_panels"], true);
        const json& pages = jobPages(doc);
        ASSERT_EQ(pages.size(), truth.size());
        for (std::size_t i = 0; i < truth.size(); ++i) {
            SCOPED_TRACE(truth[i].file);
            ASSERT_EQ(pages[i]["source"], truth[i].file);
            ASSERT_EQ(pages[i]["outputs"].size(), 1u);
            const json& out = pages[i]["outputs"][0];
            EXPECT_TRUE(out["panel"].is_null());
            const auto& order = manga ? truth[i].rightToLeft : truth[i].leftToRight;
            ASSERT_EQ(out["panels"].size(), order.size());
            const auto size = out["decisions"]["size"].get<std::array<int, 2>>();
            for (std::size_t k = 0; k < order.size(); ++k) {
                EXPECT_GE(iou(out["panels"][k]["source_box"].get<Box>(), truth[i].panels[order[k]]), 0.9) << k;
                const Box b = out["panels"][k]["box"].get<Box>();
                EXPECT_TRUE(b[0] >= 0 && b[1] >= 0 && b[0] < b[2] && b[1] < b[3] && b[2] <= size[0] && b[3] <= size[1]);
            }
        }
    }
}

// Kindle panel view from the panels: each page of two or more panels gets one region per
// panel with ordinals 1...k as the receipt lists them; a page of one panel keeps the fixed
// regions. The AZW3 book carries the same regions in the same order.
TEST(PanelsEndToEnd, KindleRegionsMatchTheReceiptInEpubAndAzw3) {
    fftest::TestDir dir;
    makeBook(dir / "Book");
    std::vector<std::string> expected;
    std::vector<std::string> epubRegions;
    for (const std::string format : {"EPUB", "AZW3"}) {
        SCOPED_TRACE(format);
        const fs::path receipt = dir / (format + ".json");
        const auto r = c2e(dir, {"-p", "KPW5", "-f", format, "-m", "--detect-panels", "--receipt", receipt.string(),
                                 (dir / "Book").string()});
        ASSERT_EQ(r.status, 0) << r.out;
        const json doc = json::parse(fftest::readFile(receipt));
        EXPECT_EQ(doc["jobs"][0]["options"]["derived"]["panelview"], true);
        std::vector<std::string> fromReceipt;
        std::size_t detected = 0;
        for (const json& page : jobPages(doc))
            for (const json& out : page["outputs"]) {
                const auto e = expectedRegions(out);
                fromReceipt.insert(fromReceipt.end(), e.begin(), e.end());
                detected += out["panels"].size() >= 2;
            }
        EXPECT_GE(detected, 6u) << "pages with found panels";
        if (format == "EPUB") {
            const auto docs = spineDocuments(dir / "Book.epub");
            ASSERT_EQ(docs.size(), jobPages(doc).size());
            for (const std::string& d : docs) {
                const auto rs = regions(d);
                epubRegions.insert(epubRegions.end(), rs.begin(), rs.end());
            }
            EXPECT_EQ(epubRegions, fromReceipt);
            expected = fromReceipt;
        } else {
            const auto book = fftest::kf8::readBook(dir / "Book.azw3");
            EXPECT_TRUE(fftest::kf8::structuralProblems(book).empty());
            EXPECT_EQ(regions(book.text), fromReceipt);
            EXPECT_EQ(fromReceipt, expected) << "the same job gives the same regions";
        }
    }
}

// With panel pages, every page of two or more panels is followed by a page per panel: the
// book holds the pages plus their panels, in every format.
TEST(PanelsEndToEnd, PanelPagesAddAPagePerPanelInEveryFormat) {
    fftest::TestDir dir;
    const auto truth = makeBook(dir / "Book");
    std::size_t expected = 0;
    for (const auto& page : truth) expected += 1 + (page.panels.size() >= 2 ? page.panels.size() : 0);
    struct Case {
        std::string profile, format, book;
    };
    const std::vector<Case> cases = {
        {"KoC", "EPUB", "Book.kepub.epub"}, {"KoC", "EPUB-plain", "Book.epub"}, {"KPW5", "CBZ", "Book.cbz"},
        {"Rmk1", "PDF", "Book.pdf"},        {"KPW5", "AZW3", "Book.azw3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const fs::path out = dir / c.format;
        std::vector<std::string> args{"-p", c.profile, "--panel-pages", "-o", out.string()};
        if (c.format == "EPUB-plain") args.insert(args.end(), {"-f", "EPUB", "--nokepub"});
        else args.insert(args.end(), {"-f", c.format});
        // The small pages' panels are enlarged about threefold, hatching and all: more than
        // the default AZW3 image record holds.
        if (c.format == "AZW3") args.insert(args.end(), {"--azw3-image-limit", "1024"});
        args.push_back((dir / "Book").string());
        const auto r = c2e(dir, args);
        ASSERT_EQ(r.status, 0) << r.out;
        const fs::path book = out / c.book;
        ASSERT_TRUE(fs::exists(book)) << r.out;
        std::size_t pages = 0;
        if (c.format == "CBZ") {
            for (const auto& m : fftest::zipMembers(book))
                pages += platform::endsWith(m, ".jpg") || platform::endsWith(m, ".png");
        } else if (c.format == "PDF") {
            pages = fftest::pdfPageSizes(book).size();
        } else if (c.format == "AZW3") {
            pages = fftest::kf8::rescSpine(fftest::kf8::readBook(book)).size();
        } else {
            pages = spineDocuments(book).size();
        }
        EXPECT_EQ(pages, expected);
    }
}
