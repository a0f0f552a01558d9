// ozm-c2e end to end on scan-like pages: page sizes, grey and colour JPEGs, spreads,
// page order, bad pages and the decompression-bomb limit.
#include <gtest/gtest.h>

#include <map>

#include "imaging/codec.h"
#include "support/scan_page.h"
#include "support/image_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

platform::CompletedProcess c2e(std::vector<std::string> args) {
    args.insert(args.begin(), FF_C2E);
    return fftest::run(args);
}

// Maps each path under root, relative to root, to its full contents. Comparing a snapshot taken
// before a run with one taken after shows that the converter left its source folder exactly as it
// found it.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto& f : fftest::listTree(root)) files[f] = fftest::readFile(root / f);
    return files;
}

// Reports whether any entry in the temporary folder has a name that starts with "OZM-". The rfind
// at position 0 is a prefix test. Every test calls this after a run, whether it succeeded or
// failed, so a true result means the converter left its work folder behind.
bool workFoldersLeft(const fs::path& tmp) {
    for (auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("OZM-", 0) == 0) return true;
    return false;
}

// A small version of the benchmark corpus: scan-like grey pages as one-channel
// JPEGs, a double-page spread (page 3) and a colour page (page 5).
void makeCorpus(const fs::path& dir, int pages) {
    // Only the third page is double width (2400 instead of 1200), and only the fifth is colour.
    // Every page gets its index as its seed, so the ten pages differ from one another.
    for (int i = 1; i <= pages; ++i) {
        const bool spread = i == 3, colour = i == 5;
        imaging::Image img =
            fftest::scanPage(spread ? 2400 : 1200, 1800, static_cast<std::uint32_t>(i), colour);
        fftest::writeFile(dir / ("page" + std::to_string(i) + ".jpg"), imaging::encodeJpeg(img, {90, true}));
    }
}

// Keeps image members in the order the archive lists them, skipping anything else. The ordering
// test depends on this order being the archive's own.
std::vector<std::string> cbzPages(const fs::path& cbz) {
    std::vector<std::string> pages;
    for (auto& m : fftest::zipMembers(cbz))
        if (m.ends_with(".jpg") || m.ends_with(".png")) pages.push_back(m);
    return pages;
}

TEST(PagePipelineE2E, ScanPagesBecomeScreenSizedPagesInOrder) {
    fftest::TestDir dir;
    const fs::path book = dir / "Book";
    makeCorpus(book, 10);
    const auto before = snapshot(book);
    // The same book is converted twice, into separate output folders: once as greyscale and once
    // with colour forced.
    for (bool forcecolor : {false, true}) {
        fs::path out = dir / (forcecolor ? "colour" : "grey");
        fs::create_directories(out);
        std::vector<std::string> args{"-p", "KPW5", "-f", "CBZ", "-o", out.string(), book.string()};
        if (forcecolor) args.insert(args.begin(), "--forcecolor");
        auto r = c2e(args);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("imgFileProcessing: "), std::string::npos);
        const fs::path cbz = out / "Book.cbz";
        auto pages = cbzPages(cbz);
        // Ten pages come out of ten: the double-width spread is not split into two pages.
        ASSERT_EQ(pages.size(), 10u) << r.out;
        // Source order: names sort as the pages came; the spread is turned (-ozm-d).
        auto sorted = pages;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(pages, sorted);
        // Index 2 is source page 3, the spread.
        EXPECT_NE(pages[2].find("-ozm-d"), std::string::npos) << pages[2];
        for (std::size_t i = 0; i < pages.size(); ++i) {
            auto img = imaging::decode(fftest::zipRead(cbz, pages[i])).image;
            // Every page, the spread included, comes out at the same size for this profile,
            // whatever its source size.
            EXPECT_EQ(img.width, 1236) << pages[i];
            EXPECT_EQ(img.height, 1648) << pages[i];
            // Index 4 is source page 5. It stays RGB only when colour is forced; every other page,
            // and this one on the grey run, is one-channel.
            const bool colourPage = i == 4;
            EXPECT_EQ(img.mode, colourPage && forcecolor ? imaging::Mode::RGB : imaging::Mode::L) << pages[i];
        }
        EXPECT_FALSE(workFoldersLeft(dir.tmp()));
    }
    // Checked once, after both runs, against the snapshot taken before either.
    EXPECT_EQ(snapshot(book), before);
}

TEST(PagePipelineE2E, ForcePngAndMozjpeg) {
    fftest::TestDir dir;
    const fs::path book = dir / "Book";
    makeCorpus(book, 2);
    auto r = c2e({"-p", "K1", "-f", "CBZ", "--forcepng", "-o", (dir / "png").string(), book.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    for (auto& m : cbzPages(dir / "png" / "Book.cbz")) {
        std::string png = fftest::zipRead(dir / "png" / "Book.cbz", m);
        EXPECT_TRUE(m.ends_with(".png")) << m;
        // A PNG has an 8-byte signature, then the IHDR length (4), type (4), width (4) and height
        // (4). That puts the bit depth at byte 24 and the colour type at byte 25, so 2 and 3 mean
        // a 2-bit indexed palette.
        EXPECT_EQ(static_cast<int>(png[24]), 2) << m;  // 2-bit palette
        EXPECT_EQ(static_cast<int>(png[25]), 3) << m;
    }

    // The tool is looked for beside the converter binary; without it, the comparison below is
    // skipped.
    const fs::path tool = fs::path(FF_C2E).parent_path() / "mozjpeg-jpegtran";
    if (!fs::exists(tool)) GTEST_SKIP() << "mozjpeg-jpegtran was not built";
    auto m = c2e({"-p", "KPW5", "-f", "CBZ", "--mozjpeg", "-o", (dir / "moz").string(), book.string()});
    ASSERT_EQ(m.status, 0) << m.out;
    auto plain = c2e({"-p", "KPW5", "-f", "CBZ", "-o", (dir / "plain").string(), book.string()});
    ASSERT_EQ(plain.status, 0) << plain.out;
    auto a = cbzPages(dir / "moz" / "Book.cbz");
    // Both runs must produce the same member names, so each page can be compared pairwise.
    ASSERT_EQ(a, cbzPages(dir / "plain" / "Book.cbz"));
    for (auto& name : a) {
        std::string x = fftest::zipRead(dir / "moz" / "Book.cbz", name), y = fftest::zipRead(dir / "plain" / "Book.cbz", name);
        // The optimised file must be strictly smaller, yet decode to identical pixels.
        EXPECT_LT(x.size(), y.size()) << name;
        EXPECT_EQ(imaging::decode(x).image.data, imaging::decode(y).image.data) << name;  // lossless
    }
}

TEST(PagePipelineE2E, BadPages) {
    fftest::TestDir dir;
    // A bomb: 40000 x 40000 pixels declared by a PNG of a few bytes.
    std::string bomb = fftest::pngClaimingSize(40000, 40000);
    std::string page = imaging::encodeJpeg(fftest::scanPage(600, 900, 1, false), {90, true});
    // A PNG whose header is sound and whose pixel data is not: only decoding finds out.
    std::string damaged = imaging::encodePng(fftest::scanPage(300, 400, 2, false));
    // Overwrites the 196 bytes that follow the "IDAT" tag with an XOR pattern. IHDR comes before
    // IDAT and is left intact, so the size and format still read as valid.
    const std::size_t idat = damaged.find("IDAT");
    for (std::size_t i = idat + 4; i < idat + 200; ++i) damaged[i] = static_cast<char>(0x5A ^ i);

    struct Case {
        const char* name;
        std::string bad;
        bool converts;
        const char* message;
    };
    // A JPEG cut in half is still expected to convert, giving both pages. The other two cases must
    // fail, with the given text in the output.
    const Case cases[] = {
        {"corrupt", damaged, false, "One of workers crashed. Maybe restart PC. Cause: "},
        {"truncated", page.substr(0, page.size() / 2), true, ""},
        {"bomb", bomb, false, "decompression bomb"},
    };
    for (const Case& c : cases) {
        const fs::path book = dir / c.name;
        fftest::writeFile(book / "001.jpg", page);
        // Only the truncated case keeps a .jpg extension; the corrupt and bomb cases are PNGs.
        fftest::writeFile(book / (std::string("002") + (std::string(c.name) == "truncated" ? ".jpg" : ".png")), c.bad);
        const auto before = snapshot(book);
        auto r = c2e({"-p", "KV", "-f", "CBZ", "--no-preflight", "-o", (dir / ("out-" + std::string(c.name))).string(), book.string()});
        if (c.converts) {
            EXPECT_EQ(r.status, 0) << c.name << r.out;
            EXPECT_EQ(cbzPages(dir / ("out-" + std::string(c.name)) / (std::string(c.name) + ".cbz")).size(), 2u);
        } else {
            EXPECT_EQ(r.status, 1) << c.name << r.out;
            EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << r.out;
            // Failures must name the offending page, not just report an error.
            EXPECT_NE(r.out.find("002"), std::string::npos) << c.name << r.out;  // names the page
        }
        EXPECT_EQ(snapshot(book), before) << c.name;
        EXPECT_FALSE(workFoldersLeft(dir.tmp())) << c.name;
    }
}

}  // namespace

namespace {

TEST(PagePipelineE2E, PageThatNeedsMoreMemoryThanTheMachineGivesIsRefused) {
    fftest::TestDir dir;
    const fs::path book = dir / "Book";
    fftest::writeFile(book / "001.jpg", imaging::encodeJpeg(fftest::scanPage(600, 900, 1, false), {90, true}));
    // A plain grey 6000 x 8000 page: a few kilobytes that decode to 48 MB, and its work
    // holds several such copies.
    fftest::writeFile(book / "002.jpg", imaging::encodeJpeg(imaging::Image(6000, 8000, imaging::Mode::L, 200), {90, true}));
    const auto before = snapshot(book);
    // env sets the limit for the converter's process only, not for the test process.
    auto refused = fftest::run({"env", "FF_MEMORY_LIMIT_MB=64", FF_C2E, "-p", "KV", "-f", "CBZ", "--no-preflight", "-o",
                                (dir / "out").string(), book.string()});
    EXPECT_EQ(refused.status, 1) << refused.out;
    // The page is named as the work folder holds it ("ozm-0002.jpg").
    EXPECT_NE(refused.out.find("0002.jpg\" needs about "), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find(" MB of memory to convert, more than this machine can give now (64 MB)."), std::string::npos)
        << refused.out;
    // A refused page leaves no partial archive.
    EXPECT_FALSE(fs::exists(dir / "out" / "Book.cbz"));
    EXPECT_EQ(snapshot(book), before);
    EXPECT_FALSE(workFoldersLeft(dir.tmp()));

    // As the first page it is the cover, whose refusal is the job's first fault, as when
    // the cover was opened before the pages were worked on.
    fs::rename(book / "002.jpg", book / "000.jpg");
    auto cover = fftest::run({"env", "FF_MEMORY_LIMIT_MB=64", FF_C2E, "-p", "KV", "-f", "CBZ", "--no-preflight", "-o",
                              (dir / "out").string(), book.string()});
    EXPECT_NE(cover.status, 0) << cover.out;
    EXPECT_NE(cover.out.find("The cover page \"ozm-0001.jpg\" needs about "), std::string::npos) << cover.out;
    EXPECT_NE(cover.out.find(" MB of memory to convert, more than this machine can give now (64 MB)."), std::string::npos)
        << cover.out;
    EXPECT_FALSE(fs::exists(dir / "out" / "Book.cbz"));
    EXPECT_FALSE(workFoldersLeft(dir.tmp()));

    // The same limit leaves room for an ordinary page.
    fs::remove(book / "000.jpg");
    auto converted = fftest::run({"env", "FF_MEMORY_LIMIT_MB=64", FF_C2E, "-p", "KV", "-f", "CBZ", "-o",
                                  (dir / "out").string(), book.string()});
    EXPECT_EQ(converted.status, 0) << converted.out;
    EXPECT_EQ(cbzPages(dir / "out" / "Book.cbz").size(), 1u);
}

}  // namespace
