/*
 * Installs a sink with model::setConsole on construction that appends each line to a mutex-guarded
 * vector, and clears it with nullptr on destruction, so lines arrive only while the object lives.
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "model/console.h"

namespace fftest {

// Collects the engine's console lines while it lives (from any thread).
class ConsoleCapture {
public:
    ConsoleCapture() {
        model::setConsole([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~ConsoleCapture() { model::setConsole(nullptr); }
    // Copying is deleted because the installed sink captures this; a copy would read lines its
    // sink never receives.
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace fftest
