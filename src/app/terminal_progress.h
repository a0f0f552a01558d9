#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "model/progress_sink.h"

namespace app {

// One live line on a terminal that follows the running job: its step, the count of the
// step's items done of its total, their rate and the time left. It watches the job's
// own progress events (the sink calls a window gets) and only draws them; the engine
// treats it as a console, not as a window. The line is redrawn at most a few times a
// second, steps aside for the console lines printed between, and is cleared when the
// job ends.
class TerminalProgress : public model::ProgressSink {
public:
    // `fd` is the terminal (standard error); `stop` tells conversionAlive.
    TerminalProgress(int fd, std::stop_token stop);
    ~TerminalProgress() override;

    void progressBarTick(const std::string& command) override;
    void addMessage(const std::string&, const std::string&, bool) override {}
    bool conversionAlive() const override { return !stop_.stop_requested(); }
    bool isWindow() const override { return false; }

    // A new job: `prefix` (such as "[2/5] ") goes before its line.
    void startJob(const std::string& prefix);
    // The job ended: the line goes.
    void finish();
    // Prints a console line (to standard output) without tearing the live line.
    void printLine(const std::string& line);

    // The text of the line for the state given; `width` is the terminal's width.
    struct State {
        std::string prefix;
        std::string label;
        long long total = 0;  // 0: no count known (a busy step)
        long long done = 0;
        double seconds = 0;  // since the step started
    };
    static std::string render(const State& state, std::size_t width);

private:
    void draw(bool force);
    void clear();
    std::size_t width() const;

    using Clock = std::chrono::steady_clock;
    int fd_;
    std::stop_token stop_;
    std::mutex mutex_;
    State state_;
    Clock::time_point stepStart_ = Clock::now();
    Clock::time_point lastDraw_{};
    bool shown_ = false;
};

// The live line on standard error while this lives, when standard error is a terminal
// and the user wants it; console lines go around it meanwhile. Elsewhere (a pipe, a log
// file, --no-progress) nothing changes at all.
class ProgressOnTerminal {
public:
    ProgressOnTerminal(bool wanted, std::stop_token stop);
    ~ProgressOnTerminal();
    ProgressOnTerminal(const ProgressOnTerminal&) = delete;
    ProgressOnTerminal& operator=(const ProgressOnTerminal&) = delete;

    // The sink for the job, or null when there is no line.
    TerminalProgress* sink() { return line_ ? &*line_ : nullptr; }

private:
    std::optional<TerminalProgress> line_;
};

}  // namespace app
