/*
 * Tests jobs::imgDirectoryProcessing on a work folder of PNG pages. Each page becomes a renamed
 * JPEG, its flags are recorded in imgMetadata under the new name, and progress goes to a sink.
 * Every failure must raise runtime_error and remove the whole work folder: an empty folder, a
 * corrupt page, a user stop or a page too large to decode.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "imaging/codec.h"
#include "jobs/page_processing.h"
#include "model/console.h"
#include "model/errors.h"
#include "model/profiles.h"
#include "platform/task_pool.h"
#include "support/image_fixtures.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;

// Pages are processed on worker threads, so each tick is recorded under the mutex. The first tick
// carries the page count and each finished page adds "tick". alive is atomic because
// conversionAlive reads it without the lock.
struct RecordingSink : model::ProgressSink {
    std::mutex m;
    std::vector<std::string> ticks;
    std::atomic<bool> alive{true};
    // With -1 it never stops; otherwise alive turns false once this many "tick" entries are
    // recorded.
    int stopAfterTicks = -1;
    void progressBarTick(const std::string& c) override {
        std::lock_guard l(m);
        ticks.push_back(c);
        if (stopAfterTicks >= 0 && static_cast<int>(std::count(ticks.begin(), ticks.end(), "tick")) >= stopAfterTicks) alive = false;
    }
    void addMessage(const std::string&, const std::string&, bool) override {}
    bool conversionAlive() const override { return alive; }
};

model::ConversionOptions options() {
    model::ConversionOptions o;
    o.profile = "KV";
    o.profileData = *model::ProfileData::lookup("KV");
    o.format = "CBZ";
    o.jpegquality = 85;
    return o;
}

// Pages are written as PNG under OEBPS/Images. The failure tests check that root itself is gone.
struct WorkFolder {
    fftest::TestDir dir;
    fs::path root = dir / "OZM-test";
    fs::path images = root / "OEBPS" / "Images";
    WorkFolder() { fs::create_directories(images); }
    void page(const std::string& rel, const Image& img) {
        fftest::writeFile(images / rel, imaging::encodePng(img, {false}));
    }
};

TEST(ImgDirectoryProcessing, ProcessesEveryPageAndRecordsFlags) {
    WorkFolder wf;
    wf.page("001.png", Image(500, 700, Mode::L, 200));
    wf.page("002.png", Image(3000, 2000, Mode::L, 20));  // a black spread: turned, black background
    wf.page("ch1/003.png", Image(600, 800, Mode::L, 100));
    auto o = options();
    // This stale entry names a file that is not present and must be dropped, leaving only the
    // three processed pages.
    o.imgMetadata["stale.jpg"] = {"Rotated"};
    std::vector<std::string> lines;
    model::setConsole([&](const std::string& l) { lines.push_back(l); });
    RecordingSink sink;
    // Two workers exercise concurrent processing; the value is set back to 0 afterwards so later
    // tests do not inherit it.
    platform::TaskPool::setDefaultWorkers(2);
    jobs::imgDirectoryProcessing(o, wf.images, "[1/1] ", &sink);
    platform::TaskPool::setDefaultWorkers(0);
    model::setConsole(nullptr);

    // The 3000x2000 spread is the page that gets d, matching its Rotated and BlackBackground
    // flags. The page in ch1 stays in its subfolder.
    EXPECT_EQ(fftest::listTree(wf.images), (std::vector<std::string>{"001-ozm-x.jpg", "002-ozm-d.jpg", "ch1/003-ozm-x.jpg"}));
    EXPECT_EQ(o.imgMetadata.size(), 3u);
    EXPECT_EQ(o.imgMetadata["001-ozm-x.jpg"], std::vector<std::string>{});
    EXPECT_EQ(o.imgMetadata["002-ozm-d.jpg"], (std::vector<std::string>{"Rotated", "BlackBackground"}));
    // One count tick ("3"), then one "tick" per page.
    ASSERT_EQ(sink.ticks.size(), 4u);
    EXPECT_EQ(sink.ticks[0], "3");
    EXPECT_EQ(std::count(sink.ticks.begin(), sink.ticks.end(), "tick"), 3);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("[1/1] imgFileProcessing: ", 0), 0u) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(" seconds"));
}

TEST(ImgDirectoryProcessing, FailuresRemoveTheWorkFolder) {
    struct Case {
        const char* name;
        bool corrupt;
        bool stop;
        const char* message;  // prefix
    };
    const Case cases[] = {
        {"empty folder", false, false, "C2E: Source directory is empty."},
        {"corrupt page", true, false, "One of workers crashed. Maybe restart PC. Cause: Cannot read the page \"002.jpg\""},
        {"stopped by the user", false, true, "Conversion interrupted."},
        {"stopped wins over an error", true, true, "Conversion interrupted."},
    };
    for (const Case& c : cases) {
        WorkFolder wf;
        if (std::string(c.name) != "empty folder") {
            for (int i = 0; i < 6; ++i) wf.page("00" + std::to_string(i) + ".png", Image(300, 400, Mode::L, 90));
            // A .jpg whose content cannot be read as a page, so a worker fails on it; with it the
            // count tick becomes 7.
            if (c.corrupt) fftest::writeFile(wf.images / "002.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "not really");
        }
        auto o = options();
        RecordingSink sink;
        // Stopped before any page: the interrupt message must win even when a page is corrupt.
        if (c.stop) sink.stopAfterTicks = 0, sink.alive = false;
        try {
            jobs::imgDirectoryProcessing(o, wf.images, "", &sink);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
            if (c.corrupt && !c.stop) {
                auto* traced = dynamic_cast<const model::TracedError*>(&e);
                ASSERT_NE(traced, nullptr);
                EXPECT_NE(traced->trace().find("002.jpg"), std::string::npos);
            }
        }
        // Each failure path removes the work folder root, not just Images.
        EXPECT_FALSE(fs::exists(wf.root)) << c.name;
        const char* count = std::string(c.name) == "empty folder" ? "0" : c.corrupt ? "7" : "6";
        EXPECT_EQ(sink.ticks.front(), count) << c.name;
    }
}

// The header declares 40000x40000 pixels. The page must be refused by size before decoding, with
// an error naming the file. A null sink is accepted.
TEST(ImgDirectoryProcessing, PagesOverThePixelLimitAreRefusedBeforeDecoding) {
    // 40000 x 40000 pixels declared in a header of a few bytes.
    WorkFolder wf;
    std::string png = fftest::pngClaimingSize(40000, 40000);
    fftest::writeFile(wf.images / "bomb.png", png);
    auto o = options();
    try {
        jobs::imgDirectoryProcessing(o, wf.images, "", nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        std::string m = e.what();
        EXPECT_NE(m.find("bomb.png"), std::string::npos) << m;
        EXPECT_NE(m.find("decompression bomb"), std::string::npos) << m;
    }
    EXPECT_FALSE(fs::exists(wf.root));
}

}  // namespace
