// --receipt: the JSON record of what a run did, checked against its published schema and
// against pages whose decisions are known (a split spread, a black page, a cropped page).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "imaging/codec.h"
#include "platform/hash.h"
#include "platform/text.h"
#include "support/kf8_reader.h"
#include "support/pages.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

platform::CompletedProcess c2e(std::vector<std::string> args, const fs::path& cwd = {}) {
    args.insert(args.begin(), FF_C2E);
    return fftest::run(args, cwd);
}

// Validates with the JSON Schema reference implementation (python3-jsonschema).
void expectValid(const fs::path& receipt) {
    const fs::path schema = fs::path(FF_SOURCE_DIR) / "docs" / "receipt.schema.json";
    const auto r = fftest::run(
        {"python3", "-c",
         "import json, sys, jsonschema\n"
         "schema = json.load(open(sys.argv[1]))\n"
         "jsonschema.Draft7Validator.check_schema(schema)\n"
         "jsonschema.Draft7Validator(schema).validate(json.load(open(sys.argv[2])))\n",
         schema.string(), receipt.string()});
    EXPECT_EQ(r.status, 0) << "the receipt does not follow docs/receipt.schema.json:\n" << r.out;
}

// A page with a small page number under the art, a spread, and a page on black.
fs::path knownBook(const fs::path& book) {
    fftest::PageSpec numbered;
    numbered.pageNumber = true;
    numbered.margin = 60;
    fftest::writePage(book / "01.png", numbered);
    fftest::PageSpec spread;
    spread.width = 1200;
    spread.seed = 2;
    fftest::writePage(book / "02.png", spread);
    fftest::PageSpec black;
    black.blackGround = true;
    black.seed = 3;
    fftest::writePage(book / "03.png", black);
    return book;
}

const json& outputsOf(const json& pages, const std::string& source) {
    for (const auto& p : pages)
        if (p["source"] == source) return p["outputs"];
    static const json none = json::array();
    ADD_FAILURE() << "no page " << source << " in the receipt";
    return none;
}

}  // namespace

TEST(Receipt, RecordsTheDecisionsOfKnownPagesAndTheBooksWritten) {
    fftest::TestDir dir;
    const fs::path book = knownBook(dir / "Book");
    const fs::path receipt = dir / "run.json";
    const auto r = c2e({"-p", "KPW5", "-f", "CBZ", "-r", "0", "-c", "2", "--receipt", receipt.string(), book.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    expectValid(receipt);
    const json doc = json::parse(fftest::readFile(receipt));
    EXPECT_EQ(doc["status"], "success");
    EXPECT_EQ(doc["program"]["name"], "ozm-c2e");
    ASSERT_EQ(doc["jobs"].size(), 1u);
    const json& job = doc["jobs"][0];
    EXPECT_EQ(job["status"], "success");
    EXPECT_EQ(job["options"]["profile"], "KPW5");
    EXPECT_EQ(job["options"]["cropping"], 2);
    EXPECT_EQ(job["options"]["derived"]["iskindle"], true);
    EXPECT_EQ(job["options"]["derived"]["profileData"]["resolution"], json({1236, 1648}));

    // The book: its size and hash are those of the file on disk.
    ASSERT_EQ(job["outputs"].size(), 1u);
    const fs::path cbz = job["outputs"][0]["file"].get<std::string>();
    EXPECT_EQ(cbz, fs::absolute(dir / "Book.cbz"));
    EXPECT_EQ(job["outputs"][0]["size"], fs::file_size(cbz));
    EXPECT_EQ(job["outputs"][0]["sha256"], platform::sha256File(cbz));

    std::vector<std::string> steps;
    for (const auto& s : job["steps"]) steps.push_back(s["step"]);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "processing images"), steps.end());
    EXPECT_NE(std::find(steps.begin(), steps.end(), "writing the book"), steps.end());

    const json& pages = job["pages"];
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0]["source"], "01.png");
    EXPECT_EQ(pages[1]["source"], "02.png");
    EXPECT_EQ(pages[2]["source"], "03.png");

    // The spread became its two halves, each a page of the screen's height at most.
    const json& spread = outputsOf(pages, "02.png");
    ASSERT_EQ(spread.size(), 2u);
    EXPECT_EQ(spread[0]["decisions"]["spread"], "first half of a spread");
    EXPECT_EQ(spread[1]["decisions"]["spread"], "second half of a spread");
    for (const auto& half : spread) {
        EXPECT_TRUE(half["decisions"]["split"].get<bool>());
        EXPECT_LE(half["decisions"]["size"][1].get<int>(), 1648);
        EXPECT_EQ(half["decisions"]["format"], "JPEG");
        EXPECT_EQ(half["decisions"]["quality"], 85);
    }

    // The black page: its border was found black and it was padded with black.
    const json& black = outputsOf(pages, "03.png")[0]["decisions"];
    EXPECT_EQ(black["border"]["detected"], "black");
    EXPECT_EQ(black["border"]["used"], "black");
    EXPECT_EQ(black["border"]["reason"], "detected");
    EXPECT_EQ(outputsOf(pages, "01.png")[0]["decisions"]["border"]["detected"], "white");

    // The numbered page: the page-number crop took a box inside the page.
    const json& numbered = outputsOf(pages, "01.png")[0]["decisions"];
    ASSERT_FALSE(numbered["crops"].empty());
    const json& crop = numbered["crops"][0];
    EXPECT_EQ(crop["kind"], "page number");
    ASSERT_TRUE(crop["applied"].get<bool>()) << numbered.dump(2);
    EXPECT_EQ(crop["from"], json({600, 900}));
    const auto kept = crop["kept"].get<std::vector<int>>();
    EXPECT_GT(kept[0], 0);
    EXPECT_GT(kept[1], 0);
    EXPECT_LT(kept[2], 600);
    EXPECT_LT(kept[3], 900);
    // Smaller than the screen and no upscaling asked: kept at its size.
    EXPECT_EQ(numbered["resize"]["rule"], "keep");
    EXPECT_EQ(numbered["resize"]["filter"], "none");
    for (const auto& page : pages)
        for (const auto& out : page["outputs"]) EXPECT_FALSE(out.contains("azw3")) << "a CBZ has no image records";
}

// An AZW3 book: each page's image records with their final bytes, quality and scale; a
// plain page stored as it was, a page of grain lowered and scaled down to fit 127 KiB,
// and a Scribe page cut in two with a record for each part.
TEST(Receipt, AnAzw3BookRecordsEveryPageImage) {
    fftest::TestDir dir;
    const fs::path book = dir / "Book";
    fs::create_directories(book);
    fftest::writeFile(book / "1.jpg", imaging::encodeJpeg(imaging::Image(1236, 1648, imaging::Mode::L, 200), {90, true}));
    imaging::Image grain(1236, 1648, imaging::Mode::L);
    std::uint32_t seed = 5;
    for (auto& px : grain.data) px = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    fftest::writeFile(book / "2.jpg", imaging::encodeJpeg(grain, {90, true}));
    const fs::path receipt = dir / "run.json";
    const auto r = c2e({"-p", "KPW5", "-f", "AZW3", "--azw3-image-limit", "127", "--receipt", receipt.string(),
                        book.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    expectValid(receipt);
    const json doc = json::parse(fftest::readFile(receipt));
    const json& pages = doc["jobs"][0]["pages"];
    ASSERT_EQ(pages.size(), 2u);
    const fftest::kf8::Book b = fftest::kf8::readBook(dir / "Book.azw3");
    ASSERT_EQ(b.resources.size(), 5u) << "cover, two pages, thumbnail, RESC";

    const json plain = outputsOf(pages, "1.jpg")[0]["azw3"];
    ASSERT_EQ(plain.size(), 1u) << plain.dump(2);
    EXPECT_EQ(plain[0]["file"], outputsOf(pages, "1.jpg")[0]["file"]);
    EXPECT_EQ(plain[0]["bytes"], b.resources[1].size());
    EXPECT_EQ(plain[0]["quality"], 85);
    EXPECT_EQ(plain[0]["scale"], 1);
    EXPECT_EQ(plain[0]["lowered"], false);

    const json lowered = outputsOf(pages, "2.jpg")[0]["azw3"];
    ASSERT_EQ(lowered.size(), 1u) << lowered.dump(2);
    EXPECT_EQ(lowered[0]["bytes"], b.resources[2].size());
    EXPECT_LE(lowered[0]["bytes"].get<std::size_t>(), 127u * 1024);
    EXPECT_EQ(lowered[0]["quality"], 10);
    EXPECT_LT(lowered[0]["scale"].get<double>(), 1.0);
    EXPECT_NEAR(lowered[0]["scale"].get<double>(), imaging::decode(b.resources[2]).image.width / 1236.0, 0.001);
    EXPECT_EQ(lowered[0]["lowered"], true);

    fftest::writeFile(dir / "Tall" / "1.jpg",
                      imaging::encodeJpeg(imaging::Image(2400, 3600, imaging::Mode::L, 220), {90, true}));
    const auto tall = c2e({"-p", "KS", "-f", "AZW3", "--receipt", receipt.string(), (dir / "Tall").string()});
    ASSERT_EQ(tall.status, 0) << tall.out;
    expectValid(receipt);
    const json parts = json::parse(fftest::readFile(receipt))["jobs"][0]["pages"][0]["outputs"][0]["azw3"];
    ASSERT_EQ(parts.size(), 2u) << parts.dump(2);
    EXPECT_NE(parts[0]["file"].get<std::string>().find("-above.jpg"), std::string::npos);
    EXPECT_NE(parts[1]["file"].get<std::string>().find("-below.jpg"), std::string::npos);
    for (const auto& part : parts) EXPECT_EQ(part["lowered"], false);
}

// A failed run still leaves its receipt: the failure, and what the jobs before it wrote.
TEST(Receipt, AFailedRunRecordsTheFailureAndWhatWasCompleted) {
    fftest::TestDir dir;
    fftest::writePage(dir / "Good" / "1.png", {});
    fftest::writePage(dir / "Bad" / "1.png", {});
    fftest::writeFile(dir / "Bad" / "2.png", "not an image at all");
    const fs::path receipt = dir / "run.json";
    const auto r = c2e({"-p", "KPW5", "-f", "CBZ", "--receipt", receipt.string(), (dir / "Good").string(),
                        (dir / "Bad").string()});
    ASSERT_EQ(r.status, 1) << r.out;
    expectValid(receipt);
    const json doc = json::parse(fftest::readFile(receipt));
    EXPECT_EQ(doc["status"], "failed");
    ASSERT_TRUE(doc["message"].is_string());
    EXPECT_NE(doc["message"].get<std::string>().find("2.png"), std::string::npos) << doc["message"];
    ASSERT_EQ(doc["jobs"].size(), 2u);
    EXPECT_EQ(doc["jobs"][0]["status"], "success");
    EXPECT_EQ(doc["jobs"][0]["outputs"].size(), 1u);
    EXPECT_EQ(doc["jobs"][1]["status"], "failed");
    EXPECT_EQ(doc["jobs"][1]["outputs"].size(), 0u);
    // Nothing but the receipt and the first book is left beside the sources.
    EXPECT_TRUE(fs::exists(dir / "Good.cbz"));
    EXPECT_FALSE(fs::exists(dir / "Bad.cbz"));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

namespace {

// Every file below the folder (the temporary folder aside) with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& file : fftest::listTree(root))
        if (!file.starts_with("tmp/")) files[file] = fftest::readFile(root / file);
    return files;
}

struct RefusedReceipt {
    const char* label;
    std::vector<std::string> args;  // "@" stands for the test folder
    const char* sentence;
};

void PrintTo(const RefusedReceipt& c, std::ostream* os) { *os << c.label; }

class ReceiptPaths : public testing::TestWithParam<RefusedReceipt> {};

// A receipt that would replace a book of the run or a source, or land in a folder
// source, is a usage error found before any work: nothing is written or changed.
TEST_P(ReceiptPaths, ThatWouldReplaceABookOrASourceAreRefusedBeforeAnyWork) {
    const RefusedReceipt& c = GetParam();
    fftest::TestDir dir;
    knownBook(dir / "Book");
    ASSERT_EQ(c2e({"-n", "-f", "CBZ", "-o", (dir / "Book.cbz").string(), (dir / "Book").string()}).status, 0);
    fs::create_symlink(dir / "Book.cbz", dir / "link.json");
    fs::create_directories(dir / "d");
    const auto before = snapshot(dir.path());
    std::vector<std::string> args;
    for (std::string a : c.args) args.push_back(a.starts_with("@") ? (dir.path() / a.substr(1)).string() : a);
    const auto r = c2e(args, dir.path());
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("usage: ozm-c2e"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.sentence), std::string::npos) << r.out;
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_TRUE(fs::is_empty(dir.tmp()));
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ReceiptPaths,
    testing::Values(
        RefusedReceipt{"theBookOfTheRun",
                       {"-p", "KPW5", "-f", "EPUB", "-o", "@d/book.epub", "--receipt", "@d/book.epub", "@Book"},
                       "would replace the book"},
        RefusedReceipt{"theSourceArchive", {"-p", "KPW5", "-f", "EPUB", "--receipt", "@Book.cbz", "@Book.cbz"},
                       "is the source"},
        RefusedReceipt{"aPageOfAFolderSource", {"-p", "KPW5", "-f", "CBZ", "--receipt", "@Book/01.png", "@Book"},
                       "lies inside the source folder"},
        RefusedReceipt{"aLinkToTheSource", {"-p", "KPW5", "-f", "EPUB", "--receipt", "@link.json", "@Book.cbz"},
                       "is the source"}),
    [](const auto& info) { return std::string(info.param.label); });

// A receipt written over an earlier one keeps its permissions, and a link named as the
// receipt stays a link to the file that receives it.
TEST(Receipt, ReplacesAnEarlierFileKeepingItsModeAndLinks) {
    fftest::TestDir dir;
    fftest::writePage(dir / "Book" / "1.png", {});
    const fs::path kept = dir / "kept.json", target = dir / "target.json", link = dir / "link.json";
    fftest::writeFile(kept, "old");
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fftest::writeFile(target, "old");
    fs::create_symlink("target.json", link);
    for (const fs::path& receipt : {kept, link}) {
        SCOPED_TRACE(receipt.filename().string());
        const auto r = c2e({"-n", "-f", "CBZ", "--receipt", receipt.string(), (dir / "Book").string()});
        ASSERT_EQ(r.status, 0) << r.out;
        fs::remove(dir / "Book.cbz");
    }
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(json::parse(fftest::readFile(kept))["status"], "success");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(json::parse(fftest::readFile(target))["status"], "success");
    expectValid(kept);
}

// Names that are not UTF-8 keep the receipt writable and valid: the names shown with
// U+FFFD, their bytes beside them in hexadecimal.
TEST(Receipt, NamesThatAreNotUtf8AreShownAndKeptAsBytes) {
    fftest::TestDir dir;
    const fs::path book = dir / "Caf\xE9";
    fftest::writePage(book / "p\xE1gina.png", {});
    const fs::path receipt = dir / "run.json";
    const auto r = c2e({"-p", "KPW5", "-f", "CBZ", "-t", "T\xEDtulo", "--receipt", receipt.string(), book.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    expectValid(receipt);
    const json doc = json::parse(fftest::readFile(receipt));
    const json& job = doc["jobs"][0];
    EXPECT_EQ(job["source_hex"], platform::hexBytes(book.string()));
    EXPECT_EQ(job["options"]["title"], "T\xEF\xBF\xBDtulo");
    EXPECT_EQ(job["pages"][0]["source"], "p\xEF\xBF\xBDgina.png");
    EXPECT_EQ(job["pages"][0]["source_hex"], "70e167696e612e706e67");
    EXPECT_EQ(job["outputs"][0]["file"], fs::absolute(dir / "Caf\xEF\xBF\xBD.cbz").string());
    EXPECT_EQ(job["outputs"][0]["file_hex"], platform::hexBytes(fs::absolute(dir / "Caf\xE9.cbz").string()));
    EXPECT_EQ(doc["arguments"][5], "T\xEF\xBF\xBDtulo");
}

}  // namespace
