/*
 * Runs the ozm-c2e command line. It parses and checks the options, answers --help and --version,
 * and then either hands a --library run to jobs::runLibrary or makes one book per source itself.
 * In the per-source loop, a source that fails is reported and the loop moves on. Tool-check
 * failures, interruptions and any other error outside a single source end the whole run through
 * endRun. The receipt, the JSON events and the terminal line are set up before the loop and share
 * the counts and the current book, so every exit after that point reports an open book, emits a
 * summary when JSON is on, and writes the receipt.
 */
#include "app/c2e_cli.h"

#include <iostream>
#include <optional>

#include "app/book_events.h"
#include "app/terminal_progress.h"
#include "jobs/book_progress.h"
#include "jobs/driver.h"
#include "jobs/library.h"
#include "jobs/options.h"
#include "jobs/receipt.h"
#include "jobs/run_checks.h"
#include "jobs/run_report.h"
#include "model/console.h"
#include "model/errors.h"
#include "model/version.h"
#include "platform/file_system.h"
#include "platform/misc.h"

namespace fs = std::filesystem;

namespace app {

namespace {

// The full usage text is printed ahead of the sentence, and the result is 2, the exit status of
// every usage error here.
int usageError(const std::string& sentence) {
    std::cerr << jobs::Parser::usage() << "\nozm-c2e: error: " << sentence << std::endl;
    return 2;
}

// The book files a job left, where they are now.
std::vector<model::BookFile> filesOf(const model::JobRecord& record) {
    std::vector<model::BookFile> files;
    for (const auto& out : record.outputs) {
        std::error_code ec;
        // The error_code overload does not throw: an output that can no longer be sized is left
        // out of the list.
        const std::uintmax_t size = fs::file_size(out, ec);
        if (!ec) files.push_back({fs::absolute(out).string(), size});
    }
    return files;
}

// --library: every input is a library, converted book by book into -o.
int libraryMain(const model::ConversionOptions& raw, const std::vector<std::string>& args, std::stop_token stop) {
    // Each refused combination returns 2 before any library is read.
    if (!raw.output) return usageError("--library needs -o DIR, the folder the books are written into.");
    std::optional<jobs::Shard> shard;
    // The shard is assigned inside the condition; an empty result from parseShard means the K/N
    // text did not parse.
    if (raw.shard && !(shard = jobs::parseShard(*raw.shard)))
        return usageError("--shard takes K/N, two whole numbers with 0 <= K < N (such as 0/4), not \"" + *raw.shard +
                          "\".");
    if (raw.filefusion) return usageError("--library cannot be combined with --filefusion: its books are made one by one.");
    if (raw.receipt)
        return usageError("--library takes no --receipt: the receipt of every book is kept with its record in the "
                          "folder \".folioforge\" of the output folder.");
    jobs::LibraryRun run;
    run.libraries.assign(raw.input.begin(), raw.input.end());
    run.output = *raw.output;
    run.shard = shard;
    run.arguments = args;
    ProgressOnTerminal progress(!raw.no_progress && !raw.progress_json, stop);
    ConsoleEvents console(progress.sink(), std::cerr);
    std::optional<JsonEvents> json;
    std::vector<model::BookEvents*> receivers{&console};
    // emplace returns the JsonEvents held in json, which lives until this function returns, so the
    // pointer stays valid for the tee. The console receiver is always present.
    if (raw.progress_json) receivers.push_back(&json.emplace(std::cout));
    EventsTee events(receivers);
    try {
        const model::BookCounts counts = jobs::runLibrary(raw, run, events, progress.sink(), stop);
        // Exit status 1 when any book failed, any was never begun, or the run was interrupted.
        // Skipped, up-to-date books do not affect it.
        return counts.failed > 0 || counts.unfinished > 0 || counts.interrupted ? 1 : 0;
    } catch (const std::exception& e) {
        if (TerminalProgress* line = progress.sink()) line->finish();
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

}  // namespace

int main(const std::vector<std::string>& args, std::stop_token stop) {
    auto parser = jobs::makeParser();
    try {
        parser->parse(args);
    } catch (const jobs::UsageError& e) {
        return usageError(e.what());
    }
    const model::ConversionOptions raw = parser->options();
    // Help and version are answered before the input check, so they work with no input given.
    if (parser->helpRequested()) {
        std::cout << jobs::Parser::help() << std::flush;
        return 0;
    }
    if (parser->versionRequested()) {
        std::cout << "ozm-c2e " << model::kVersion << std::endl;
        return 0;
    }
    if (raw.input.empty()) return usageError("no input given");
    if (raw.shard && !raw.library) return usageError("--shard applies only with --library.");
    try {
        // checkRun reports a refused run as a UsageError, which becomes exit status 2 like a parse
        // error.
        jobs::checkRun(raw);
    } catch (const jobs::UsageError& e) {
        return usageError(e.what());
    }
    if (raw.library) return libraryMain(raw, args, stop);
    // With JSON lines on standard output, everything else the run says goes to standard error.
    std::ostream& say = raw.progress_json ? std::cerr : std::cout;

    std::vector<fs::path> sources(raw.input.begin(), raw.input.end());

    // The receipt is written when the run ends, whichever way it ends.
    std::optional<jobs::Receipt> receipt;
    if (raw.receipt) receipt.emplace("ozm-c2e", args);
    auto writeReceipt = [&](const std::string& status, const std::string& message) {
        // Returns true when there is no receipt. It returns false only when writing failed, and
        // that turns an otherwise successful run into exit status 1.
        if (!receipt) return true;
        try {
            receipt->write(*raw.receipt, status, message);
            return true;
        } catch (const std::exception& e) {
            std::cerr << "The receipt " << *raw.receipt << " could not be written: " << e.what() << std::endl;
            return false;
        }
    };
    // Without a terminal on standard error (or with --no-progress) the job gets no sink,
    // exactly as before the line existed.
    ProgressOnTerminal progress(!raw.no_progress && !raw.progress_json, stop);
    auto clearLine = [&] {
        if (TerminalProgress* line = progress.sink()) line->finish();
    };
    // --progress-json: each source is a book of the run's events.
    std::optional<JsonEvents> events;
    if (raw.progress_json) events.emplace(std::cout);
    model::BookCounts counts;
    std::optional<model::BookName> current;
    platform::Timer runTimer;
    counts.books = sources.size();
    // A book that started but never finished (current still set) is reported as failed. The rest
    // of the books count as unfinished. Example: with 5 books, 2 done and an interruption during
    // the third, failed becomes 1 and unfinished is 5 - 2 - 1 = 2.
    auto endEvents = [&](const std::string& failure) {
        if (!events) return;
        if (current) {
            events->bookFailed(*current, failure);
            ++counts.failed;
        }
        counts.unfinished = counts.books - counts.done - counts.failed;
        counts.seconds = runTimer.seconds();
        events->summary(counts);
    };
    // A failure of the whole run: nothing after it can go better.
    auto endRun = [&](const std::string& status, const std::string& message) {
        // The open job is closed before the receipt is written, so the receipt holds the ending
        // status.
        if (receipt) receipt->endJob(status, message);
        endEvents(message);
        writeReceipt(status, message);
        return 1;
    };
    std::vector<std::string> failed, failures;
    try {
        // A refused combination of options would refuse every source alike: it ends the
        // run before any of them.
        const model::ConversionOptions checked = jobs::checkOptions(raw);
        // This is only a note on standard error: the run goes on.
        if (checked.detect_panels && !checked.panel_pages && !checked.panelview)
            std::cerr << "Note: " << checked.profile
                      << " has no panel view and --panel-pages is not given, so the "
                      << "panels found are only listed in the receipt." << std::endl;
        std::optional<std::string> fusionParent;
        if (raw.filefusion) {
            // The default output of the fused book is the folder above the first source. For
            // "Comics/Vol1/", the trailing separator is stripped first, so the parent of the
            // absolute ".../Comics/Vol1" gives ".../Comics".
            fusionParent = fs::absolute(fs::path(platform::stripTrailingSeparators(sources.front().string())))
                               .parent_path()
                               .string();
            model::ConversionOptions fusionOptions = checked;
            fusionOptions.stop = stop;
            // From here on the fused book is the run's only source, and the counts say one book.
            sources = {jobs::makeFusion(fusionOptions, sources)};
            counts.books = 1;
        }
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // Trailing separators are stripped, but a one-character path such as "/" is kept
            // whole.
            std::string source = sources[i].string();
            while (source.size() > 1 && source.back() == '\\') source.pop_back();
            while (source.size() > 1 && source.back() == '/') source.pop_back();
            // Options are checked again from raw for each source, so the default fusion output set
            // on the copy goes through the same check.
            model::ConversionOptions copy = raw;
            if (raw.filefusion && !copy.output) copy.output = fusionParent;
            model::ConversionOptions opt = jobs::checkOptions(copy);
            opt.stop = stop;
            model::print("Working on " + source + "...");
            if (TerminalProgress* line = progress.sink())
                line->startJob(sources.size() > 1
                                   ? "[" + std::to_string(i + 1) + "/" + std::to_string(sources.size()) + "] "
                                   : "");
            model::JobRecord own;
            // Without a receipt, a local record still collects the outputs for writtenLines and
            // filesOf.
            model::JobRecord* record = receipt ? &receipt->beginJob(source, opt) : &own;
            platform::Timer bookTimer;
            try {
                // Without JSON events the terminal sink gets the progress directly. Otherwise
                // BookProgress passes page counts both to the events and to the terminal sink.
                if (!events) {
                    jobs::makeBook(opt, source, progress.sink(), "", record);
                } else {
                    current = model::BookName{{}, source};
                    events->bookStart(*current, i + 1, sources.size());
                    jobs::BookProgress sink(*events, *current, progress.sink(), stop);
                    jobs::makeBook(opt, source, &sink, "", record);
                }
            } catch (const jobs::ToolCheckFailed&) {
                // Tool-check failures and interruptions are rethrown so that they skip the
                // per-source handler below and end the whole run. They must stay ahead of the
                // std::exception catch.
                throw;
            } catch (const model::Interrupted&) {
                throw;
            } catch (const std::exception& e) {
                // One source that fails does not keep the others from being made.
                clearLine();
                const std::string sentence = jobs::namingSource(source, e.what());
                std::cerr << sentence << std::endl;
                if (events) {
                    events->bookFailed(*current, sentence);
                    ++counts.failed;
                    current.reset();
                }
                // The receipt gets the sentence together with the exception's trace; the console
                // gets the sentence alone.
                if (receipt) receipt->endJob("failed", jobs::withTrace(sentence, e));
                failed.push_back(source);
                failures.push_back(sentence);
                continue;
            }
            clearLine();
            // say is standard error when JSON lines own standard output.
            for (const std::string& line : jobs::writtenLines(*record)) say << line << std::endl;
            if (events) {
                events->bookDone(*current, filesOf(*record), bookTimer.seconds());
                ++counts.done;
                current.reset();
            }
            if (receipt) receipt->endJob("success");
        }
    } catch (const jobs::ToolCheckFailed& e) {
        clearLine();
        std::string message;
        // Each line is printed, and the lines are joined by newlines into the one message of the
        // receipt and the events.
        for (const auto& line : e.lines()) {
            std::cerr << line << std::endl;
            message += (message.empty() ? "" : "\n") + line;
        }
        return endRun("failed", message);
    } catch (const model::Interrupted& e) {
        clearLine();
        std::cerr << e.what() << std::endl;
        // interrupted is set before endRun, so the summary event carries it.
        counts.interrupted = true;
        return endRun("interrupted", e.what());
    } catch (const std::exception& e) {
        clearLine();
        std::cerr << e.what() << std::endl;
        return endRun("failed", e.what());
    }
    if (!failed.empty()) {
        const std::string summary = jobs::failedSourcesLine(failed, sources.size());
        // The counting line is printed only for more than one source, since a single failure was
        // already named. The receipt's message always starts with it and then lists each failure's
        // sentence.
        if (sources.size() > 1) std::cerr << summary << std::endl;
        // current is reset after each book, so no book is reported a second time here.
        endEvents({});
        // The run's record says what failed and why, each in its own sentence.
        std::string message = summary;
        for (const std::string& failure : failures) message += "\n" + failure;
        writeReceipt("failed", message);
        return 1;
    }
    endEvents({});
    // Exit status 0 only when no source failed and the receipt, if asked for, was written.
    return writeReceipt("success", {}) ? 0 : 1;
}

}  // namespace app
