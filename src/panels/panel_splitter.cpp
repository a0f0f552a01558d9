#include "panels/panel_splitter.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <system_error>

#include "model/console.h"
#include "model/errors.h"
#include "model/progress_sink.h"
#include "model/version.h"
#include "platform/file_system.h"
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
    {"MAIN", "-y, --height HEIGHT", "Height of the target device screen (required)"},
    {"MAIN", "-x, --width WIDTH", "Width of the target device screen (required)"},
    {"MAIN", "-i, --in-place",
     "Overwrite source directory. Without it the source is left as it is and the pages go into a new folder "
     "\"NAME (pages)\" beside it"},
    {"MAIN", "-m, --merge", "Combine every directory into a single image before splitting"},
    {"OTHER", "-d, --debug", "Create debug file for every split image"},
    {"OTHER", "--no-progress", "Do not show the live progress line on a terminal"},
    {"OTHER", "-V, --version", "Show the program's version number and exit"},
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

// Merges and splits one folder that the run may change and delete: a job's own work
// folder, or this run's copy of a user's folder. Sources go as soon as they are pasted
// or cut, which keeps the disk use low; on a failure or a stop the folder is deleted.
class FolderRun {
public:
    FolderRun(fs::path folder, const SplitterOptions& options, const std::string& jobProgress,
              model::ProgressSink* sink, std::stop_token stop)
        : stop_(std::move(stop)),
          folder_(std::move(folder)),
          options_(options),
          jp_(jobProgress),
          sink_(sink) {}

    void run() {
        try {
            if (options_.merge) merge();
            split();
        } catch (...) {
            platform::removeTreeQuietly(folder_);
            throw;
        }
    }

private:
    void merge() {
        model::print(jp_ + "Merging images...");
        std::vector<MergeItem> items{{folder_, Staging{}}};
        std::vector<fs::path> below;
        foldersBottomUp(folder_, below);
        for (const fs::path& f : below) items.push_back({f, Staging{}});
        if (sink_) {
            sink_->progressBarTick(jp_ + "Combining images");
            sink_->progressBarTick(std::to_string(items.size()));
        }
        std::vector<fs::path> consumed;
        const auto errors = runStage(items, &mergeDirectory, sink_, consumed, stop_);
        checks(errors);
    }

    void split() {
        model::print(jp_ + "Splitting images...");
        removeClutter(folder_);
        std::vector<SplitItem> items;
        std::vector<fs::path> files;
        filesBottomUp(folder_, files);
        for (const fs::path& f : files) {
            const std::string name = f.filename().string();
            if (isClutterFile(name)) continue;
            items.push_back({f.parent_path(), name, f, options_, Staging{}});
        }
        if (sink_) {
            sink_->progressBarTick(jp_ + "Splitting images");
            sink_->progressBarTick(std::to_string(items.size() + 1));
            sink_->progressBarTick("tick");
        }
        if (items.empty()) throw model::UserWarning("C2P: Source directory is empty.");
        std::vector<fs::path> consumed;
        const auto errors = runStage(items, &splitImage, sink_, consumed, stop_);
        removeClutter(folder_);
        checks(errors);
    }

    void checks(const std::vector<model::TaskError>& errors) {
        if (stop_.stop_requested() || (sink_ && !sink_->conversionAlive())) throw model::Interrupted();
        if (!errors.empty())
            throw model::TracedError("One of workers crashed. Cause: " + errors.front().message,
                                     errors.front().trace);
    }

    std::stop_token stop_;
    fs::path folder_;
    SplitterOptions options_;
    std::string jp_;
    model::ProgressSink* sink_;
};

// ---- a user's folder ----
//
// A folder named on the command line is never changed while the work goes on: the run
// copies what the splitter reads into a hidden work folder of its own and works there.
// Without --in-place the finished work folder is renamed, in one step, to a new folder
// beside the source; with it the originals are swapped for the result at the end. A
// stop or a failure before that point only deletes the work folder.

// Names of the hidden folders a run makes; inside a user's folder they are never
// taken for pages, in case a killed run left one behind.
const std::string kWorkPrefix = ".ozm-c2p-";

bool isRunFolder(const std::string& name) {
    return name.rfind(kWorkPrefix, 0) == 0;
}

std::string randomSuffix() {
    std::random_device rd;
    std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    return suffix;
}

fs::path makeRunFolder(const fs::path& parent, const std::string& kind) {
    const fs::path base = parent.empty() ? fs::path(".") : parent;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder = base / (kWorkPrefix + kind + "-" + randomSuffix());
        std::error_code ec;
        if (fs::create_directory(folder, ec)) return folder;
        if (ec) throw std::system_error(ec, base.string());
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), base.string());
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The folder as the user named it, without trailing separators; "." and ".." become the
// folder's own path, so that it has a name to derive the result's name from.
fs::path namedFolder(const std::string& input) {
    fs::path folder(platform::stripTrailingSeparators(input));
    const std::string name = folder.filename().string();
    if (name.empty() || name == "." || name == "..")
        folder = platform::stripTrailingSeparators(fs::absolute(folder).lexically_normal().string());
    return folder;
}

// Copies what the splitter reads of `from` into the empty folder `to`: real subfolders,
// files, and links to files as the files they name. A link that names no file is copied
// as a link, so that the run reports it as it would have in place; links to folders
// and special files are not read by the splitter and stay out. Returns every file of
// `from` the result replaces (clutter files included, which the result drops), relative.
std::vector<fs::path> copyForRun(const fs::path& from, const fs::path& to, const std::stop_token& stop) {
    std::vector<fs::path> taken;
    std::vector<fs::path> pending{fs::path()};
    while (!pending.empty()) {
        const fs::path rel = pending.back();
        pending.pop_back();
        for (const auto& e : fs::directory_iterator(from / rel)) {
            if (stop.stop_requested()) throw model::Interrupted();
            const std::string name = e.path().filename().string();
            if (rel.empty() && isRunFolder(name)) continue;
            const fs::path item = rel / name;
            std::error_code ec;
            if (isRealFolder(e)) {
                fs::create_directory(to / item);
                pending.push_back(item);
            } else if (e.is_regular_file(ec)) {
                if (!isClutterFile(name)) fs::copy_file(e.path(), to / item);
                taken.push_back(item);
            } else if (e.is_symlink(ec) && !e.is_directory(ec)) {
                fs::copy_symlink(e.path(), to / item);
                taken.push_back(item);
            }
        }
    }
    return taken;
}

std::vector<fs::path> filesOf(const fs::path& root) {
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        std::error_code ec;
        if (!it->is_directory(ec) || it->is_symlink(ec)) files.push_back(it->path().lexically_relative(root));
    }
    return files;
}

// Moves the files `rel` from one tree to the other, making the folders they need,
// never over anything already there. Returns how many it moved before a failure (all
// of them on success); `ec` and `failed` then say what failed where.
size_t moveFiles(const std::vector<fs::path>& rel, const fs::path& from, const fs::path& to,
                 std::error_code& ec, fs::path& failed) noexcept {
    for (size_t i = 0; i < rel.size(); ++i) {
        fs::create_directories(to / rel[i].parent_path(), ec);
        ec.clear();
        try {
            if (!platform::renameIfFree(from / rel[i], to / rel[i]))
                ec = std::make_error_code(std::errc::file_exists);
        } catch (const std::system_error& e) {
            ec = e.code();
        }
        if (ec) {
            failed = to / rel[i];
            return i;
        }
    }
    return rel.size();
}

// Puts the finished `work` (inside `folder`) in place of the originals `taken`. The
// originals are first moved into a hidden folder inside `folder`, then the result is
// moved in, then that folder goes. Every step is a rename within one file system, so
// the swap takes moments, and at no moment is a file only half there: a process killed
// during it leaves each original either in place or in the ".ozm-c2p-originals-"
// folder, and each new page either in place or in the work folder. Swapping file by
// file rather than the whole folder keeps the folder itself (its permissions, its
// place, what it holds besides pages). A failed move puts everything back.
void swapIn(const fs::path& folder, const fs::path& work, const std::vector<fs::path>& taken) {
    std::vector<fs::path> result;
    fs::path aside;
    try {
        result = filesOf(work);
        aside = makeRunFolder(folder, "originals");
    } catch (const std::system_error& e) {
        platform::removeTreeQuietly(work);
        throw std::runtime_error("The pages of " + folder.string() + " could not be put in place: " +
                                 e.code().message() + ". The folder is as it was.");
    }
    std::error_code ec;
    fs::path failed;
    const size_t setAside = moveFiles(taken, folder, aside, ec, failed);
    size_t movedIn = 0;
    if (!ec) movedIn = moveFiles(result, work, folder, ec, failed);
    if (ec) {
        const std::string why = "The pages of " + folder.string() + " could not be put in place (" +
                                failed.string() + ": " + ec.message() + ").";
        std::error_code back;
        fs::path notBack;
        moveFiles({result.begin(), result.begin() + static_cast<std::ptrdiff_t>(movedIn)}, folder, work, back,
                  notBack);
        if (!back)
            moveFiles({taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(setAside)}, aside, folder,
                      back, notBack);
        if (back)
            throw std::runtime_error(why + " Its original files are in " + aside.string() +
                                     " and the new pages in " + work.string() + ".");
        platform::removeTreeQuietly(aside);
        platform::removeTreeQuietly(work);
        throw std::runtime_error(why + " The folder is as it was.");
    }
    platform::removeTreeQuietly(aside);
    platform::removeTreeQuietly(work);
}

// Renames the finished `work` to "<name> (pages)" beside `folder`, or, when that is
// taken, to the first free "<name> (pages)_ozm<n>".
fs::path placeBeside(const fs::path& work, const fs::path& folder) {
    const std::string wanted = (folder.parent_path() / (folder.filename().string() + " (pages)")).string();
    for (int n = -1;; ++n) {
        const fs::path candidate = n < 0 ? wanted : wanted + "_ozm" + std::to_string(n);
        if (platform::renameIfFree(work, candidate)) return candidate;
    }
}

// Splits a folder named on the command line; returns the folder that holds the result.
fs::path splitUsersFolder(const std::string& input, const SplitterOptions& o, const std::string& jp,
                          model::ProgressSink* sink, const std::stop_token& stop) {
    const fs::path folder = namedFolder(input);
    if (!o.inPlace && folder.filename().empty())
        throw model::UserWarning("The pages of " + folder.string() +
                                 " cannot go into a folder beside it: give -i to write them into it.");
    fs::path work;
    try {
        work = makeRunFolder(o.inPlace ? folder : folder.parent_path(), "work");
    } catch (const std::system_error& e) {
        throw model::UserWarning("Cannot make a work folder for the pages of " + folder.string() + ": " +
                                 e.code().message() + ".");
    }
    // Messages about the copy's files name the user's files.
    const std::string workText = work.string(), folderText = folder.string();
    std::vector<fs::path> taken;
    try {
        try {
            taken = copyForRun(folder, work, stop);
        } catch (const fs::filesystem_error& e) {
            const fs::path about = e.path1().empty() ? folder : e.path1();
            throw model::UserWarning("Cannot copy " + replaceAll(about.string(), workText, folderText) +
                                     " to work on it: " + e.code().message() + ".");
        }
        FolderRun(work, o, jp, sink, stop).run();
    } catch (const model::TracedError& e) {
        platform::removeTreeQuietly(work);
        throw model::TracedError(replaceAll(e.what(), workText, folderText),
                                 replaceAll(e.trace(), workText, folderText));
    } catch (const model::UserWarning&) {
        platform::removeTreeQuietly(work);
        throw;
    } catch (const std::exception& e) {
        platform::removeTreeQuietly(work);
        throw std::runtime_error(replaceAll(e.what(), workText, folderText));
    }
    if (o.inPlace) {
        swapIn(folder, work, taken);
        return folder;
    }
    try {
        return placeBeside(work, folder);
    } catch (const std::system_error& e) {
        platform::removeTreeQuietly(work);
        throw model::UserWarning("The pages of " + folderText +
                                 " could not be put beside it: " + e.code().message() + ".");
    }
}

}  // namespace

std::string usage() {
    return "usage: ozm-c2p [options] input [input ...]";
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
    app.add_flag("-V,--version", parsed.version, helpOf("-V, --version"));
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
    if (parsed.version) {
        model::print(versionLine());
        return 0;
    }
    const SplitterOptions& o = parsed.options;
    if (o.input.empty()) throw UsageError("no input given");
    auto checkSize = [](int value, const std::string& what) {
        if (value == 0) throw UsageError("Target " + what + " is not set.");
        if (value < 0)
            throw UsageError("Target " + what + " must be a whole number of pixels greater than 0, not " +
                             std::to_string(value) + ".");
    };
    checkSize(o.height, "height");
    checkSize(o.width, "width");
    for (const std::string& input : o.input) {
        const fs::path folder(input);
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            throw model::UserWarning("Provided input is not a directory: " + input);
        if (mayDeleteInput) {
            FolderRun(folder, o, job_progress, qtgui, stop).run();
        } else {
            const fs::path written = splitUsersFolder(input, o, job_progress, qtgui, stop);
            model::print(job_progress + "Pages written to " + written.string());
        }
    }
    return 0;
}

std::string versionLine() {
    return std::string("ozm-c2p ") + model::kVersion;
}

}  // namespace panels
