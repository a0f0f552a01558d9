/*
 * Drives one conversion of a list of sources on the calling worker thread and reports each step to
 * a RunEvents window, both directly and through the ProgressSink calls the engine makes. run may
 * first fuse the sources into one job. For each job it pauses briefly, builds the book through the
 * engine, and then either moves the outputs into the target folder or hands them to mobiStep,
 * which builds, fixes and moves MOBI files and may upload covers. One mutex guards the caption,
 * the dot counter, the own-row flag and every call into the events, so the worker, engine threads
 * and the animator never interleave. A stop from any thread reaches the shared stop source; at its
 * checks the run deletes what the current job wrote and ends through clean.
 */
#include "gui/conversion_run.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>

#include "imaging/cover.h"
#include "jobs/driver.h"
#include "jobs/options.h"
#include "jobs/passthrough.h"
#include "jobs/shared.h"
#include "model/errors.h"
#include "platform/cancel.h"
#include "writers/mobi.h"

namespace gui {

namespace fs = std::filesystem;

namespace {

// The closing error row of a failed book, shown after the warning row or after the error dialog.
const char* const kFailedBook =
    "The Forge could not finish this book. Open Help & FAQ for simple next steps.";

// The caption of the writing step for a format value.
std::string creatingCaption(const std::string& format) {
    // Any other value, such as a MOBI format, gets the EPUB caption, because on a MOBI run
    // mobiStep builds a MOBI beside each EPUB output.
    if (format == "CBZ") return "Creating CBZ files";
    if (format == "PDF") return "Creating PDF files";
    if (format == "AZW3") return "Creating AZW3 files";
    return "Creating EPUB files";
}

// The MOBI path expected beside an EPUB, with the same folder and stem: book.epub gives book.mobi.
// The copy keeps the caller's path unchanged.
fs::path mobiSibling(const fs::path& epub) {
    fs::path mobi = epub;
    return mobi.replace_extension(".mobi");
}

// Ignores any error, so a missing file or a failed removal never throws out of cleanup.
void removeQuietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

// Removes the job's outputs and, for a MOBI run, the MOBI built from each EPUB.
void removeOutputs(const std::vector<fs::path>& outputs, bool mobi) {
    // Only EPUB outputs also lose a sibling MOBI; a CBZ or PDF output is deleted alone.
    for (const fs::path& out : outputs) {
        removeQuietly(out);
        if (mobi && out.extension() == ".epub") removeQuietly(mobiSibling(out));
    }
}

}  // namespace

// Every holder of the token sees the stop, and the notification also wakes a pause in progress.
void ConversionRun::requestStop() {
    stop_.request_stop();
    wake_.notify_all();
}

// Read under the mutex because the animator reads it while the worker changes it.
std::string ConversionRun::caption() const {
    std::lock_guard lock(mutex_);
    return caption_;
}

void ConversionRun::setCaption(const std::string& text) {
    std::lock_guard lock(mutex_);
    caption_ = text;
}

// The dots run 0, 1, 2, 3 and back to 0, so "Creating EPUB files" is followed by "Creating EPUB
// files." and so on. Nothing shows with an empty caption or after a stop. Passing ownLast_ as
// replace means that after an engine row, the first step adds a fresh caption row below it instead
// of removing that row.
void ConversionRun::animate() {
    std::lock_guard lock(mutex_);
    if (caption_.empty() || stop_.stop_requested()) return;
    events_.addMessage(caption_ + std::string(static_cast<size_t>(dots_), '.'), "info", ownLast_);
    ownLast_ = true;
    dots_ = (dots_ + 1) % 4;
}

// Marks the new row as the run's own, so a later say with replaceOwn or an animate step can
// replace it.
void ConversionRun::say(const std::string& text, const std::string& kind, bool replaceOwn) {
    std::lock_guard lock(mutex_);
    events_.addMessage(text, kind, replaceOwn && ownLast_);
    ownLast_ = true;
}

// The engine's replace flag is passed through unchanged, because the engine decides about its own
// rows.
void ConversionRun::addMessage(const std::string& text, const std::string& icon, bool replace) {
    std::lock_guard lock(mutex_);
    events_.addMessage(text, icon, replace);
    // A row of the engine: the run's own row is no longer the last one.
    ownLast_ = false;
}

void ConversionRun::progressBarTick(const std::string& command) {
    std::lock_guard lock(mutex_);
    events_.progressBarTick(command);
}

void ConversionRun::notify(const std::string& text, const std::string& icon) {
    std::lock_guard lock(mutex_);
    events_.trayMessage(text, icon);
}

// Waits the given seconds, for example 0.5 between jobs, with the mutex released during the wait.
// The predicate is always false, so a notification alone never ends the wait; only the timeout or
// a stop does. Returns false when the run was stopped.
bool ConversionRun::pause(double seconds) {
    std::unique_lock lock(mutex_);
    const std::stop_token token = stop_.get_token();
    wake_.wait_for(lock, token, std::chrono::duration<double>(seconds), [] { return false; });
    return !token.stop_requested();
}

// The empty caption stops the animation before the list and progress bar are closed. The window
// returns to idle with modeConvert(1) last. The mutex is released around say and notify because
// both take it themselves, and std::mutex is not recursive.
void ConversionRun::clean() {
    setCaption({});
    {
        std::lock_guard lock(mutex_);
        events_.runEnded();
        events_.hideProgressBar();
    }
    say("<b>Conversion interrupted.</b>", "error");
    notify("Conversion interrupted.", "Critical");
    std::lock_guard lock(mutex_);
    events_.modeConvert(1);
}

void ConversionRun::moveInto(const fs::path& file, const fs::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    // An error from equivalent, such as a folder that does not exist, counts as a different
    // folder. The move is then tried and fails quietly, leaving the file where it was.
    if (fs::equivalent(file.parent_path(), folder, ec)) return;
    const fs::path target = folder / file.filename();
    // A name already taken in the folder keeps the file where the engine wrote it.
    if (fs::exists(target, ec)) return;
    fs::rename(file, target, ec);
    if (ec) {
        // Another file system: copy, then remove the original only when the copy is whole.
        std::error_code copyError;
        fs::copy_file(file, target, copyError);
        if (copyError) {
            // A partial copy is deleted so the folder holds no broken file, and the source is left
            // as it was.
            removeQuietly(target);
            return;
        }
        removeQuietly(file);
    }
}

// Builds MOBI files from the outputs, fixes each one with its recorded book identifier, and moves
// the results. Where a device with cover support is mounted, it also uploads the covers. Returns
// false only after a stop, once the outputs are removed and clean has run. Every other ending
// returns true, with failed set on any failure.
bool ConversionRun::mobiStep(const RunSnapshot& snapshot, model::ConversionOptions& opt,
                             const std::vector<fs::path>& outputs, const std::string& prefix, bool& failed) {
    progressBarTick(prefix + "Creating MOBI files");
    // The bar's length is 2 × outputs + 1, so 3 outputs give 7; the fix loop below ticks once per
    // output.
    progressBarTick(std::to_string(2 * outputs.size() + 1));
    progressBarTick("tick");
    say("Creating MOBI files", "info");
    setCaption("Creating MOBI files");

    writers::kindle::MobiResult failure;
    try {
        // The first result with a nonzero code becomes the failure, and later results are not
        // looked at.
        for (const auto& r : writers::kindle::makeMOBI(outputs, opt, this))
            if (r.code != 0) {
                failure = r;
                break;
            }
    } catch (const std::exception& e) {
        // A stop ends the running KindleGen; anything else fails the step like KindleGen would.
        if (!stopRequested()) failure = {-1, e.what(), outputs.empty() ? fs::path() : outputs.front(), {}};
    }
    // A stop seen after the build, whether or not the build failed, removes the EPUB outputs and
    // their MOBI siblings.
    if (stopRequested()) {
        removeOutputs(outputs, true);
        clean();
        return false;
    }
    if (failure.code == 0) {
        setCaption({});
        say("Creating MOBI files... <b>Done!</b>", "info", true);
        say("Processing MOBI files", "info");
        setCaption("Processing MOBI files");
        bool fixFailed = false;
        std::vector<fs::path> mobis;
        for (size_t i = 0; i < outputs.size(); ++i) {
            writers::kindle::MobiFixResult fix;
            // opt.covers pairs each output, by index, with a cover object and the identifier
            // passed to the fix. An output without an entry fails the step.
            if (i < opt.covers.size()) {
                fix = writers::kindle::makeMOBIFix(opt, outputs[i], opt.covers[i].second,
                                                   jobs::finalize_passthrough_mobi);
            } else {
                fix.ok = false;
                fix.error = "No book identifier was recorded for " + outputs[i].string() + ".";
            }
            progressBarTick("tick");
            if (!fix.ok) {
                fixFailed = true;
                std::cout << "Failed to tweak KindleGen output: " << fix.error << std::endl;
                break;
            }
            // When the fix reports no path, the MOBI is taken to lie beside its EPUB.
            mobis.push_back(fix.mobi.empty() ? mobiSibling(outputs[i]) : fix.mobi);
        }
        if (!fixFailed) {
            // MOBI files move only after every fix succeeded; after the first failed fix, none is
            // moved.
            for (const fs::path& mobi : mobis) moveInto(mobi, snapshot.targetDirectory);
            say("Processing MOBI files... <b>Done!</b>", "info", true);
            setCaption({});
            // The profile and the partition lister locate a mounted device. Covers go up only when
            // it has a path and cover support, and only for outputs with a cover object.
            writers::kindle::Kindle device(opt.profile, snapshot.partitions);
            if (device.path && device.coverSupport) {
                for (size_t i = 0; i < outputs.size() && i < opt.covers.size(); ++i)
                    if (opt.covers[i].first)
                        opt.covers[i].first->saveToKindle(*device.path, opt.covers[i].second);
                say("Kindle detected. Uploading covers... <b>Done!</b>", "info");
            }
        } else {
            setCaption({});
            // Both the sibling names and the paths the fixes returned are removed, since fix.mobi
            // can differ from the sibling name.
            for (const fs::path& out : outputs) removeQuietly(mobiSibling(out));
            for (const fs::path& mobi : mobis) removeQuietly(mobi);
            say("Failed to process MOBI file!", "error");
            notify("Failed to process MOBI file!", "Critical");
            failed = true;
        }
        return true;
    }

    setCaption({});
    std::error_code ec;
    // The size is read before removeOutputs deletes the EPUB, and a missing file gives 0. Integer
    // division rounds down: 400,000,000 bytes give 381.
    const auto bytes = fs::file_size(failure.epub, ec);
    const std::uintmax_t mib = ec ? 0 : bytes / 1024 / 1024;
    removeOutputs(outputs, true);
    say("KindleGen failed to create MOBI!", "error");
    say(failure.error, "error");
    notify("KindleGen failed to create MOBI!", "Critical");
    // Code 1 with a message also opens a dialog holding the tool's own text.
    if (failure.code == 1 && !failure.error.empty()) {
        std::lock_guard lock(mutex_);
        events_.showDialog("KindleGen error:\n\n" + failure.error, "error");
    }
    // This code adds a hint with the EPUB size computed above.
    if (failure.code == 23026) {
        say("Created EPUB file was too big. Weird file structure?", "error");
        say("EPUB file: " + std::to_string(mib) + "MB. Supported size: ~350MB.", "error");
    }
    failed = true;
    return true;
}

// Every return, through clean or at the end, puts the window back to idle after the running mode
// set here.
void ConversionRun::run(RunSnapshot snapshot) {
    {
        std::lock_guard lock(mutex_);
        events_.modeConvert(0);
    }
    // The run deletes a source itself, and only once its book is complete.
    const bool deleteOriginals = snapshot.options.delete_;
    // With the flag cleared, the engine never deletes a source itself, so a source survives until
    // its MOBI step has finished too.
    snapshot.options.delete_ = false;
    // The engine checks this token, so a stop also ends work inside the engine.
    snapshot.options.stop = stop_.get_token();

    std::vector<fs::path> jobs = snapshot.sources;
    bool runFailed = false;
    if (snapshot.options.filefusion) {
        say("Attempting file fusion", "info");
        try {
            model::ConversionOptions opt = jobs::checkOptions(snapshot.options);
            // Without an output folder, the fusion is written beside the first source. The folder
            // is stored back in the snapshot so that every later checkOptions uses it.
            if (!snapshot.options.output && !jobs.empty()) opt.output = jobs.front().parent_path().string();
            snapshot.options.output = opt.output;
            try {
                // The fused book becomes the only job. On failure the list is emptied so that no
                // source runs alone, and the error goes on to the outer handler.
                jobs = {jobs::makeFusion(opt, jobs)};
            } catch (...) {
                jobs.clear();
                throw;
            }
            say("Created fusion at " + jobs.front().string(), "info");
        } catch (const std::exception& e) {
            std::cout << "Fusion Failed. " << e.what() << std::endl;
            say(std::string("Fusion Failed. ") + e.what(), "error", true);
            runFailed = true;
        }
    } else if (jobs.size() > 1 && snapshot.options.title != "defaulttitle") {
        const std::string text =
            "Process Failed. Custom title can't be set when processing more than 1 source.";
        std::cout << text << "\nDid you forget to check fusion?" << std::endl;
        say(text, "error", true);
        say("Did you forget to check fusion?", "error");
        jobs.clear();
        runFailed = true;
    }

    // Any format value containing MOBI, such as "MOBI-PASSTHROUGH", takes the MOBI step after the
    // build.
    const bool mobi = snapshot.format.find("MOBI") != std::string::npos;
    // Holds only the latest job's result; together with runFailed, it decides whether the ready
    // line appears at the end.
    bool lastFailed = false;
    const size_t n = jobs.size();
    for (size_t i = 0; i < n; ++i) {
        const fs::path& job = jobs[i];
        // The second of five jobs gets "[2/5] ".
        const std::string prefix = "[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] ";
        // Each job, the first included, starts after a half-second pause that ends at once on a
        // stop.
        if (!pause(0.5)) {
            clean();
            return;
        }
        bool failed = false;
        say("<b>" + prefix + "Source:</b> " + job.string(), "info");
        const std::string step = creatingCaption(snapshot.format);
        say(step, "info");
        setCaption(step);

        model::ConversionOptions opt;
        std::vector<fs::path> outputs;
        // Tells the stop check whether outputs holds the engine's list; a build that threw left
        // nothing to remove here.
        bool returned = false;
        try {
            // Each job checks the raw snapshot options afresh, and each copy gets the run's token.
            opt = jobs::checkOptions(snapshot.options);
            opt.stop = stop_.get_token();
            outputs = jobs::makeBook(opt, job, this, prefix);
            returned = true;
        } catch (const model::UserWarning& e) {
            if (!stopRequested()) {
                setCaption({});
                failed = true;
                say(e.what(), "warning");
                say(kFailedBook, "error");
                notify("Error during conversion!", "Critical");
            }
        } catch (const platform::Cancelled&) {
            // Only a stop raises it.
        } catch (const std::exception& e) {
            if (!stopRequested()) {
                setCaption({});
                failed = true;
                std::string trace;
                // Only a TracedError carries a trace; any other error shows an empty traceback,
                // still passed through sanitizeTrace.
                if (auto* traced = dynamic_cast<const model::TracedError*>(&e)) trace = traced->trace();
                {
                    std::lock_guard lock(mutex_);
                    events_.showDialog("Error during conversion " + job.string() + ":\n\n" + e.what() +
                                           "\n\nTraceback:\n" + jobs::sanitizeTrace(trace),
                                       "error");
                }
                say(kFailedBook, "error");
                notify("Error during conversion!", "Critical");
            }
        }
        {
            std::lock_guard lock(mutex_);
            events_.hideProgressBar();
        }
        // A stop during the build deletes this job's outputs, with their MOBI siblings on a MOBI
        // run, and ends the run.
        if (stopRequested()) {
            if (returned) removeOutputs(outputs, mobi);
            clean();
            return;
        }
        lastFailed = failed;
        if (failed) continue;

        setCaption({});
        say(step + "... <b>Done!</b>", "info", true);
        // A light novel skips the MOBI step even on a MOBI format, and its outputs are moved like
        // those of any other format.
        if (mobi && !opt.lightnovel) {
            if (!mobiStep(snapshot, opt, outputs, prefix, failed)) return;
            lastFailed = failed;
        } else {
            for (const fs::path& out : outputs) moveInto(out, snapshot.targetDirectory);
        }
        // The source file or folder is removed only when its book, and its MOBI step where one
        // ran, succeeded and no stop came.
        if (!failed && deleteOriginals && !stopRequested()) {
            std::error_code ec;
            fs::remove_all(job, ec);
        }
    }

    setCaption({});
    {
        std::lock_guard lock(mutex_);
        events_.hideProgressBar();
        events_.runEnded();
    }
    // The ready line and notification need the latest job to have succeeded and the fusion or
    // title check to have passed.
    if (!lastFailed && !runFailed) {
        say(readyLine(), "info");
        notify("Your book is ready!", "Information");
    }
    std::lock_guard lock(mutex_);
    events_.modeConvert(1);
}

// A matching line without any "V" ends the search with an empty result, and later lines are not
// checked. A matching line ending in "V2.9 build" yields "2.9".
std::string kindleGenVersion(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("Amazon kindlegen") == std::string::npos) continue;
        const auto v = line.find('V');
        if (v == std::string::npos) return {};
        const auto end = line.find_first_of(" \t\r", v + 1);
        return line.substr(v + 1, end == std::string::npos ? std::string::npos : end - v - 1);
    }
    return {};
}

// Splits on dots and compares part by part with 2.9, padding the shorter list with zeros. "2.8.1"
// is below at the second part, "2.9.0" is equal and "3" is above. An empty part, a non-digit or a
// part over nine digits returns false, and nine digits keep stol in range. An empty string yields
// no parts and also returns false.
bool kindleGenOutdated(const std::string& version) {
    std::vector<long> parts;
    std::string part;
    std::istringstream in(version);
    while (std::getline(in, part, '.')) {
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        parts.push_back(std::stol(part));
    }
    if (parts.empty()) return false;
    const std::vector<long> floor = {2, 9};
    for (size_t i = 0; i < std::max(parts.size(), floor.size()); ++i) {
        const long a = i < parts.size() ? parts[i] : 0, b = i < floor.size() ? floor[i] : 0;
        if (a != b) return a < b;
    }
    return false;
}

}  // namespace gui
