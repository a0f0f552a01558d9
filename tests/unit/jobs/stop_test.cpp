// The job's stop token reaches every long step: a stop requested while a slow archive
// program, KindleGen or the page pool works ends the job at once with "Conversion
// interrupted.", and leaves neither a temporary folder nor a part of the book.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "jobs/driver.h"
#include "model/errors.h"
#include "support/job_options.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"
#include "tools/kindlegen/standin.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The error_code keeps exists() from throwing while the job may still be creating the file.
bool contains(const fs::path& file, const std::string& text) {
    std::error_code ec;
    return fs::exists(file, ec) && fftest::readFile(file).find(text) != std::string::npos;
}

// Counts the page ticks of the job; tells the test when the page pool is busy.
struct TickSink : model::ProgressSink {
    // Atomic because the job thread counts ticks while the test thread polls them.
    std::atomic<int> ticks{0};
    void progressBarTick(const std::string& c) override {
        if (c == "tick") ++ticks;
    }
    void addMessage(const std::string&, const std::string&, bool) override {}
    bool conversionAlive() const override { return true; }
};

// One step to interrupt: its options, how to prepare the source, and when the job is inside it.
struct Step {
    const char* label;
    std::vector<std::string> args;  // options; the source is added
    // Prepares the source and the programs; returns it.
    std::function<fs::path(const fftest::TestDir&, standin::ScopedEnv&)> prepare;
    // True once the job is inside the step to interrupt.
    std::function<bool(const fftest::TestDir&, const TickSink&)> inside;
    // Set only when `inside` watches ticks, since makeBook receives the sink only then.
    bool withSink = false;
};

void PrintTo(const Step& s, std::ostream* os) {
    *os << s.label;
}

class StopLatency : public testing::TestWithParam<Step> {};

TEST_P(StopLatency, EndsTheJobAtOnceAndLeavesNothing) {
    const Step& step = GetParam();
    fftest::TestDir dir;
    standin::KindleGenOnPath env;
    const fs::path source = step.prepare(dir, env);
    std::vector<std::string> args = step.args;
    args.push_back(source.string());
    // The options come from the step's arguments with the source last.
    model::ConversionOptions opt = fftest::checkedOptions(args);
    std::stop_source stop;
    // The job holds the token that the test later triggers.
    opt.stop = stop.get_token();
    TickSink sink;

    // The job runs on its own thread, and every outcome becomes a string. model::Interrupted is
    // caught first so it is told apart from other errors.
    auto job = std::async(std::launch::async, [&] {
        try {
            jobs::makeBook(opt, source, step.withSink ? &sink : nullptr, "");
        } catch (const model::Interrupted&) {
            return std::string("interrupted");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("finished");
    });
    // Poll every 5 ms, for up to 120 s, until the job is inside the step or has already ended.
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (!step.inside(dir, sink) && Clock::now() < end &&
           job.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    // If the job ended or time ran out first, the test fails and shows the job's result when it is
    // ready.
    ASSERT_TRUE(step.inside(dir, sink))
        << "the job never reached the step: "
        << (job.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? job.get() : "still running");
    // Latency is timed from just before the request until the job's result is available.
    const auto asked = Clock::now();
    stop.request_stop();
    const std::string outcome = job.get();
    const double latency = std::chrono::duration<double>(Clock::now() - asked).count();
    std::cout << step.label << ": stopped " << latency * 1000 << " ms after the request\n";

    EXPECT_EQ(outcome, "interrupted");
    // The job must end within 1 s, far below the scripts' sleep 30, so waiting out the program
    // cannot pass.
    EXPECT_LT(latency, 1.0);
    std::vector<std::string> left;
    // The job's temporary folder must be empty afterwards.
    for (auto& e : fs::directory_iterator(dir.tmp())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "temporary folders";
    // No book file of any output format may remain beside the source, and the source itself must
    // survive.
    for (auto& e : fs::directory_iterator(dir.path())) {
        const auto ext = e.path().extension();
        EXPECT_TRUE(ext != ".epub" && ext != ".mobi" && ext != ".cbz") << "a part of the book: " << e.path();
    }
    EXPECT_TRUE(fs::exists(source));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StopLatency,
    testing::Values(Step{"kindlegen",
                         {"-p", "KPW5", "-f", "MOBI"},
                         [](const fftest::TestDir& dir, standin::ScopedEnv& env) {
                             env.set("FF_KINDLEGEN_DELAY", "30");
                             env.set("FF_KINDLEGEN_CALLS", (dir / "calls.log").string());
                             fftest::writeSourcePages(dir / "Book", 2);
                             return dir / "Book";
                         },
                         [](const fftest::TestDir& dir, const TickSink&) {
                             // The job is inside the step once calls.log records a call carrying
                             // -dont_append_source.
                             return contains(dir / "calls.log", "-dont_append_source");
                         }},
                    Step{"archiveProgram",
                         {"-p", "KPW5", "-f", "CBZ", "-n"},
                         [](const fftest::TestDir& dir, standin::ScopedEnv& env) {
                             // A 7-Zip that takes its time over a large archive.
                             fs::create_directories(dir / "bin");
                             // The script marks its start by touching "started", then sleeps 30
                             // seconds.
                             fftest::writeFile(
                                 dir / "bin" / "7z",
                                 "#!/bin/sh\ntouch '" + (dir / "started").string() + "'\nsleep 30\n");
                             fs::permissions(dir / "bin" / "7z", fs::perms::owner_all);
                             // bin comes first on PATH, so this script is the 7z the job finds.
                             env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
                             // A .cb7 source whose contents the script never reads.
                             fftest::writeFile(dir / "Book.cb7", "7z\xbc\xaf\x27\x1c not really");
                             return dir / "Book.cb7";
                         },
                         [](const fftest::TestDir& dir, const TickSink&) {
                             return fs::exists(dir / "started");
                         }},
                    Step{"pagePool",
                         {"-p", "KPW5", "-f", "CBZ"},
                         [](const fftest::TestDir& dir, standin::ScopedEnv& env) {
                             // One worker and 40 pages of 1200x1800 keep the pool busy long after
                             // its first tick, which shows it has started.
                             env.set("FF_WORKERS", "1");
                             fftest::writeSourcePages(dir / "Book", 40, 1200, 1800);
                             return dir / "Book";
                         },
                         [](const fftest::TestDir&, const TickSink& sink) { return sink.ticks >= 1; },
                         true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
