#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {

// The program could not be started because it does not exist on the search path.
// Callers tell this apart from a program that ran and failed.
class ProgramNotFound : public std::runtime_error {
public:
    explicit ProgramNotFound(const std::string& program);
    const std::string& program() const { return program_; }

private:
    std::string program_;
};

// A program that ran and ended with a non-zero status while the caller asked for `check`.
class ProcessFailed : public std::runtime_error {
public:
    ProcessFailed(const std::string& program, int status, std::string output);
    int status() const { return status_; }
    const std::string& output() const { return output_; }

private:
    int status_;
    std::string output_;
};

// A program that did not end within its time limit; it has been killed.
class TimedOut : public std::runtime_error {
public:
    TimedOut(const std::string& program, std::chrono::milliseconds limit);
};

struct SubprocessSettings {
    std::optional<std::filesystem::path> cwd;
    bool captureStdout = true;
    bool captureStderr = true;     // captured separately unless mergeStderr
    bool mergeStderr = false;      // standard error goes into the captured standard output
    bool check = false;            // a non-zero exit status raises ProcessFailed
    std::optional<std::string> stdinData;  // fed to the child, then closed; otherwise /dev/null
    // Once a stop is requested the child and everything it started (its process group)
    // are killed and reaped, and subprocess_run throws platform::Cancelled.
    std::stop_token stop;
    // Longer than this (when set) and the child and its process group are killed and
    // subprocess_run throws TimedOut.
    std::chrono::milliseconds timeout{0};
};

struct CompletedProcess {
    int status = 0;        // exit status, or 128 + signal number
    std::string out;       // captured standard output (raw bytes)
    std::string err;       // captured standard error (empty when merged or not captured)
};

// Runs `command` (program name looked up on PATH, then its arguments) without a shell
// and waits for it. Throws ProgramNotFound when the program cannot be found,
// std::system_error for any other failure to start it, and platform::Cancelled when
// `settings.stop` was requested before the program ended, and TimedOut after the
// settings' time limit. The child runs in a process
// group of its own, so that a stop reaches whatever it started too.
CompletedProcess subprocess_run(const std::vector<std::string>& command,
                                const SubprocessSettings& settings = {});

// True when `program` names an executable file on PATH (or is a path to one).
bool programAvailable(const std::string& program);

}  // namespace platform
