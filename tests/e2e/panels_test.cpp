// The webtoon panel splitter through the real programs: ozm-c2p on generated chapter
// folders, and ozm-c2e's webtoon mode turning the same folders into an EPUB.
#include <gtest/gtest.h>

#include <signal.h>
#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "imaging/codec.h"
#include "support/image_fixtures.h"
#include "support/test_env.h"
#include "tools/fixtures/webtoon_strips.h"

namespace {

namespace fs = std::filesystem;
using fftest::TestDir;

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const std::string& rel : fftest::listTree(root)) files[rel] = fftest::readFile(root / rel);
    return files;
}

// Chapters of 800 x `rows` images, cut from one strip per chapter.
fs::path makeBook(const TestDir& dir, const std::string& name = "Webtoon", int chapters = 3, int images = 3,
                  int rows = 2400) {
    const fs::path book = dir / name;
    const auto made = fftest::run({FF_FIXTURES, "webtoon", book.string(), std::to_string(chapters),
                                   std::to_string(images), std::to_string(rows)});
    EXPECT_EQ(made.status, 0) << made.out;
    return book;
}

// The pages of each chapter in page-number order, as (chapter, file name).
std::vector<std::pair<std::string, std::string>> pagesOf(const fs::path& book) {
    std::vector<std::pair<std::string, std::string>> pages;
    for (const std::string& rel : fftest::listTree(book)) {
        const fs::path p(rel);
        pages.emplace_back(p.parent_path().string(), p.filename().string());
    }
    return pages;
}

// Every entry directly in `dir`, sorted.
std::vector<std::string> entriesOf(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WebtoonEndToEnd, SplitsEachChapterIntoScreenPagesInOrder) {
    TestDir dir;
    const fs::path source = makeBook(dir);
    const auto before = snapshot(source);
    const auto result = fftest::run({FF_C2P, "-y", "1448", "-x", "1072", "-m", source.string()});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("zudad2adoru v11.0.1"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Merging images...\nSplitting images...\nPages written to " + source.string() +
                              " (pages)\n"),
              std::string::npos)
        << result.out;
    // The source is as it was, byte for byte; the pages are in a folder of their own.
    EXPECT_EQ(snapshot(source), before);
    const fs::path book = dir / "Webtoon (pages)";
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"Webtoon", "Webtoon (pages)", "tmp"}));

    // -i makes the same pages in the folder itself.
    fs::copy(source, dir / "Copy", fs::copy_options::recursive);
    const auto inPlace =
        fftest::run({FF_C2P, "-i", "-y", "1448", "-x", "1072", "-m", (dir / "Copy").string()});
    ASSERT_EQ(inPlace.status, 0) << inPlace.out;
    EXPECT_NE(inPlace.out.find("Pages written to " + (dir / "Copy").string() + "\n"), std::string::npos)
        << inPlace.out;
    EXPECT_EQ(snapshot(dir / "Copy"), snapshot(book));
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"Copy", "Webtoon", "Webtoon (pages)", "tmp"}));

    std::map<std::string, int> count;
    std::map<std::string, int> lastPanel;
    std::map<std::string, std::set<int>> panels;
    for (const auto& [chapter, name] : pagesOf(book)) {
        SCOPED_TRACE(chapter + "/" + name);
        // Only PNG pages named after the chapter's first image, numbered from 1.
        char want[32];
        std::snprintf(want, sizeof want, "page1-%04d.png", ++count[chapter]);
        ASSERT_EQ(name, want);
        const imaging::Image page = imaging::decodeFile(book / chapter / name).image;
        EXPECT_EQ(page.width, 800);
        EXPECT_GT(page.height, 15);
        EXPECT_LE(page.height, 1080);  // P = int(1448 / 1072 x 800)
        // Panels come through in strip order, and pages hold only panel rows (plus the
        // few gutter rows of the band where a panel was found).
        int gutterRows = 0;
        for (int y = 0; y < page.height; ++y) {
            const int id = fftest::webtoon::panelIdAt(page, y);
            if (id == 0) {
                ++gutterRows;
                continue;
            }
            EXPECT_GE(id, lastPanel[chapter]) << "row " << y;
            lastPanel[chapter] = id;
            panels[chapter].insert(id);
        }
        EXPECT_LE(gutterRows, 3 * 10);
    }
    EXPECT_EQ(count.size(), 3u);
    // Each chapter's 7200 rows hold six panels; every one of them reaches a page.
    for (const auto& [chapter, ids] : panels) EXPECT_EQ(ids, (std::set<int>{1, 2, 3, 4, 5, 6})) << chapter;
}

TEST(WebtoonEndToEnd, ExitStatusesAndMessages) {
    TestDir dir;
    fs::create_directories(dir / "empty");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string text;
    };
    const Case cases[] = {
        {{}, 2, "usage: ozm-c2p [options] input [input ...]"},
        {{"-y", "1448"}, 2, "usage: ozm-c2p [options] input [input ...]"},
        {{"-h"}, 0, "Combine every directory into a single image before splitting"},
        {{(dir / "empty").string()}, 2, "Target height is not set."},
        {{"-y", "1448", "-x", "1072", (dir / "missing").string()},
         1,
         "Provided input is not a directory: " + (dir / "missing").string()},
        {{"-y", "1448", "-x", "1072", (dir / "empty").string()}, 1, "C2P: Source directory is empty."},
        {{"-y", "tall", (dir / "empty").string()}, 2, "ozm-c2p: error: "},
        {{"--frobnicate"}, 2, "ozm-c2p: error: "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command{FF_C2P};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const auto result = fftest::run(command);
        EXPECT_EQ(result.status, c.status) << result.out;
        EXPECT_NE(result.out.find(c.text), std::string::npos) << result.out;
    }
    EXPECT_TRUE(fs::is_directory(dir / "empty"));  // a user's folder is never deleted
}

TEST(WebtoonEndToEnd, MergedPaletteImagesKeepTheirColours) {
    // A red 800-wide PNG, then a blue 400-wide palette PNG that is scaled to 800 wide
    // as it joins the strip.
    TestDir dir;
    const fs::path folder = dir / "Chapter";
    fs::create_directories(folder);
    imaging::Image red(800, 600, imaging::Mode::RGB, 0);
    for (std::size_t i = 0; i < red.data.size(); i += 3) red.data[i] = 255;
    fftest::writeFile(folder / "a.png", imaging::encodePng(red, {false}));
    imaging::Image blue(400, 300, imaging::Mode::P, 0);
    blue.palette = {0, 0, 255, 255, 255, 255};
    fftest::writeFile(folder / "b.png", imaging::encodePng(blue, {false}));
    ASSERT_EQ(imaging::decodeFile(folder / "b.png").image.mode, imaging::Mode::P);

    // The merged strip is shorter than the screen, so it stays whole under the first name.
    const auto result = fftest::run({FF_C2P, "-y", "5000", "-x", "1072", "-m", folder.string()});
    ASSERT_EQ(result.status, 0) << result.out;
    ASSERT_EQ(fftest::listTree(folder), (std::vector<std::string>{"a.png", "b.png"}));
    ASSERT_EQ(fftest::listTree(dir / "Chapter (pages)"), std::vector<std::string>{"a.png"});
    const imaging::Image strip = imaging::decodeFile(dir / "Chapter (pages)" / "a.png").image;
    ASSERT_EQ(strip.mode, imaging::Mode::RGB);
    ASSERT_EQ(strip.width, 800);
    ASSERT_EQ(strip.height, 1200);
    for (int y : {10, 300, 590}) {
        const std::uint8_t* p = strip.at(400, y);
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{255, 0, 0})) << "row " << y;
    }
    for (int y : {610, 900, 1190}) {
        const std::uint8_t* p = strip.at(400, y);
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{0, 0, 255})) << "row " << y;
    }
}

TEST(WebtoonEndToEnd, BadInputLeavesTheUsersFolderAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        std::string file;  // put into the second chapter
        std::string data;
    };
    // A PNG that claims 40000 x 30000 pixels: over the splitter's pixel guard.
    const std::string huge = [] {
        const std::string ihdr("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x9c\x40\0\0\x75\x30\x08\x02\0\0\0", 29);
        std::uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 12; i < ihdr.size(); ++i) {
            crc ^= static_cast<unsigned char>(ihdr[i]);
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        crc ^= 0xFFFFFFFFu;
        return ihdr + std::string{char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    }();
    const Case cases[] = {
        {"a text file in a merged chapter", {"-m"}, "notes.txt", "read me"},
        {"an unreadable strip", {}, "page9.png", "\x89PNG\r\n\x1a\n not really"},
        {"a strip over the pixel guard", {}, "page9.png", huge},
    };
    for (const Case& c : cases) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ""));
            TestDir dir;
            const fs::path book = makeBook(dir, "Webtoon", 2, 2, 1600);
            fftest::writeFile(book / "Chapter 2" / c.file, c.data);
            const auto before = snapshot(book);
            std::vector<std::string> command{FF_C2P, "-y", "1448", "-x", "1072"};
            command.insert(command.end(), c.flags.begin(), c.flags.end());
            if (inPlace) command.push_back("-i");
            command.push_back(book.string());
            const auto result = fftest::run(command);
            EXPECT_EQ(result.status, 1) << result.out;
            EXPECT_NE(result.out.find("One of workers crashed. Cause: "), std::string::npos) << result.out;
            EXPECT_NE(result.out.find((book / "Chapter 2" / c.file).string()), std::string::npos)
                << result.out;
            EXPECT_EQ(snapshot(book), before);
            EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"Webtoon", "tmp"}));
        }
    }
}

TEST(WebtoonEndToEnd, MergedStripTooLargeForPixelsOrMemoryIsRefusedBeforeDecoding) {
    // A chapter of its own, so that its images set the strip's width.
    const std::string flat = imaging::encodePng(imaging::Image(1600, 8000, imaging::Mode::RGB, 90), {.optimize = false});
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string data;
        const char* memoryLimit;
        const char* message;
    };
    const Case cases[] = {
        {"a PNG claiming 2147483647 x 1", {"page1.png"}, fftest::pngClaimingSize(2147483647u, 1), nullptr,
         "would be 2147483647 x 1 pixels, more than 1000000000."},
        {"a PNG claiming 65535 x 30000", {"page1.png"}, fftest::pngClaimingSize(65535, 30000), nullptr,
         "would be 65535 x 30000 pixels, more than 1000000000."},
        {"strips past the memory limit", {"page1.png", "page2.png"}, flat, "64",
         " MB of memory to merge, more than this machine can give now (64 MB)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        const fs::path book = makeBook(dir, "Webtoon", 1, 2, 1600);
        for (const std::string& f : c.files) fftest::writeFile(book / "Chapter 9" / f, c.data);
        const auto before = snapshot(book);
        std::vector<std::string> command{"env"};
        if (c.memoryLimit) command.push_back(std::string("FF_MEMORY_LIMIT_MB=") + c.memoryLimit);
        command.insert(command.end(), {FF_C2P, "-y", "1448", "-x", "1072", "-m", book.string()});
        const auto result = fftest::run(command);
        EXPECT_EQ(result.status, 1) << result.out;
        EXPECT_NE(result.out.find("Chapter 9"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
        EXPECT_EQ(snapshot(book), before);
    }
}

// Whether a page has been written anywhere below `root` yet.
bool hasAPage(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().find("-0001.png") != std::string::npos) return true;
    return false;
}

// A stop signal in the middle of the cutting, with or without -i: the program ends with
// "Conversion interrupted." and the source is exactly as it was, with nothing beside it.
TEST(WebtoonEndToEnd, AStopSignalLeavesTheSourceWhole) {
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "beside");
        TestDir dir;
        const fs::path book = makeBook(dir, "Webtoon", 8, 3, 2400);
        const auto before = snapshot(book);
        const fs::path pidFile = dir / "tmp" / "c2p.pid";
        std::vector<std::string> command{
            "sh",         "-c",   "\"$0\" \"$@\" & echo $! > '" + pidFile.string() + "'; wait $!",
            FF_C2P,       "-y",   "1448",
            "-x",         "1072", "-m",
            book.string()};
        if (inPlace) command.push_back("-i");
        auto job = std::async(std::launch::async, [&] { return fftest::run(command); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && !hasAPage(dir.path()))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(fs::exists(pidFile));
        ::kill(std::stoi(fftest::readFile(pidFile)), SIGTERM);
        const auto r = job.get();
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Conversion interrupted."), std::string::npos) << r.out;
        EXPECT_EQ(snapshot(book), before);
        fs::remove(pidFile);
        EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"Webtoon", "tmp"}));
    }
}

double aspect(const imaging::Image& img) {
    return double(img.height) / img.width;
}

TEST(WebtoonEndToEnd, WebtoonModeBooksHoldThePanelPages) {
    TestDir dir;
    const fs::path book = makeBook(dir, "Webtoon");
    // The same chapters cut by ozm-c2p for the KoL screen (1264 x 1680), for comparison.
    const fs::path reference = makeBook(dir, "Reference");
    const auto cut = fftest::run({FF_C2P, "-y", "1680", "-x", "1264", "-m", "-i", reference.string()});
    ASSERT_EQ(cut.status, 0) << cut.out;

    const auto result = fftest::run({FF_C2E, "-w", "-p", "KoL", "-f", "EPUB", book.string()}, dir.path());
    ASSERT_EQ(result.status, 0) << result.out;
    std::vector<fs::path> epubs;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".epub") epubs.push_back(e.path());
    ASSERT_EQ(epubs.size(), 1u) << result.out;

    std::vector<std::string> images;
    for (const std::string& m : fftest::zipMembers(epubs.front()))
        if (m.rfind("OEBPS/Images/", 0) == 0 && m.back() != '/') images.push_back(m);
    std::sort(images.begin(), images.end());
    const auto pages = pagesOf(reference);
    ASSERT_EQ(images.size(), pages.size());
    // Page for page, the book shows the panels ozm-c2p cut: same shapes, same order.
    for (size_t i = 0; i < images.size(); ++i) {
        const imaging::Image inBook = imaging::decode(fftest::zipRead(epubs.front(), images[i])).image;
        const imaging::Image cutPage =
            imaging::decodeFile(reference / pages[i].first / pages[i].second).image;
        EXPECT_NEAR(aspect(inBook), aspect(cutPage), 0.01) << images[i] << " vs " << pages[i].second;
    }
    // The source folder is the user's: a webtoon job works on its own copy.
    EXPECT_EQ(fftest::listTree(book).size(), 9u);
}

}  // namespace
