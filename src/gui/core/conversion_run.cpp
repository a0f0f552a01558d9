/*
 * Runs a batch of conversions on a worker thread and reports progress to the window through
 * events_. Each source goes through option checking, book making, an optional MOBI step, moving
 * into the save folder, listing the books and, if asked, deleting the original. Progress rows
 * follow a small protocol: sayStep opens a step row, animate rewrites it with cycling dots while
 * caption_ is set, finishStep replaces it with the outcome, and addMessage keeps the step row
 * last. mutex_ guards caption_, shownCaption_, dots_, stepLast_ and jobRows_, and each call into
 * events_ here is made under it. A stop at any point removes the job's outputs and ends in clean,
 * and run catches anything that escapes, so the thread never throws.
 */
#include "gui/core/conversion_run.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>

#include "gui/core/branding.h"
#include "gui/core/outcome_rows.h"
#include "imaging/cover.h"
#include "jobs/driver.h"
#include "jobs/options.h"
#include "jobs/passthrough.h"
#include "jobs/shared.h"
#include "jobs/source_deletion.h"
#include "model/errors.h"
#include "platform/cancel.h"
#include "platform/text.h"
#include "writers/mobi.h"

namespace gui {

namespace fs = std::filesystem;

namespace {

// Shown as the error row of a failed book, or as the step's closing row when the failure sentence
// adds nothing new.
const char* const kFailedBook =
    "The Forge could not finish this book. Open Help & FAQ for simple next steps.";

// The caption of the writing step for a format value.
std::string creatingCaption(const std::string& format) {
    // Any other value falls back to EPUB, so a format containing MOBI shows "Creating EPUB files";
    // its MOBI step is reported separately afterwards.
    if (format == "CBZ") return "Creating CBZ files";
    if (format == "PDF") return "Creating PDF files";
    if (format == "AZW3") return "Creating AZW3 files";
    return "Creating EPUB files";
}

// Same folder and stem: "out/Vol 1.epub" gives "out/Vol 1.mobi".
fs::path mobiSibling(const fs::path& epub) {
    fs::path mobi = epub;
    return mobi.replace_extension(".mobi");
}

// The error_code overload makes a missing or undeletable file a silent no-op instead of an
// exception.
void removeQuietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

// Removes the job's outputs and, for a MOBI run, the MOBI built from each EPUB.
void removeOutputs(const std::vector<fs::path>& outputs, bool mobi) {
    for (const fs::path& out : outputs) {
        removeQuietly(out);
        // Only EPUB outputs can have a MOBI beside them; other outputs are removed alone.
        if (mobi && out.extension() == ".epub") removeQuietly(mobiSibling(out));
    }
}

// Text from outside the window (paths, file names in the engine's sentences, program
// output) shown as it is, never as markup.
std::string plain(const std::string& text) {
    return platform::htmlEscape(text);
}

}  // namespace

// Layout: heading, blank line, message, then an optional Traceback section whose text has first
// gone through jobs::sanitizeTrace.
std::string errorDialogText(const std::string& heading, const std::string& what, const std::string& trace) {
    std::string text = heading + "\n\n" + what;
    // A traceback heading only when there is something under it.
    const std::string details = trace.empty() ? std::string() : jobs::sanitizeTrace(trace);
    if (details.find_first_not_of(" \t\r\n") != std::string::npos) text += "\n\nTraceback:\n" + details;
    return text;
}

// Built only from fixed strings and branding constants, so unlike rows that carry outside text it
// is not passed through plain.
std::string readyLine() {
    return std::string("<b>Your book is ready — happy reading!</b> Find another manga on <a href=\"") +
           branding::ANILIST_URL + "\">AniList</a>, or <a href=\"" + branding::LINKEDIN_URL +
           "\">connect with Corvain on LinkedIn</a>. Enjoying the Forge? <a href=\"" +
           branding::BUY_ME_A_COFFEE_URL + "\">Support Folioforge</a>.";
}

// Percent-encodes each byte of the generic path except letters, digits, '/' and "-_.~". A space
// becomes "%20" and byte 0xE9 becomes "%E9", because c >> 4 picks hex[14] = 'E' and c & 15 picks
// hex[9] = '9'.
std::string fileUrl(const fs::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path.generic_string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// The sentence is escaped, and the link points at the book's folder rather than at the book
// itself.
std::string bookRow(const fs::path& book, const std::optional<std::string>& takenName) {
    return plain(wroteSentence(book, takenName)) + " <a href=\"" + fileUrl(book.parent_path()) +
           "\">Open folder</a>";
}

// Returns the path where the file ends up. It is the unchanged input when folder is empty, the
// file is already there, the name is taken, or the copy fails.
fs::path moveInto(const fs::path& file, const fs::path& folder) {
    if (folder.empty()) return file;
    std::error_code ec;
    // If the folder cannot be checked (for example it does not exist), this is false, and the
    // later rename and copy fail, leaving the file where it was.
    if (fs::equivalent(file.parent_path(), folder, ec)) return file;
    const fs::path target = folder / file.filename();
    // A name already taken in the folder keeps the file where the engine wrote it.
    if (fs::exists(fs::symlink_status(target, ec))) return file;
    fs::rename(file, target, ec);
    if (!ec) return target;
    // Another file system: copy, then remove the original only when the copy is whole.
    std::error_code copyError;
    fs::copy_file(file, target, copyError);
    if (copyError) {
        // A half-written copy is removed, so only the original remains.
        removeQuietly(target);
        return file;
    }
    removeQuietly(file);
    return target;
}

// The stop_token also ends a pause wait; notify_all wakes that wait at once.
void ConversionRun::requestStop() {
    stop_.request_stop();
    wake_.notify_all();
}

std::string ConversionRun::caption() const {
    std::lock_guard lock(mutex_);
    return caption_;
}

void ConversionRun::setCaption(const std::string& text) {
    std::lock_guard lock(mutex_);
    caption_ = text;
}

// The replace flag goes to events_ unchanged; every caller here holds mutex_.
void ConversionRun::emitRow(const std::string& text, const std::string& kind, bool replace) {
    events_.addMessage(text, kind, replace);
}

// Each call redraws the step caption with 0 to 3 dots, cycling "", ".", "..", "..." through dots_
// modulo 4. With no caption, or after a stop, it does nothing. It overwrites the last row only
// while that row is the step row, and otherwise appends a new one.
void ConversionRun::animate() {
    std::lock_guard lock(mutex_);
    if (caption_.empty() || stop_.stop_requested()) return;
    shownCaption_ = caption_ + std::string(static_cast<size_t>(dots_), '.');
    emitRow(shownCaption_, "info", stepLast_);
    stepLast_ = true;
    dots_ = (dots_ + 1) % 4;
}

// A plain row ends the step row's claim on the last row, so later animation appends instead of
// overwriting it.
void ConversionRun::say(const std::string& text, const std::string& kind) {
    std::lock_guard lock(mutex_);
    emitRow(text, kind, false);
    stepLast_ = false;
}

// shownCaption_ keeps the exact text so addMessage can repost the row below the engine's rows.
void ConversionRun::sayStep(const std::string& text) {
    std::lock_guard lock(mutex_);
    shownCaption_ = text;
    emitRow(text, "info", false);
    stepLast_ = true;
}

// Replaces the step row if it is still last, otherwise appends; either way no step row is pending
// afterwards.
void ConversionRun::finishStep(const std::string& text, const std::string& kind) {
    std::lock_guard lock(mutex_);
    emitRow(text, kind, stepLast_);
    stepLast_ = false;
}

void ConversionRun::addMessage(const std::string& textIn, const std::string& icon, bool replace) {
    // The row's badge says the severity: a line that starts with it too would say it twice.
    const std::string text = withoutSeverityWord(textIn);
    std::lock_guard lock(mutex_);
    // jobRows_ collects the current job's rows so failWithSentence can leave out lines already
    // shown.
    jobRows_.push_back(text);
    // The incoming row overwrites the step row and the caption is reposted under it, so stepLast_
    // stays true and any requested replace is ignored.
    if (stepLast_ && !caption_.empty()) {
        // The running step's row moves below the engine's row, so that it stays the one
        // row the animation and the step's end replace.
        emitRow(text, icon, true);
        emitRow(shownCaption_, "info", false);
        return;
    }
    emitRow(text, icon, replace && !stepLast_);
    stepLast_ = false;
}

void ConversionRun::progressBarTick(const std::string& command) {
    std::lock_guard lock(mutex_);
    events_.progressBarTick(command);
}

void ConversionRun::notify(const std::string& text, const std::string& icon) {
    std::lock_guard lock(mutex_);
    events_.trayMessage(text, icon);
}

void ConversionRun::dialog(const std::string& text) {
    std::lock_guard lock(mutex_);
    events_.showDialog(text, "error");
}

// The predicate is always false, so only the timeout or a stop ends the wait. It returns false
// when a stop was requested before or during the wait.
bool ConversionRun::pause(double seconds) {
    std::unique_lock lock(mutex_);
    const std::stop_token token = stop_.get_token();
    wake_.wait_for(lock, token, std::chrono::duration<double>(seconds), [] { return false; });
    return !token.stop_requested();
}

// The caption is cleared first so animate cannot redraw the step row. "Stopped." then replaces
// that row if it is still last, and the window gets the same closing modeConvert call as in end.
void ConversionRun::clean() {
    setCaption({});
    {
        std::lock_guard lock(mutex_);
        events_.hideProgressBar();
    }
    // The person asked for it: nothing went wrong.
    finishStep("Stopped.", "info");
    notify("Conversion interrupted.", "Critical");
    std::lock_guard lock(mutex_);
    events_.modeConvert(1);
}

void ConversionRun::end(bool ready) {
    setCaption({});
    {
        std::lock_guard lock(mutex_);
        events_.hideProgressBar();
    }
    // ready is true only when the run and its last job both succeeded.
    if (ready) {
        say(readyLine(), "info");
        notify("Your book is ready!", "Information");
    }
    std::lock_guard lock(mutex_);
    events_.modeConvert(1);
}

// Uses only the first volumes entries of opt.covers and skips entries with no cover object. With
// no device path or no cover support it returns without a row.
void ConversionRun::uploadCovers(const RunSnapshot& snapshot, model::ConversionOptions& opt, size_t volumes) {
    try {
        writers::kindle::Kindle device(opt.profile, snapshot.partitions);
        if (!device.path || !device.coverSupport) return;
        for (size_t i = 0; i < volumes && i < opt.covers.size(); ++i)
            if (opt.covers[i].first) opt.covers[i].first->saveToKindle(*device.path, opt.covers[i].second);
        say("Kindle detected. Uploading covers... <b>Done!</b>", "info");
    } catch (const std::exception& e) {
        // The book is complete; only its thumbnail on the reader is missing.
        say("The book is done, but its cover could not be copied to the Kindle: " + plain(e.what()),
            "warning");
    }
}

// kept holds only books that exist on disk now, plus the save folder. The deletion row appears
// only if the source is really gone afterwards.
void ConversionRun::deleteOriginal(const fs::path& source, const std::vector<fs::path>& books,
                                   const fs::path& targetDirectory) {
    // A source that holds a finished book or the save folder stays, with a sentence that
    // says why; so does one the file system refuses to remove.
    std::vector<fs::path> kept;
    std::error_code ec;
    for (const fs::path& book : books)
        if (fs::exists(fs::symlink_status(book, ec))) kept.push_back(book);
    if (!targetDirectory.empty()) kept.push_back(targetDirectory);
    if (const std::string warning = jobs::deleteSource(source, kept); !warning.empty())
        say(plain(warning), "warning");
    else if (!fs::exists(fs::symlink_status(source, ec)))
        say(plain(deletedSentence(source)), "info");
}

// Lists each regular file once, even if books names it twice. Paths that are not regular files are
// skipped, and each listed book is also reported through bookWritten.
void ConversionRun::sayBooks(const fs::path& source, const std::vector<fs::path>& books) {
    std::error_code ec;
    const std::string stem = sourceStem(source, fs::is_directory(source, ec));
    std::vector<fs::path> said;
    for (const fs::path& book : books) {
        if (!fs::is_regular_file(book, ec) || std::find(said.begin(), said.end(), book) != said.end())
            continue;
        said.push_back(book);
        const auto taken = takenName(book, stem, [](const fs::path& p) {
            std::error_code e;
            return fs::exists(fs::symlink_status(p, e));
        });
        say(bookRow(book, taken), "success");
        std::lock_guard lock(mutex_);
        events_.bookWritten(book.string());
    }
}

// The row is the escaped sentence minus lines already shown, with newlines turned into <br>. If
// nothing is left, a single error row closes the step. The dialog shows the unescaped sentence.
void ConversionRun::failWithSentence(const fs::path& job, const std::string& sentence) {
    std::vector<std::string> shown;
    {
        std::lock_guard lock(mutex_);
        shown = jobRows_;
    }
    // The sentence once: lines the scan's rows already show stay out of the row, and no
    // line repeats the badge's word.
    std::string row = failureRowText(plain(sentence), shown);
    row = platform::replaceAll(row, "\n", "<br>");
    if (!row.empty()) {
        finishStep(row, "warning");
        say(kFailedBook, "error");
    } else {
        finishStep(kFailedBook, "error");
    }
    // The same dialog as a book whose archive cannot be read.
    dialog(
        errorDialogText("Error during conversion " + job.string() + ":", failureRowText(sentence, {}), ""));
}

// Returns false only after a stop, once outputs are removed and clean has run. Otherwise it
// returns true and reports the outcome through failed and books.
bool ConversionRun::mobiStep(const RunSnapshot& snapshot, model::ConversionOptions& opt,
                             const std::vector<fs::path>& outputs, const std::string& prefix, bool& failed,
                             std::vector<fs::path>& books) {
    progressBarTick(prefix + "Creating MOBI files");
    // The bar gets 2 × outputs + 1 units (3 outputs give 7). One is ticked here and one per output
    // in the fix loop below.
    progressBarTick(std::to_string(2 * outputs.size() + 1));
    progressBarTick("tick");
    sayStep("Creating MOBI files");
    setCaption("Creating MOBI files");

    writers::kindle::MobiResult failure;
    try {
        // Keeps the first result with a nonzero code; later results are not examined.
        for (const auto& r : writers::kindle::makeMOBI(outputs, opt, this))
            if (r.code != 0) {
                failure = r;
                break;
            }
    } catch (const std::exception& e) {
        // A stop ends the running KindleGen; anything else fails the step like KindleGen would.
        if (!stopRequested()) failure = {-1, e.what(), outputs.empty() ? fs::path() : outputs.front(), {}};
    }
    if (stopRequested()) {
        removeOutputs(outputs, true);
        clean();
        return false;
    }
    if (failure.code == 0) {
        setCaption({});
        finishStep("Creating MOBI files... <b>Done!</b>", "info");
        sayStep("Processing MOBI files");
        setCaption("Processing MOBI files");
        bool fixFailed = false;
        std::vector<fs::path> mobis;
        for (size_t i = 0; i < outputs.size(); ++i) {
            writers::kindle::MobiFixResult fix;
            // An output with no matching opt.covers entry fails the fix step, as it has no
            // identifier to pass.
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
            // An empty fix.mobi means the fixed MOBI sits beside its EPUB.
            mobis.push_back(fix.mobi.empty() ? mobiSibling(outputs[i]) : fix.mobi);
        }
        // The caption goes first: an animation tick must not take the step's last row back.
        setCaption({});
        if (!fixFailed) {
            // books lists the moved MOBIs first, then the EPUB outputs, which stay where the
            // engine wrote them.
            for (const fs::path& mobi : mobis) books.push_back(moveInto(mobi, snapshot.targetDirectory));
            for (const fs::path& out : outputs) books.push_back(out);
            finishStep("Processing MOBI files... <b>Done!</b>", "info");
            uploadCovers(snapshot, opt, outputs.size());
        } else {
            // MOBIs are removed both by sibling name and by their reported paths, covering both
            // ways the fix can name them.
            for (const fs::path& out : outputs) removeQuietly(mobiSibling(out));
            for (const fs::path& mobi : mobis) removeQuietly(mobi);
            finishStep("Failed to process MOBI file!", "error");
            notify("Failed to process MOBI file!", "Critical");
            failed = true;
        }
        return true;
    }

    setCaption({});
    std::error_code ec;
    // Read before removeOutputs deletes the EPUB. Integer division gives MiB, so 367,001,600 bytes
    // reads as 350, and an unreadable size shows 0.
    const auto bytes = fs::file_size(failure.epub, ec);
    const std::uintmax_t mib = ec ? 0 : bytes / 1024 / 1024;
    removeOutputs(outputs, true);
    finishStep("KindleGen failed to create MOBI!", "error");
    say(plain(failure.error), "error");
    notify("KindleGen failed to create MOBI!", "Critical");
    if (failure.code == 1 && !failure.error.empty()) dialog("KindleGen error:\n\n" + failure.error);
    if (failure.code == 23026) {
        say("Created EPUB file was too big. Weird file structure?", "error");
        say("EPUB file: " + std::to_string(mib) + "MB. Supported size: ~350MB.", "error");
    }
    failed = true;
    return true;
}

// delete_ is turned off in the options, so the engine never deletes a source itself; the run does
// that after a job succeeds.
void ConversionRun::runJobs(RunSnapshot& snapshot, bool& runFailed, bool& lastFailed) {
    // The run deletes a source itself, and only once its book is complete.
    const bool deleteOriginals = snapshot.options.delete_;
    snapshot.options.delete_ = false;
    snapshot.options.stop = stop_.get_token();

    std::vector<fs::path> jobs = snapshot.sources;
    if (snapshot.options.filefusion) {
        sayStep("Attempting file fusion");
        try {
            model::ConversionOptions opt = jobs::checkOptions(snapshot.options);
            // Fusion output defaults to the first source's folder. It is written back to the
            // options so each job's checkOptions sees the same folder.
            if (!snapshot.options.output && !jobs.empty()) opt.output = jobs.front().parent_path().string();
            snapshot.options.output = opt.output;
            try {
                jobs = {jobs::makeFusion(opt, jobs)};
            } catch (...) {
                // A failed fusion leaves no jobs, so the loop below runs nothing.
                jobs.clear();
                throw;
            }
            say("Created fusion at " + plain(jobs.front().string()), "info");
        } catch (const std::exception& e) {
            std::cout << "Fusion Failed. " << e.what() << std::endl;
            finishStep("Fusion Failed. " + plain(e.what()), "error");
            runFailed = true;
        }
    } else if (jobs.size() > 1 && snapshot.options.title != "defaulttitle") {
        const std::string text =
            "Process Failed. Custom title can't be set when processing more than 1 source.";
        std::cout << text << "\nDid you forget to check fusion?" << std::endl;
        finishStep(text, "error");
        say("Did you forget to check fusion?", "error");
        jobs.clear();
        runFailed = true;
    }

    // A substring test, so any format name containing MOBI takes the MOBI path.
    const bool mobi = snapshot.format.find("MOBI") != std::string::npos;
    const size_t n = jobs.size();
    for (size_t i = 0; i < n; ++i) {
        const fs::path& job = jobs[i];
        // For the second of five jobs this is "[2/5] ".
        const std::string prefix = "[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] ";
        // A half-second pause comes before each job; a stop during it ends the run here.
        if (!pause(0.5)) {
            clean();
            return;
        }
        bool failed = false;
        {
            std::lock_guard lock(mutex_);
            // Reset per job, so failure rows are compared only with this job's rows.
            jobRows_.clear();
        }
        say("<b>" + plain(prefix) + "Source:</b> " + plain(job.string()), "info");
        const std::string step = creatingCaption(snapshot.format);
        sayStep(step);
        setCaption(step);

        model::ConversionOptions opt;
        std::vector<fs::path> outputs;
        bool returned = false;
        try {
            opt = jobs::checkOptions(snapshot.options);
            opt.stop = stop_.get_token();
            outputs = jobs::makeBook(opt, job, this, prefix);
            returned = true;
        } catch (const model::UserWarning& e) {
            if (!stopRequested()) {
                setCaption({});
                failed = true;
                failWithSentence(job, e.what());
                notify("Error during conversion!", "Critical");
            }
        } catch (const platform::Cancelled&) {
            // Only a stop raises it.
        } catch (const std::exception& e) {
            if (!stopRequested()) {
                setCaption({});
                failed = true;
                std::string trace;
                // Only errors of type TracedError bring a traceback into the dialog.
                if (auto* traced = dynamic_cast<const model::TracedError*>(&e)) trace = traced->trace();
                dialog(errorDialogText("Error during conversion " + job.string() + ":", e.what(), trace));
                finishStep(kFailedBook, "error");
                notify("Error during conversion!", "Critical");
            }
        }
        {
            std::lock_guard lock(mutex_);
            events_.hideProgressBar();
        }
        if (stopRequested()) {
            // Outputs are known only if makeBook returned; they are removed, with their MOBIs on a
            // MOBI run.
            if (returned) removeOutputs(outputs, mobi);
            clean();
            return;
        }
        // Only the latest job decides lastFailed: with three jobs where only the second fails, the
        // ready line still shows unless runFailed is set.
        lastFailed = failed;
        if (failed) continue;

        setCaption({});
        finishStep(step + "... <b>Done!</b>", "info");
        std::vector<fs::path> books;
        // A lightnovel book skips the MOBI step even when the format asks for MOBI.
        if (mobi && !opt.lightnovel) {
            if (!mobiStep(snapshot, opt, outputs, prefix, failed, books)) return;
            lastFailed = failed;
        } else {
            for (const fs::path& out : outputs) books.push_back(moveInto(out, snapshot.targetDirectory));
        }
        if (!failed) sayBooks(job, books);
        // Deletion is skipped after any failure or once a stop was requested.
        if (!failed && deleteOriginals && !stopRequested()) {
            // Fusion's job is the copy it made, gone with the job; its sources, like an EPUB
            // passed through to KindleGen, are kept, as on the command line, and said so.
            if (snapshot.options.filefusion)
                for (const fs::path& source : snapshot.sources)
                    say(plain(jobs::fusedSourceKeptReason(source)), "warning");
            else if (opt.epub_passthrough)
                say(plain(jobs::passedThroughSourceKeptReason(job)), "warning");
            else
                deleteOriginal(job, books, snapshot.targetDirectory);
        }
    }
    // Reached only without a stop, since every stop path returns early.
    end(!lastFailed && !runFailed);
}

void ConversionRun::run(RunSnapshot snapshot) noexcept {
    bool runFailed = false, lastFailed = false;
    try {
        {
            std::lock_guard lock(mutex_);
            // Sets the window's converting mode; end and clean set it back with modeConvert(1).
            events_.modeConvert(0);
        }
        runJobs(snapshot, runFailed, lastFailed);
    } catch (...) {
        // Whatever escaped a step fails the run, never the program.
        std::string what = "The conversion stopped on an unexpected error";
        try {
            // Rethrown only to read a message from a std::exception; any other type gets just a
            // full stop.
            throw;
        } catch (const std::exception& e) {
            what += std::string(": ") + e.what();
        } catch (...) {
            what += ".";
        }
        try {
            setCaption({});
            finishStep(plain(what), "error");
            notify("Error during conversion!", "Critical");
            end(false);
        } catch (...) {
            // The window is gone; there is nobody left to tell.
        }
    }
}

}  // namespace gui
