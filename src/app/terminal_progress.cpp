/*
 * Keeps one live status line on a terminal descriptor for a running job. Job commands (a count, a
 * tick or a label) change a State guarded by one mutex, and draw turns that State into text
 * through render, at most every 250 ms unless forced. printLine clears the line, prints to
 * standard output and redraws it, so console text never lands inside it. ProgressOnTerminal
 * creates the line only for an interactive standard error and routes the console through it until
 * it is destroyed.
 */
#include "app/terminal_progress.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "model/console.h"
#include <sys/ioctl.h>
#include <unistd.h>

namespace app {

namespace {

// Redraws of a moving count; a new step or label is drawn at once.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

// "Erase the line" for a terminal: back to its start and clear to its end.
const std::string kClearLine = "\r\033[K";

// True only for a nonempty string of digits, so "12" is a step count while "tick", "-3" and "" are
// not.
bool isCount(const std::string& command) {
    return !command.empty() && std::all_of(command.begin(), command.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
    });
}

// Rounds to whole seconds and clamps negatives to zero: 75.4 gives "1:15", and 3725 gives
// "1:02:05".
std::string minutesSeconds(double seconds) {
    const long long s = std::llround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// Loops because write may put out fewer bytes than asked for.
void writeAll(int fd, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t put = ::write(fd, text.data() + at, text.size() - at);
        if (put <= 0) return;  // a terminal that went away takes no more progress
        at += static_cast<std::size_t>(put);
    }
}

}  // namespace

TerminalProgress::TerminalProgress(int fd, std::stop_token stop) : fd_(fd), stop_(std::move(stop)) {}

TerminalProgress::~TerminalProgress() { finish(); }

// Example: 30 done of 120 after 10 s gives a rate of 3.0/s and (120-30)/3 = 30 s left, so the line
// reads "  30/120  3.0/s  0:30 left".
std::string TerminalProgress::render(const State& s, std::size_t width) {
    std::string line = s.prefix + (s.label.empty() ? std::string("Working") : s.label);
    if (s.total > 0) {
        line += "  " + std::to_string(s.done) + "/" + std::to_string(s.total);
        // A rate needs a moment of history before it means anything.
        if (s.done > 0 && s.seconds >= 0.5) {
            const double rate = static_cast<double>(s.done) / s.seconds;
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", rate);
            line += std::string("  ") + text + "/s";
            if (s.done < s.total) line += "  " + minutesSeconds(static_cast<double>(s.total - s.done) / rate) + " left";
        }
    } else {
        line += "  " + minutesSeconds(s.seconds);
    }
    // A line longer than the terminal would wrap, and a wrapped line cannot be redrawn.
    if (width > 1 && line.size() > width - 1) line.resize(width - 1);
    return line;
}

std::size_t TerminalProgress::width() const {
    winsize size{};
    // Falls back to 80 columns when the descriptor is no terminal or reports a zero width.
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void TerminalProgress::progressBarTick(const std::string& command) {
    std::lock_guard lock(mutex_);
    if (command == "tick") {
        ++state_.done;
        // The tick that completes the count forces a draw, so the rate limit cannot hide the final
        // count.
        draw(state_.total > 0 && state_.done >= state_.total);
        return;
    }
    if (isCount(command)) {
        // "1" is a busy step without a count.
        const long long n = std::stoll(command);
        // A count of 0 or 1 leaves total at 0, so render shows the elapsed time instead of a
        // fraction; the step clock restarts.
        state_.total = n > 1 ? n : 0;
        state_.done = 0;
        stepStart_ = Clock::now();
        draw(true);
        return;
    }
    state_.label = command;
    draw(true);
}

void TerminalProgress::startJob(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    state_ = State{};
    state_.prefix = prefix;
    stepStart_ = Clock::now();
    draw(true);
}

void TerminalProgress::finish() {
    std::lock_guard lock(mutex_);
    clear();
}

void TerminalProgress::printLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    const bool wasShown = shown_;
    clear();
    std::cout << line << std::endl;
    // Redraws only a line that was visible, so text printed after finish leaves no line behind.
    if (wasShown) draw(true);
}

void TerminalProgress::clear() {
    if (!shown_) return;
    writeAll(fd_, kClearLine);
    shown_ = false;
}

void TerminalProgress::draw(bool force) {
    const auto now = Clock::now();
    // An unforced draw within 250 ms of the last one is dropped; a hidden line is always drawn.
    if (!force && shown_ && now - lastDraw_ < kRedrawEvery) return;
    state_.seconds = std::chrono::duration<double>(now - stepStart_).count();
    writeAll(fd_, kClearLine + render(state_, width()));
    shown_ = true;
    lastDraw_ = now;
}

ProgressOnTerminal::ProgressOnTerminal(bool wanted, std::stop_token stop) {
    if (!wanted || !::isatty(STDERR_FILENO)) return;
    line_.emplace(STDERR_FILENO, std::move(stop));
    // The lambda captures this, so the destructor has to replace the console before the object
    // goes.
    model::setConsole([this](const std::string& text) { line_->printLine(text); });
}

ProgressOnTerminal::~ProgressOnTerminal() {
    if (!line_) return;
    line_->finish();
    model::setConsole([](const std::string& text) { std::cout << text << std::endl; });
}

}  // namespace app
