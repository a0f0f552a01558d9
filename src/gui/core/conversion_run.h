#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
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
    // One row of the message list, in the window's markup. With `replace` the row takes
    // the place of the row this run added last, wherever that row now is.
    virtual void addMessage(const std::string& text, const std::string& kind, bool replace) = 0;
    virtual void hideProgressBar() = 0;
    // 0: running; 1: idle again, the run is over.
    virtual void modeConvert(int mode) = 0;
    // A desktop notification; `icon` is "Information" or "Critical".
    virtual void trayMessage(const std::string& text, const std::string& icon) = 0;
    // A modal message box; `kind` is "error". The text is plain.
    virtual void showDialog(const std::string& text, const std::string& kind) = 0;
    // A finished book file where it ended up (the window offers to open its folder).
    virtual void bookWritten(const std::string& /*path*/) {}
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

// The row of a finished book: its sentence and a link that opens its folder.
std::string bookRow(const std::filesystem::path& book, const std::optional<std::string>& takenName);
// A local path as a file URL, every byte outside the unreserved set percent-encoded.
std::string fileUrl(const std::filesystem::path& path);

// An error dialog's text: the heading, a blank line, what failed, and a traceback
// section only when there is a traceback to show.
std::string errorDialogText(const std::string& heading, const std::string& what, const std::string& trace);

class ConversionRun : public model::ProgressSink {
public:
    explicit ConversionRun(RunEvents& events) : events_(events) {}

    // One run over all sources; blocks the calling thread (the worker's). Whatever
    // fails, it ends with rows that say so and an idle window: it never throws.
    void run(RunSnapshot snapshot) noexcept;

    // Asks the run to stop: pools, child processes, renders and scans see it at once.
    void requestStop();
    bool stopRequested() const { return stop_.stop_requested(); }

    // One step of the once-a-second animation: the step's caption with 0 to 3 dots, in
    // the place of the step's row.
    void animate();
    std::string caption() const;

    // model::ProgressSink, called by the engine from any thread. Its rows come before
    // the row of the step that is running, which stays the last row.
    void progressBarTick(const std::string& command) override;
    void addMessage(const std::string& text, const std::string& icon, bool replace) override;
    bool conversionAlive() const override { return !stop_.stop_requested(); }

    // A row of the run that stays as it is.
    void say(const std::string& text, const std::string& kind);
    // The row of a step that is starting; it is replaced when the step ends.
    void sayStep(const std::string& text);
    // The step's end: this row takes the step row's place (or follows when there is none).
    void finishStep(const std::string& text, const std::string& kind);
    // The step being animated; empty: nothing.
    void setCaption(const std::string& text);

private:
    void emitRow(const std::string& text, const std::string& kind, bool replace);
    void notify(const std::string& text, const std::string& icon);
    void dialog(const std::string& text);
    void clean();
    void end(bool ready);
    bool pause(double seconds);
    void runJobs(RunSnapshot& snapshot, bool& runFailed, bool& lastFailed);
    // Returns false when the run must end (stopped).
    bool mobiStep(const RunSnapshot& snapshot, model::ConversionOptions& opt,
                  const std::vector<std::filesystem::path>& outputs, const std::string& prefix, bool& failed,
                  std::vector<std::filesystem::path>& books);
    void uploadCovers(const RunSnapshot& snapshot, model::ConversionOptions& opt, size_t volumes);
    void deleteOriginal(const std::filesystem::path& source, const std::vector<std::filesystem::path>& books,
                        const std::filesystem::path& targetDirectory);
    // The rows naming the finished books of a job, with the name each took.
    void sayBooks(const std::filesystem::path& source, const std::vector<std::filesystem::path>& books);
    void failWithSentence(const std::filesystem::path& job, const std::string& sentence);

    RunEvents& events_;
    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::string caption_;
    std::string shownCaption_;  // the caption as its row shows it now
    int dots_ = 0;
    bool stepLast_ = false;             // the run's last row is the row of a running step
    std::vector<std::string> jobRows_;  // the engine's rows of the running job
};

// Where a finished file of a run ends up: moved into `folder` when that is set, is not
// the file's own folder and has no file of that name; otherwise (also when the move
// fails) where the engine wrote it. Returns the final path.
std::filesystem::path moveInto(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace gui
