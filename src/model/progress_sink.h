#pragma once

#include <string>

namespace model {

// The optional receiver of a job's progress. The command line passes none; the desktop
// worker implements it. Implementations must accept calls from any thread; the engine
// itself calls it only from the job's driving thread.
struct ProgressSink {
    virtual ~ProgressSink() = default;
    // "tick" advances the bar; decimal digits N start a phase of N steps; any other text is the bar label.
    virtual void progressBarTick(const std::string& command) = 0;
    // Icons: "info", "warning", "error"; an empty text with an empty icon is a blank separator line.
    virtual void addMessage(const std::string& text, const std::string& icon, bool replace) = 0;
    // False once the user asked to stop.
    virtual bool conversionAlive() const = 0;
    // True for a window that follows the job (the desktop): the engine then reports
    // through the sink rather than on the console, and leaves the KindleGen check and the
    // MOBI stage to the window's worker. A console's progress line only watches the job.
    virtual bool isWindow() const { return true; }
};

// The job reports to a window (see ProgressSink::isWindow).
inline bool reportsToWindow(const ProgressSink* sink) {
    return sink && sink->isWindow();
}

}  // namespace model
