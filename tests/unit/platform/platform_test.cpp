/*
 * Tests the platform layer. subprocess_run is checked for capture, working folder, standard input
 * and the kinds of errors it raises; its time limits and stop tokens must end the whole process
 * group, which is verified through a grandchild pid written to a file and polled via /proc in
 * processGone. TaskPool must deliver results on the thread that calls wait, honour cancel() and a
 * job stop token, and rethrow a task's exception. The rest covers natural sorting, UUIDs,
 * transliteration, atomic writes, temporary folders, the sweep that removes only real leftovers,
 * and the rename that never replaces. The worker-count setting is global, and makeTempDir creates
 * folders in the test's tmp folder, where the sweep tests look.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "platform/cancel.h"
#include "platform/file_system.h"
#include "platform/misc.h"
#include "platform/natural_sort.h"
#include "platform/subprocess.h"
#include "platform/task_pool.h"
#include "platform/temp_dir.h"
#include "support/temp_folders.h"
#include "support/test_env.h"

using namespace platform;

TEST(Subprocess, CapturesOutputSeparatelyOrMergedAndPassesArgumentsUnchanged) {
    // sh -c gives the script "sh" as $0, so "$@" holds the three remaining words; they come back
    // with the space, the star and $HOME unexpanded.
    auto r = subprocess_run({"sh", "-c", "printf '%s|' \"$@\"; echo err >&2; exit 3", "sh", "a b", "*", "$HOME"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "a b|*|$HOME|");
    EXPECT_EQ(r.err, "err\n");

    // With mergeStderr the error stream lands in out, in write order, and err stays empty.
    SubprocessSettings merged;
    merged.mergeStderr = true;
    auto m = subprocess_run({"sh", "-c", "echo out; echo err >&2"}, merged);
    EXPECT_EQ(m.out, "out\nerr\n");
    EXPECT_TRUE(m.err.empty());
}

TEST(Subprocess, RunsInTheGivenFolderAndFeedsStandardInput) {
    fftest::TestDir dir;
    SubprocessSettings s;
    s.cwd = dir.path();
    s.stdinData = std::string(200000, 'x');  // larger than a pipe buffer
    // wc -c reporting 200000 shows the whole input reached the child.
    auto r = subprocess_run({"sh", "-c", "pwd; wc -c"}, s);
    // pwd prints the resolved path, so the expectation canonicalises the test folder, which may
    // sit behind a symbolic link.
    EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n200000\n");
}

TEST(Subprocess, TellsAMissingProgramFromOneThatFailed) {
    // A missing program raises ProgramNotFound; a program that runs and fails raises ProcessFailed
    // only when check is set, and otherwise its exit status is returned.
    EXPECT_THROW(subprocess_run({"no-such-program-ozm"}), ProgramNotFound);
    SubprocessSettings check;
    check.check = true;
    EXPECT_THROW(subprocess_run({"false"}, check), ProcessFailed);
    EXPECT_EQ(subprocess_run({"false"}).status, 1);
    EXPECT_FALSE(programAvailable("no-such-program-ozm"));
    EXPECT_TRUE(programAvailable("sh"));
}

TEST(Subprocess, ReportsAProgramThatCannotStartAsAnOperatingSystemError) {
    fftest::TestDir dir;
    auto script = dir / "not-executable";
    fftest::writeFile(script, "#!/bin/sh\n");
    // Read permission without execute makes the start fail on a file that exists.
    std::filesystem::permissions(script, std::filesystem::perms::owner_read);
    try {
        subprocess_run({script.string()});
        FAIL() << "expected a failure";
    } catch (const ProgramNotFound&) {
        FAIL() << "a file that exists is not a missing program";
    } catch (const std::system_error&) {
    }
}

TEST(TaskPool, DeliversEveryResultOnTheDrivingThread) {
    // Three workers compute the squares, but every callback must run on the thread that calls
    // wait, which is why seen needs no lock.
    TaskPool pool(3);
    const auto driver = std::this_thread::get_id();
    std::vector<int> seen;
    for (int i = 0; i < 50; ++i)
        pool.submit([i] { return i * i; }, [&, driver](int v) {
            EXPECT_EQ(std::this_thread::get_id(), driver);
            seen.push_back(v);
        });
    pool.wait();
    ASSERT_EQ(seen.size(), 50u);
    // Results may arrive in any order, so they are sorted before being compared with 0, 1, 4, and
    // so on up to 2401.
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i * i);
}

TEST(TaskPool, CancelFromACallbackDropsQueuedTasksAndStopsRunningOnes) {
    TaskPool pool(2);
    std::atomic<int> started{0};
    int delivered = 0;
    // Each task sleeps up to 100 ms in 1 ms steps while checking its token; the first delivered
    // result calls cancel from inside its own callback.
    for (int i = 0; i < 200; ++i) {
        pool.submit(
            [&started](std::stop_token st) {
                ++started;
                for (int step = 0; step < 100 && !st.stop_requested(); ++step)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return 0;
            },
            [&](int) {
                ++delivered;
                pool.cancel();
            });
    }
    pool.wait();
    // After that first callback cancels, no other result is delivered, and with two workers fewer
    // than ten of the 200 tasks ever start.
    EXPECT_EQ(delivered, 1);
    EXPECT_LT(started.load(), 10);
    EXPECT_TRUE(pool.cancelled());
}

TEST(TaskPool, AnEscapedExceptionStopsThePoolAndReachesTheDriver) {
    TaskPool pool(2);
    for (int i = 0; i < 20; ++i)
        pool.submit([i]() -> int {
            // The task at index 3 throws; wait must rethrow the exception on the driver.
            if (i == 3) throw std::runtime_error("boom");
            return i;
        }, [](int) {});
    EXPECT_THROW(pool.wait(), std::runtime_error);
}

TEST(TaskPool, WorkerCountCanBeOverriddenForTests) {
    // The setting is global and read by each default-constructed pool; the test ends by setting 0,
    // after which the count is at least one.
    TaskPool::setDefaultWorkers(1);
    EXPECT_EQ(TaskPool().workers(), 1u);
    TaskPool::setDefaultWorkers(0);
    EXPECT_GE(TaskPool().workers(), 1u);
}

TEST(NaturalOrder, DigitsCompareAsNumbersAndCaseDoesNotSeparate) {
    std::vector<std::string> names = {"page10.jpg", "Page2.jpg", "page1.jpg", "page02b.jpg", "a", "B", "c"};
    osSort(names);
    // Case is ignored (a, B, c), digit runs compare by value (1, 2, 10), and page02b falls between
    // Page2 and page10 because 02 counts as 2.
    std::vector<std::string> expected = {"a", "B", "c", "page1.jpg", "Page2.jpg", "page02b.jpg", "page10.jpg"};
    EXPECT_EQ(names, expected);

    struct Case { const char* a; const char* b; };
    // Each pair is checked in both directions, so the comparator must also refuse b < a, as a
    // strict ordering requires.
    for (auto c : std::vector<Case>{{"page2", "page10"}, {"ch1", "Ch2"}, {"x9y", "x10y"}, {"chapter 2", "Chapter 10"}}) {
        EXPECT_TRUE(walkSortLess(c.a, c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(walkSortLess(c.b, c.a)) << c.b << " !< " << c.a;
        EXPECT_TRUE(osSortLess(c.a, c.b)) << c.a << " < " << c.b;
    }
}

TEST(Misc, UuidsAreVersionFourAndDistinct) {
    // Version 4 form: the third group starts with 4, and the fourth starts with 8, 9, a or b.
    std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto u = uuid4();
        EXPECT_TRUE(std::regex_match(u, form)) << u;
        seen.insert(u);
    }
    // All 100 generated values must differ.
    EXPECT_EQ(seen.size(), 100u);
    // Accented letters lose their marks and ß becomes ss; spaces and punctuation stay.
    EXPECT_EQ(transliterateToAscii("Ça va? Größe"), "Ca va? Grosse");
}

TEST(Files, AtomicWriteLeavesNoPartialFileAndTempFoldersAreUnique) {
    fftest::TestDir dir;
    auto target = dir / "out.bin";
    writeFileAtomically(target, "hello");
    EXPECT_EQ(readFile(target), "hello");
    // The test's tmp folder must be empty after a successful write.
    EXPECT_EQ(fftest::listTree(dir.path() / "tmp").size(), 0u);
    // A target whose folder does not exist throws instead of the folder being created.
    EXPECT_THROW(writeFileAtomically(dir / "missing" / "x", "y"), std::system_error);

    auto a = makeTempDir("OZM-"), b = makeTempDir("OZM-");
    EXPECT_NE(a, b);
    // makeTempDir creates its folders in the test's tmp folder, the same place the sweep tests
    // inspect.
    EXPECT_EQ(a.parent_path(), dir.tmp());
    {
        // The guard removes the folder when it goes out of scope.
        TempDirGuard guard(a);
    }
    EXPECT_FALSE(std::filesystem::exists(a));
    // A trailing slash is ignored and the last component is returned.
    EXPECT_EQ(pathName("/x/y/Book/"), "Book");
}

namespace {

// Counts the process as gone when its stat file cannot be read, has no closing parenthesis, or
// shows state Z. The state letter is two characters after the last ')', searched from the end
// because the command name in parentheses may itself contain ')'.
bool processGone(int pid) {
    // A killed grandchild may linger as a zombie until its new parent reaps it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return !stat || close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

}  // namespace

// A stop ends the child and whatever it started (its process group) at once, and the
// call ends with platform::Cancelled.
// A program that does not end within its time limit is ended with everything it
// started; one that ends in time is not touched.
TEST(Subprocess, ATimeLimitEndsTheChildAndItsOwnChildren) {
    fftest::TestDir dir;
    const auto pidFile = dir / "grandchild.pid";
    // Runs once with output captured through pipes and once without, so both ways of waiting must
    // enforce the limit.
    for (bool captured : {true, false}) {
        SubprocessSettings s;
        s.timeout = std::chrono::milliseconds(300);
        s.captureStdout = s.captureStderr = captured;
        // The shell starts sleep in the background, records its pid, then waits, so the limit has
        // to end both the shell and its child.
        EXPECT_THROW(subprocess_run({"sh", "-c", "sleep 30 & echo $! > '" + pidFile.string() + "'; wait"}, s),
                     TimedOut);
        const int grandchild = std::stoi(fftest::readFile(pidFile));
        // Polls up to 100 times at 10 ms, about one second, for the grandchild to disappear.
        for (int i = 0; i < 100 && !processGone(grandchild); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(processGone(grandchild)) << "the program's own child was left running";
    }
    SubprocessSettings s;
    s.timeout = std::chrono::seconds(30);
    // A quick program under a 30-second limit finishes normally and returns its output.
    EXPECT_EQ(subprocess_run({"sh", "-c", "echo done"}, s).out, "done\n");
    // The message turns 1500 ms into 1.5 seconds and ends with a period.
    EXPECT_EQ(TimedOut("kindlegen", std::chrono::milliseconds(1500)).what(),
              std::string("kindlegen did not finish within 1.5 seconds."));
}

TEST(Subprocess, AStopEndsTheChildAndItsOwnChildrenAtOnce) {
    fftest::TestDir dir;
    const auto pidFile = dir / "grandchild.pid";
    std::stop_source stop;
    SubprocessSettings s;
    s.stop = stop.get_token();
    // Requests the stop only once the pid file has content, so the grandchild exists before the
    // stop.
    std::thread asker([&] {
        while (!std::filesystem::exists(pidFile) || fftest::readFile(pidFile).empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(subprocess_run({"sh", "-c", "sleep 30 & echo $! > '" + pidFile.string() + "'; wait"}, s),
                 Cancelled);
    asker.join();
    // Finishing well under the 30-second sleep shows the stop ended the child instead of waiting
    // for it.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 10.0);
    const int grandchild = std::stoi(fftest::readFile(pidFile));
    for (int i = 0; i < 100 && !processGone(grandchild); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(processGone(grandchild)) << "the program's own child was left running";

    // A stop requested before the start: the program is not left running either.
    std::stop_source early;
    early.request_stop();
    s.stop = early.get_token();
    // Even with the token already stopped, the call must throw Cancelled.
    EXPECT_THROW(subprocess_run({"sleep", "30"}, s), Cancelled);
    // Without captured output the wait looks at the stop request too.
    s.captureStdout = s.captureStderr = false;
    EXPECT_THROW(subprocess_run({"sleep", "30"}, s), Cancelled);
}

// The job's stop token cancels a pool as cancel() does: queued tasks are dropped and a
// running task sees its own token fire.
TEST(TaskPool, TheJobsStopTokenCancelsThePool) {
    std::stop_source job;
    // One worker tied to the job's token; the first task occupies it until a stop, so the other
    // five stay queued.
    TaskPool pool(1, job.get_token());
    std::atomic<bool> running{false};
    int delivered = 0;
    pool.submit(
        [&](std::stop_token st) {
            running = true;
            while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 1;
        },
        [&](int) { ++delivered; });
    for (int i = 0; i < 5; ++i) pool.submit([] { return 2; }, [&](int) { ++delivered; });
    while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job.request_stop();
    pool.wait();
    // Neither the stopped task's result nor any queued task's result is delivered.
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(pool.cancelled());
}


// The sweep of stale folders removes leftovers but never a folder a live owner holds:
// one of this process (locks belong to descriptors, so the owner's own sweep keeps it
// too), or one of another running process.
TEST(Files, TheSweepKeepsFoldersThatALiveJobHolds) {
    fftest::TestDir dir;
    const auto mine = makeTempDir("OZM-");
    // A folder with the same prefix, left by a process that has ended and holding a page, which
    // the sweep must delete.
    const auto leftover = fftest::leftoverOfAnEndedProcess("OZM-");
    std::filesystem::create_directories(leftover / "OEBPS" / "Images");
    fftest::writeFile(leftover / "OEBPS" / "Images" / "page.jpg", "x");
    // A leftover under another prefix, which a sweep for OZM- must not touch.
    const auto otherPrefix = fftest::leftoverOfAnEndedProcess("LLL-");
    // A folder held by another running process.
    fftest::OtherProcessFolder held("OZM-");
    ASSERT_TRUE(std::filesystem::exists(held.folder()));

    sweepTempDirs("OZM-");
    EXPECT_TRUE(std::filesystem::exists(mine));
    EXPECT_TRUE(std::filesystem::exists(held.folder()));
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(otherPrefix));

    // Once the other process ends, its folder counts as a leftover and the next sweep removes it.
    held.end();
    sweepTempDirs("OZM-");
    EXPECT_FALSE(std::filesystem::exists(held.folder())) << "a dead owner's folder is a leftover";
    // After mine is deleted, the following sweep clears what was left beside it, so the tmp folder
    // ends empty.
    removeTreeQuietly(mine);
    sweepTempDirs("OZM-");
    EXPECT_FALSE(std::filesystem::exists(mine));
    sweepTempDirs("LLL-");
    // Nothing of the folders is left, their markers included.
    EXPECT_TRUE(std::filesystem::is_empty(dir.tmp())) << fftest::listTree(dir.tmp()).size();
}

struct UserFolder {
    const char* label;
    // make receives the test's tmp folder and returns the path the sweeps must leave in place.
    std::function<std::filesystem::path(const std::filesystem::path& tmp)> make;  // returns what must survive
};

// Lets gtest print a parameter by its label.
void PrintTo(const UserFolder& u, std::ostream* os) { *os << u.label; }

class SweepOfUserFolders : public testing::TestWithParam<UserFolder> {};

// A folder that only shares our prefixes is the user's: no sweep removes it, whatever
// it holds, while a real leftover beside it goes.
TEST_P(SweepOfUserFolders, LeavesThemAlone) {
    fftest::TestDir dir;
    const auto leftover = fftest::leftoverOfAnEndedProcess("LLL-");
    // The user's folder sits beside a real leftover when both sweeps run, so the test also shows
    // the sweep did act.
    const auto mustStay = GetParam().make(dir.tmp());
    sweepTempDirs("OZM-");
    sweepTempDirs("LLL-");
    EXPECT_TRUE(std::filesystem::exists(mustStay)) << mustStay;
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SweepOfUserFolders,
    testing::Values(
        UserFolder{"emptyOzmFolder",
                   [](const std::filesystem::path& tmp) {
                       // An empty folder with the prefix and no marker beside it.
                       std::filesystem::create_directories(tmp / "OZM-notes");
                       return tmp / "OZM-notes";
                   }},
        UserFolder{"scansInALllFolder",
                   [](const std::filesystem::path& tmp) {
                       fftest::writeFile(tmp / "LLL-my-scans" / "page 1.jpg", "x");
                       return tmp / "LLL-my-scans" / "page 1.jpg";
                   }},
        UserFolder{"markerInsideTheFolder",
                   [](const std::filesystem::path& tmp) {
                       // The marker file is inside the folder instead of beside it.
                       fftest::writeFile(tmp / "OZM-copied" / ".OZM-copied.folioforge", "");
                       return tmp / "OZM-copied";
                   }},
        UserFolder{"markerThatIsAFolder",
                   [](const std::filesystem::path& tmp) {
                       std::filesystem::create_directories(tmp / "OZM-odd");
                       // Something with the marker's name exists beside the folder, but it is a
                       // directory.
                       std::filesystem::create_directories(tmp / ".OZM-odd.folioforge");
                       return tmp / "OZM-odd";
                   }},
        UserFolder{"fileNamedLikeAMarker",
                   [](const std::filesystem::path& tmp) {
                       std::filesystem::create_directories(tmp / "OZM-odd");
                       // A file with the marker's name sits beside the folder, holding text.
                       fftest::writeFile(tmp / ".OZM-odd.folioforge", "mine");
                       return tmp / "OZM-odd";
                   }},
        UserFolder{"lonelyFileNamedLikeAMarker",
                   [](const std::filesystem::path& tmp) {
                       // A marker-named file with no folder beside it; the file itself must
                       // survive.
                       fftest::writeFile(tmp / ".LLL-gone.folioforge", "mine");
                       return tmp / ".LLL-gone.folioforge";
                   }},
        UserFolder{"linkToAFolder",
                   [](const std::filesystem::path& tmp) {
                       fftest::writeFile(tmp / "elsewhere" / "page.jpg", "x");
                       // A symbolic link with the prefix that points to a folder elsewhere; the
                       // files behind the link must survive.
                       std::filesystem::create_directory_symlink(tmp / "elsewhere", tmp / "LLL-link");
                       return tmp / "elsewhere" / "page.jpg";
                   }}),
    [](const auto& info) { return std::string(info.param.label); });

// A replaced file keeps its permissions; a new one gets the usual ones.
TEST(Files, AtomicWriteKeepsTheModeOfTheFileItReplaces) {
    fftest::TestDir dir;
    const auto file = dir / "record.json";
    // The first write creates the file; its mode is then set to 0640 (owner read and write, group
    // read), which the second write must keep.
    writeFileAtomically(file, "first");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    writeFileAtomically(file, "second");
    EXPECT_EQ(readFile(file), "second");
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

// Unlike a plain rename, the no-replace rename never takes the place of what is there,
// an empty folder included (where results would otherwise vanish into a folder made
// meanwhile).
TEST(Files, RenameIfFreeNeverReplaces) {
    fftest::TestDir dir;
    fftest::writeFile(dir / "work" / "page.png", "pages");
    fftest::writeFile(dir / "file", "the user's");
    std::filesystem::create_directories(dir / "empty");
    // Both a regular file and an empty folder count as taken: the rename returns false and work
    // keeps its content.
    for (const char* taken : {"file", "empty"}) {
        EXPECT_FALSE(renameIfFree(dir / "work", dir / taken)) << taken;
        EXPECT_EQ(fftest::readFile(dir / "work" / "page.png"), "pages");
    }
    EXPECT_EQ(fftest::readFile(dir / "file"), "the user's");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "empty"));
    // With a free name the rename succeeds and moves the whole folder.
    EXPECT_TRUE(renameIfFree(dir / "work", dir / "free"));
    EXPECT_EQ(fftest::readFile(dir / "free" / "page.png"), "pages");
    EXPECT_FALSE(std::filesystem::exists(dir / "work"));
    // A missing source is an error, not a false return.
    EXPECT_THROW(renameIfFree(dir / "gone", dir / "other"), std::system_error);
}
