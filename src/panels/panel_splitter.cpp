#include "panels/panel_splitter.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <set>
#include <sstream>

#include "model/console.h"
#include "model/errors.h"
#include "model/progress_sink.h"
#include "platform/natural_sort.h"
#include "platform/task_pool.h"
#include "platform/temp_dir.h"

namespace panels {

namespace {

struct OptionHelp {
    const char* group;
    const char* shown;
    const char* help;
};

const OptionHelp kOptions[] = {
    {"MANDATORY", "input",
     "Full path to comic folder(s) to be processed. Separate multiple inputs with spaces."},
    {"MAIN", "-y, --height HEIGHT", "Height of the target device screen"},
    {"MAIN", "-x, --width WIDTH", "Width of the target device screen"},
    {"MAIN", "-i, --in-place", "Overwrite source directory"},
    {"MAIN", "-m, --merge", "Combine every directory into a single image before splitting"},
    {"OTHER", "-d, --debug", "Create debug file for every split image"},
    {"OTHER", "--no-progress", "Do not show the live progress line on a terminal"},
    {"OTHER", "-h, --help", "Show this help message and exit"},
};

const char* helpOf(const std::string& shown) {
    for (const auto& o : kOptions)
        if (shown == o.shown) return o.help;
    return "";
}

void appendHelpLine(std::ostringstream& out, const std::string& shown, const std::string& text) {
    const size_t column = 24;
    out << "  " << shown;
    if (shown.size() + 2 < column)
        out << std::string(column - 2 - shown.size(), ' ');
    else
        out << "\n" << std::string(column, ' ');
    out << text << "\n";
}

void printLines(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) model::print(line);
}

// Numbers may come with blanks around them (the job driver passes "-y " + height as
// one argument) and, after a short option, with "=" in front ("-x=1072").
std::string trimmed(std::string s) {
    const auto notBlank = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notBlank));
    s.erase(std::find_if(s.rbegin(), s.rend(), notBlank).base(), s.end());
    if (!s.empty() && s.front() == '=') s.erase(0, 1);
    return s;
}

bool isRealFolder(const fs::directory_entry& e) {
    std::error_code ec;
    return e.is_directory(ec) && !e.is_symlink(ec);
}

std::vector<fs::path> sortedEntries(const fs::path& dir, bool folders) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::error_code ec;
        if (folders ? isRealFolder(e) : (!e.is_directory(ec) && (e.is_regular_file(ec) || e.is_symlink(ec))))
            out.push_back(e.path());
    }
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return platform::osSortLess(a.filename().string(), b.filename().string());
    });
    return out;
}

// Every folder below `dir`, deepest first, the subfolders of each level in natural order.
void foldersBottomUp(const fs::path& dir, std::vector<fs::path>& out) {
    for (const fs::path& sub : sortedEntries(dir, true)) {
        foldersBottomUp(sub, out);
        out.push_back(sub);
    }
}

void filesBottomUp(const fs::path& dir, std::vector<fs::path>& out) {
    for (const fs::path& sub : sortedEntries(dir, true)) filesBottomUp(sub, out);
    for (const fs::path& f : sortedEntries(dir, false)) out.push_back(f);
}

// Runs one stage's tasks on a pool; callbacks record the first errors, tick the bar
// and stop the pool once the user asked to stop.
template <class Item, class Task>
std::vector<model::TaskError> runStage(const std::vector<Item>& items, Task task, model::ProgressSink* sink,
                                       std::vector<fs::path>& consumed, std::stop_token stop) {
    std::vector<model::TaskError> errors;
    platform::TaskPool pool(0, stop);
    for (const Item& item : items) {
        pool.submit([item, task](std::stop_token stop) { return task(item, stop); },
                    [&](TaskOutcome outcome) {
                        if (outcome.error) {
                            // A failed task ends the run: it advances no progress.
                            errors.push_back(std::move(*outcome.error));
                            pool.cancel();
                            return;
                        }
                        consumed.insert(consumed.end(), outcome.consumed.begin(), outcome.consumed.end());
                        if (sink) {
                            sink->progressBarTick("tick");
                            if (!sink->conversionAlive()) pool.cancel();
                        }
                    });
    }
    pool.wait();
    return errors;
}

// Merges and splits one input folder.
class FolderRun {
public:
    FolderRun(fs::path folder, const SplitterOptions& options, const std::string& jobProgress,
              model::ProgressSink* sink, bool mayDelete, std::stop_token stop)
        : stop_(std::move(stop)),
          folder_(std::move(folder)),
          options_(options),
          jp_(jobProgress),
          sink_(sink),
          mayDelete_(mayDelete),
          staging_(mayDelete ? Staging{} : deferredStaging()) {}

    void run() {
        try {
            if (options_.merge) merge();
            split();
        } catch (...) {
            abandon();
            throw;
        }
        if (!staging_.deferred) return;
        // Past this point sources are going: a failure leaves the new files under their
        // staged names rather than undoing anything.
        try {
            commitStaged(folder_, staging_, consumed_);
        } catch (const std::exception& e) {
            throw std::runtime_error("The pages of " + folder_.string() +
                                     " could not be put in place: " + e.what() + ".");
        }
    }

private:
    void merge() {
        model::print(jp_ + "Merging images...");
        std::vector<MergeItem> items{{folder_, staging_}};
        std::vector<fs::path> below;
        foldersBottomUp(folder_, below);
        for (const fs::path& f : below) items.push_back({f, staging_});
        if (sink_) {
            sink_->progressBarTick(jp_ + "Combining images");
            sink_->progressBarTick(std::to_string(items.size()));
        }
        const auto errors = runStage(items, &mergeDirectory, sink_, consumed_, stop_);
        checks(errors);
    }

    void split() {
        model::print(jp_ + "Splitting images...");
        if (!staging_.deferred) removeClutter(folder_);
        std::vector<SplitItem> items;
        std::vector<fs::path> files;
        filesBottomUp(folder_, files);
        const std::set<fs::path> mergedSources(consumed_.begin(), consumed_.end());
        for (const fs::path& f : files) {
            const std::string name = f.filename().string();
            if (isClutterFile(name) || mergedSources.count(f)) continue;
            if (staging_.isStagingFile(name)) {
                // A strip merged in this run, not yet under its final name.
                const fs::path final = staging_.finalPathOf(f);
                if (!final.empty())
                    items.push_back({f.parent_path(), final.filename().string(), f, options_, staging_});
                continue;
            }
            items.push_back({f.parent_path(), name, f, options_, staging_});
        }
        if (sink_) {
            sink_->progressBarTick(jp_ + "Splitting images");
            sink_->progressBarTick(std::to_string(items.size() + 1));
            sink_->progressBarTick("tick");
        }
        if (items.empty()) throw model::UserWarning("C2P: Source directory is empty.");
        const auto errors = runStage(items, &splitImage, sink_, consumed_, stop_);
        if (!staging_.deferred) removeClutter(folder_);
        checks(errors);
    }

    void checks(const std::vector<model::TaskError>& errors) {
        if (stop_.stop_requested() || (sink_ && !sink_->conversionAlive())) throw model::Interrupted();
        if (!errors.empty())
            throw model::TracedError("One of workers crashed. Cause: " + errors.front().message,
                                     errors.front().trace);
    }

    // A job's work folder goes; a user's folder gets back exactly what it had.
    void abandon() noexcept {
        if (mayDelete_)
            platform::removeTreeQuietly(folder_);
        else
            rollbackStaged(folder_, staging_);
    }

    std::stop_token stop_;
    fs::path folder_;
    SplitterOptions options_;
    std::string jp_;
    model::ProgressSink* sink_;
    bool mayDelete_;
    Staging staging_;
    std::vector<fs::path> consumed_;  // deferred runs: files to delete when the run commits
};

}  // namespace

std::string usage() {
    return "usage: ozm-c2p [options] [input]";
}

std::string help() {
    std::ostringstream out;
    out << usage() << "\n";
    std::string group;
    for (const auto& o : kOptions) {
        if (group != o.group) {
            group = o.group;
            out << "\n" << group << ":\n";
        }
        appendHelpLine(out, o.shown, o.help);
    }
    return out.str();
}

std::vector<HelpRow> helpRows() {
    std::vector<HelpRow> rows;
    for (const auto& o : kOptions) rows.push_back({o.group, o.shown, o.help});
    return rows;
}

ParsedArguments parseArguments(const std::vector<std::string>& argv) {
    ParsedArguments parsed;
    SplitterOptions& o = parsed.options;
    CLI::App app("", "ozm-c2p");
    app.set_help_flag();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.allow_windows_style_options(false);
    app.add_flag("-h,--help", parsed.help, helpOf("-h, --help"));
    app.add_option("input", o.input, helpOf("input"));
    app.add_option("-y,--height", o.height, helpOf("-y, --height HEIGHT"))->transform(trimmed);
    app.add_option("-x,--width", o.width, helpOf("-x, --width WIDTH"))->transform(trimmed);
    app.add_flag("-i,--in-place", o.inPlace, helpOf("-i, --in-place"));
    app.add_flag("-m,--merge", o.merge, helpOf("-m, --merge"));
    app.add_flag("-d,--debug", o.debug, helpOf("-d, --debug"));
    app.add_flag("--no-progress", o.noProgress, helpOf("--no-progress"));
    std::vector<std::string> reversed(argv.rbegin(), argv.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    return parsed;
}

int main(const std::vector<std::string>& argv, const std::string& job_progress, model::ProgressSink* qtgui,
         bool mayDeleteInput, std::stop_token stop) {
    const ParsedArguments parsed = parseArguments(argv);
    if (parsed.help) {
        printLines(help());
        return 0;
    }
    const SplitterOptions& o = parsed.options;
    if (argv.empty() || o.input.empty()) {
        printLines(help());
        return 1;
    }
    if (o.height <= 0) throw model::UserWarning("Target height is not set.");
    for (const std::string& input : o.input) {
        const fs::path folder(input);
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) throw model::UserWarning("Provided input is not a directory.");
        FolderRun(folder, o, job_progress, qtgui, mayDeleteInput, stop).run();
    }
    return 0;
}

}  // namespace panels
