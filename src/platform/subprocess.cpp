/*
 * Runs a command with posix_spawnp. Stdin comes from /dev/null or a pipe, and stdout and stderr go
 * to pipes as the settings ask. A single poll loop then reads output, writes input without
 * blocking, watches a wake pipe written on a stop request and, once the streams close, waits for
 * the child's exit. On a timeout or stop, the child's process group is killed and reaped before
 * TimedOut or Cancelled is thrown. Otherwise the exit status is decoded and optionally checked.
 * Pipe and FileActions release their resources on every path out, including exceptions.
 */
#include "platform/subprocess.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "platform/cancel.h"

// The parent's current environment is passed to each child, so values set through setEnvironment
// reach it.
extern char** environ;

namespace platform {

ProgramNotFound::ProgramNotFound(const std::string& program)
    : std::runtime_error("Program not found: " + program), program_(program) {}

ProcessFailed::ProcessFailed(const std::string& program, int status, std::string output)
    : std::runtime_error(program + " exited with status " + std::to_string(status)),
      status_(status), output_(std::move(output)) {}

namespace {
// Shortest decimal seconds: 1500 ms gives "1.5", and 2050 ms gives "2" plus "050" from "1050",
// trimmed to "05", so "2.05". 3000 ms gives "3".
std::string secondsText(std::chrono::milliseconds limit) {
    const long long ms = limit.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}
}  // namespace

TimedOut::TimedOut(const std::string& program, std::chrono::milliseconds limit)
    : std::runtime_error(program + " did not finish within " + secondsText(limit) + " seconds.") {}

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    void open() {
        // O_CLOEXEC keeps both ends out of any exec. The child still gets its ends, because dup2
        // targets do not inherit the flag.
        if (::pipe2(fd, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    }
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    // Closing both ends here means a throw anywhere after open leaks no descriptor.
    ~Pipe() { closeEnd(0); closeEnd(1); }
};

struct FileActions {
    posix_spawn_file_actions_t fa;
    FileActions() { posix_spawn_file_actions_init(&fa); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to an executable regular file counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool programAvailable(const std::string& program) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return isExecutableFile(program);
    const char* path = std::getenv("PATH");
    // This fallback search path is used only when PATH is unset.
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= test lets a trailing empty entry ("/bin:") be tried as well, as the current folder.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        if (isExecutableFile(dir + "/" + program)) return true;
        start = end + 1;
    }
    return false;
}

CompletedProcess subprocess_run(const std::vector<std::string>& command, const SubprocessSettings& settings) {
    if (command.empty()) throw std::invalid_argument("subprocess_run: empty command");

    Pipe outPipe, errPipe, inPipe;
    FileActions actions;
    auto* fa = &actions.fa;

    if (settings.stdinData) {
        inPipe.open();
        posix_spawn_file_actions_adddup2(fa, inPipe.fd[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // Merging needs the stdout pipe even when stdout was not asked for, since stderr is written
    // into it.
    const bool captureOut = settings.captureStdout || settings.mergeStderr;
    if (captureOut) {
        outPipe.open();
        posix_spawn_file_actions_adddup2(fa, outPipe.fd[1], STDOUT_FILENO);
    }
    if (settings.mergeStderr) {
        posix_spawn_file_actions_adddup2(fa, captureOut ? outPipe.fd[1] : STDOUT_FILENO, STDERR_FILENO);
    } else if (settings.captureStderr) {
        errPipe.open();
        posix_spawn_file_actions_adddup2(fa, errPipe.fd[1], STDERR_FILENO);
    }
    // The child changes folder just before exec, and the parent's working folder stays as it was.
    if (settings.cwd) posix_spawn_file_actions_addchdir_np(fa, settings.cwd->c_str());

    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    // The spawn interface takes char*, and the command strings outlive the call.
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Children start with default signal handling whatever the parent ignores.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // ... and with no signal blocked (the command line blocks its interrupt signals in
    // every thread to handle them on one), in a process group of their own so that a stop
    // can end them together with their own children.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Group 0 makes the child's pid its group id, which is what kill(-pid) relies on below.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], fa, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // A missing cwd also makes spawn report ENOENT, so ProgramNotFound is thrown only when the
        // folder exists.
        if (rc == ENOENT && !(settings.cwd && !std::filesystem::is_directory(*settings.cwd)))
            throw ProgramNotFound(command[0]);
        throw std::system_error(rc, std::generic_category(), command[0]);
    }

    // The parent must drop its copies of the child's ends. Otherwise reads never see end of file,
    // and the child never sees the end of its input.
    outPipe.closeEnd(1);
    errPipe.closeEnd(1);
    inPipe.closeEnd(0);

    // A stop request wakes the wait below through this pipe.
    Pipe wake;
    wake.open();
    ::fcntl(wake.fd[1], F_SETFL, O_NONBLOCK);
    // If a stop was already requested, the callback runs at once on this thread. Declared after
    // wake, it is unregistered before wake's descriptors close.
    std::stop_callback onStop(settings.stop, [&wake] {
        const char byte = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wake.fd[1], &byte, 1);
    });

    CompletedProcess result;
    std::string input = settings.stdinData.value_or(std::string());
    size_t written = 0;
    if (inPipe.fd[1] >= 0) {
        ::fcntl(inPipe.fd[1], F_SETFL, O_NONBLOCK);
        // With no input, the child sees end of file straight away.
        if (input.empty()) inPipe.closeEnd(1);
    }

    using Clock = std::chrono::steady_clock;
    // A zero or negative timeout means no limit.
    const bool limited = settings.timeout.count() > 0;
    const Clock::time_point deadline = Clock::now() + settings.timeout;
    bool timedOut = false;
    int wstatus = 0;
    bool reaped = false;
    char buf[65536];
    // Once the streams are closed, the child's end is waited for on a process file
    // descriptor, which wakes the poll the moment it exits; where the kernel has none,
    // the wait looks again every few milliseconds.
    struct PidFd {
        int fd = -1;
        bool tried = false;
        ~PidFd() {
            if (fd >= 0) ::close(fd);
        }
    } pidfd;
    // The loop ends on a stop, the deadline, a reaped child or a poll error other than EINTR.
    while (!settings.stop.stop_requested()) {
        if (limited && Clock::now() >= deadline) {
            timedOut = true;
            break;
        }
        const bool streams = outPipe.fd[0] >= 0 || errPipe.fd[0] >= 0 || inPipe.fd[1] >= 0;
        if (!streams) {
            // Nothing more to read or write: wait for the end of the child, still
            // looking at the stop request.
            const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
            if (done == pid) {
                reaped = true;
                break;
            }
            if (done < 0 && errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "waitpid");
            // The pidfd is opened only once. If the syscall fails, fd stays -1 and the loop falls
            // back to a 5 ms poll.
            if (!pidfd.tried) {
                pidfd.tried = true;
#ifdef SYS_pidfd_open
                pidfd.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
            }
        }
        // Room for three pipes, the wake pipe and the pidfd.
        pollfd fds[5];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outPipe.fd[0] >= 0) {
            outIdx = n;
            fds[n++] = {outPipe.fd[0], POLLIN, 0};
        }
        if (errPipe.fd[0] >= 0) {
            errIdx = n;
            fds[n++] = {errPipe.fd[0], POLLIN, 0};
        }
        if (inPipe.fd[1] >= 0) {
            inIdx = n;
            fds[n++] = {inPipe.fd[1], POLLOUT, 0};
        }
        fds[n++] = {wake.fd[0], POLLIN, 0};
        const bool onPidFd = !streams && pidfd.fd >= 0;
        if (onPidFd) fds[n++] = {pidfd.fd, POLLIN, 0};
        // With open streams or a pidfd, poll can block until something happens. Otherwise it
        // rechecks waitpid every 5 ms.
        int wait = streams || onPidFd ? -1 : 5;
        if (limited) {
            // Rounding up keeps poll from returning just before the deadline and spinning: 2.3 ms
            // left waits 3 ms. The value is clamped at 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int leftMs = static_cast<int>(std::max<long long>(0, left));
            wait = wait < 0 ? leftMs : std::min(wait, leftMs);
        }
        if (::poll(fds, n, wait) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        auto drain = [&](int idx, Pipe& p, std::string& into) {
            // POLLHUP is included so that a closed writer is read as 0 bytes, which closes this
            // end.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(p.fd[0], buf, sizeof buf);
            if (got > 0) into.append(buf, static_cast<size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) p.closeEnd(0);
        };
        drain(outIdx, outPipe, result.out);
        drain(errIdx, errPipe, result.err);
        if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // An error or hang-up on the input end means the child closed its end, so the rest of
            // the input is abandoned.
            if (fds[inIdx].revents & (POLLERR | POLLHUP)) {
                inPipe.closeEnd(1);
            } else {
                ssize_t put = ::write(inPipe.fd[1], input.data() + written, input.size() - written);
                if (put > 0) written += static_cast<size_t>(put);
                else if (put < 0 && errno != EAGAIN && errno != EINTR) inPipe.closeEnd(1);
                // Closing after the last byte gives the child end of file.
                if (written >= input.size()) inPipe.closeEnd(1);
            }
        }
    }

    // A child already reaped returns normally even if a stop came afterwards.
    if (!reaped && (timedOut || settings.stop.stop_requested())) {
        // The whole group goes: a tool that started helpers of its own must not leave
        // them writing into a folder that is about to be removed.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        // The child is reaped, retrying on EINTR, so no zombie is left behind.
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        if (timedOut) throw TimedOut(command[0], settings.timeout);
        throw Cancelled();
    }
    if (!reaped) {
        // This is reached when poll failed before the child was reaped, and it blocks until the
        // child exits.
        while (::waitpid(pid, &wstatus, 0) < 0) {
            if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
        }
    }
    // A death by signal maps to 128 plus the signal number: SIGKILL (9) gives 137.
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);

    if (settings.check && result.status != 0)
        throw ProcessFailed(command[0], result.status, result.out + result.err);
    return result;
}

}  // namespace platform
