#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "model/conversion_options.h"
#include "model/progress_sink.h"
#include "writers/kindle.h"

// The desktop's conversion run without any Qt: the window wires it to its widgets
// through RunEvents, and tests drive it against the real engine without a window.
namespace gui {

// What a run tells its window. Calls come from the worker thread, from the engine's
// pool callbacks and from the animator, always one at a time and in the order the run
// decided them, so a queue to the window keeps the message list consistent.
struct RunEvents {
    virtual ~RunEvents() = default;
    virtual void progressBarTick(const std::string& command) = 0;
    // With `replace` the window removes the row that this run added last, and only
    // that row, before adding the new one.
    virtual void addMessage(const std::string& text, const std::string& kind, bool replace) = 0;
    virtual void hideProgressBar() = 0;
    // 0: running, 1: idle again.
    virtual void modeConvert(int mode) = 0;
    // A desktop notification; `icon` is "Information" or "Critical".
    virtual void trayMessage(const std::string& text, const std::string& icon) = 0;
    // A modal message box; `kind` is "error".
    virtual void showDialog(const std::string& text, const std::string& kind) = 0;
    // The run is over: the next source added clears the list first.
    virtual void runEnded() = 0;
};

// Everything a run needs, taken on the window's thread before it starts.
struct RunSnapshot {
    model::ConversionOptions options;  // raw, before checkOptions
    std::string format;                // the format value of the list ("MOBI-PASSTHROUGH", ...)
    std::vector<std::filesystem::path> sources;
    std::filesystem::path targetDirectory;  // empty: beside each source
    writers::kindle::PartitionLister partitions = platform::mountedPartitions;
};

// The text of the ready line (with its links).
std::string readyLine();

class ConversionRun : public model::ProgressSink {
public:
    explicit ConversionRun(RunEvents& events) : events_(events) {}

    // One run over all sources; blocks the calling thread (the worker's).
    void run(RunSnapshot snapshot);

    // Asks the run to stop: pools, child processes, renders and scans see it at once.
    void requestStop();
    bool stopRequested() const { return stop_.stop_requested(); }

    // One step of the once-a-second animation: the caption with 0 to 3 dots, replacing
    // the caption row only when that row is still the last one this run added.
    void animate();
    std::string caption() const;

    // model::ProgressSink, called by the engine from any thread.
    void progressBarTick(const std::string& command) override;
    void addMessage(const std::string& text, const std::string& icon, bool replace) override;
    bool conversionAlive() const override { return !stop_.stop_requested(); }

    // A row of the run itself; `replaceOwn` replaces the run's last row only when no
    // other row (an engine warning) came after it.
    void say(const std::string& text, const std::string& kind, bool replaceOwn = false);
    // The step being animated; empty: nothing.
    void setCaption(const std::string& text);

private:
    void notify(const std::string& text, const std::string& icon);
    void clean();
    bool pause(double seconds);
    // Returns false when the run must end (stopped).
    bool mobiStep(const RunSnapshot& snapshot, model::ConversionOptions& opt,
                  const std::vector<std::filesystem::path>& outputs, const std::string& prefix, bool& failed);
    void moveInto(const std::filesystem::path& file, const std::filesystem::path& folder);

    RunEvents& events_;
    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::string caption_;
    int dots_ = 0;
    bool ownLast_ = false;  // the last row of the list is this run's own
};

// The version in KindleGen's banner: the text after the first "V" of the first line that
// holds "Amazon kindlegen", up to the next blank; empty without such a line.
std::string kindleGenVersion(const std::string& output);
// True for a dotted version below 2.9; a version that is not a dotted number is not
// called outdated.
bool kindleGenOutdated(const std::string& version);

}  // namespace gui
