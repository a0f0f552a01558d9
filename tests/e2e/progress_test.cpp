// The live progress line of both command lines: on a terminal it shows the step and its
// count up to the total; anywhere else nothing of it appears.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct TerminalRun {
    int status = -1;
    std::string out;       // standard output (a pipe)
    std::string terminal;  // what the program wrote on its terminal (standard error)
};

// Runs a program whose standard error is a pseudo-terminal and whose standard output is
// a pipe, as in `ozm-c2e ... > log` typed at a terminal.
TerminalRun runOnTerminal(const std::vector<std::string>& command, const fs::path& cwd) {
    TerminalRun run;
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 40;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
    int out[2];
    if (::pipe(out) != 0) return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, slave, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&fa, master);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(slave);
    ::close(out[1]);
    if (rc != 0) return run;
    char buf[4096];
    bool terminalOpen = true, outOpen = true;
    while (terminalOpen || outOpen) {
        pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
        if (::poll(fds, 2, 1000) < 0) break;
        if (terminalOpen && fds[0].revents) {
            const ssize_t got = ::read(master, buf, sizeof buf);
            if (got > 0) run.terminal.append(buf, static_cast<size_t>(got));
            else terminalOpen = false;  // EIO once the program closed its side
        }
        if (outOpen && fds[1].revents) {
            const ssize_t got = ::read(out[0], buf, sizeof buf);
            if (got > 0) run.out.append(buf, static_cast<size_t>(got));
            else outOpen = false;
        }
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    ::close(master);
    ::close(out[0]);
    return run;
}

// Timing lines differ from run to run; everything else must not.
std::string withoutTimings(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([0-9]+(\.[0-9]+)? (seconds|sec))"), "T $2");
}

fs::path comic(const fs::path& folder, int chapters, int pages) {
    const auto r = fftest::run(
        {FF_FIXTURES, "comic", folder.string(), std::to_string(chapters), std::to_string(pages), "600", "900"});
    EXPECT_EQ(r.status, 0) << r.out;
    return folder;
}

TEST(ProgressLine, OnATerminalItCountsEveryPageToTheTotal) {
    fftest::TestDir dir;
    const fs::path book = comic(dir / "Book", 2, 6);
    const auto r = runOnTerminal({FF_C2E, "-p", "KPW5", "-f", "CBZ", book.string()}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.terminal;
    EXPECT_NE(r.terminal.find("Processing images  12/12"), std::string::npos) << r.terminal;
    EXPECT_NE(r.terminal.find("Compressing CBZ files  2/2"), std::string::npos) << r.terminal;
    // The line is cleared when the job ends.
    EXPECT_EQ(r.terminal.substr(r.terminal.size() - 4), "\r\033[K") << r.terminal;
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << "standard output is not the terminal";

    const auto quiet =
        runOnTerminal({FF_C2E, "--no-progress", "-p", "KPW5", "-f", "CBZ", "-o", (dir / "q.cbz").string(), book.string()},
                      dir.path());
    ASSERT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.terminal.find("Processing images"), std::string::npos) << quiet.terminal;
}

TEST(ProgressLine, TheSplitterShowsItsStepsToo) {
    fftest::TestDir dir;
    const auto made = fftest::run({FF_FIXTURES, "webtoon", (dir / "Toon").string(), "1", "2", "2400"});
    ASSERT_EQ(made.status, 0) << made.out;
    const auto r = runOnTerminal({FF_C2P, "-y", "1448", "-x", "1072", "-m", (dir / "Toon").string()}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.terminal;
    EXPECT_NE(r.terminal.find("Splitting images"), std::string::npos) << r.terminal;
}

// Piped or logged, the output is what it was before the line existed: the same as with
// --no-progress, without a control character.
TEST(ProgressLine, PipedOutputIsUnchanged) {
    fftest::TestDir dir;
    const fs::path book = comic(dir / "Book", 1, 3);
    const auto plain = fftest::run({FF_C2E, "-p", "KPW5", "-f", "CBZ", "-o", (dir / "a.cbz").string(), book.string()},
                                   dir.path());
    const auto off = fftest::run(
        {FF_C2E, "--no-progress", "-p", "KPW5", "-f", "CBZ", "-o", (dir / "b.cbz").string(), book.string()},
        dir.path());
    ASSERT_EQ(plain.status, 0) << plain.out;
    ASSERT_EQ(off.status, 0) << off.out;
    EXPECT_EQ(withoutTimings(std::regex_replace(plain.out, std::regex("a\\.cbz"), "X")),
              withoutTimings(std::regex_replace(off.out, std::regex("b\\.cbz"), "X")));
    EXPECT_EQ(plain.out.find('\r'), std::string::npos);
    EXPECT_EQ(plain.out.find('\033'), std::string::npos);
}

}  // namespace
