#include "jobs/library.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "jobs/book_progress.h"
#include "jobs/driver.h"
#include "jobs/library_records.h"
#include "jobs/options.h"
#include "jobs/receipt.h"
#include "jobs/source_deletion.h"
#include "model/console.h"
#include "model/errors.h"
#include "platform/hash.h"
#include "platform/misc.h"
#include "platform/natural_sort.h"
#include "platform/temp_dir.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// Absolute and normal, without a trailing separator.
fs::path absoluteFolder(const fs::path& p) {
    fs::path a = fs::absolute(p).lexically_normal();
    if (a.filename().empty() && a.has_parent_path() && a != a.root_path()) a = a.parent_path();
    return a;
}

// Absolute with the links of the part that exists followed.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(absoluteFolder(p), ec);
    return ec ? absoluteFolder(p) : r;
}

bool isWithin(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
        if (i == inner.end() || *o != *i) return false;
    return true;
}

// Another run writing into the same output folder may make the same folder at the same
// moment: a folder that is there in the end is all that counts.
void makeFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec && !fs::is_directory(folder)) throw fs::filesystem_error("cannot make the folder", folder, ec);
}

std::string optionsHashOf(const model::ConversionOptions& opt) {
    platform::Sha256 hash;
    hash.update(bookOptionsRecord(opt).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return hash.hex();
}

// The folder a book's files go to: its place in the library, below the output folder.
fs::path outputFolderOf(const fs::path& output, const LibraryBook& book) {
    return (output / fs::path(book.relative).parent_path()).lexically_normal();
}

struct Check {
    bool upToDate = false;
    std::vector<FileStamp> files;
    std::string fingerprint;
    std::optional<BookRecord> record;
    std::vector<model::BookFile> outputs;  // the recorded books, where they are
};

bool sameStamps(const std::vector<FileStamp>& now, const std::vector<FileStamp>& then) {
    if (now.size() != then.size()) return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const FileStamp &a = now[i], &b = then[i];
        if (a.path != b.path || a.size != b.size || a.mtime != b.mtime || a.mtime == kUnsureTime || b.sha256.empty())
            return false;
    }
    return true;
}

// Whether the book is up to date; its files' stamps, and their contents' hashes unless the
// stamps alone vouch for them.
Check check(const LibraryState& state, const LibraryBook& book, const std::string& options, std::stop_token stop) {
    Check c;
    c.files = stampBook(book);
    c.record = state.read(book);
    if (!c.record) {
        c.fingerprint = fingerprintBook(c.files, {}, stop);
        return c;
    }
    const BookRecord& r = *c.record;
    // The books must still be where they were written, as they were written.
    bool outputsThere = !r.outputs.empty();
    for (const RecordedOutput& o : r.outputs) {
        const fs::path file = (state.outputFolder() / o.file).lexically_normal();
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(file, ec);
        if (ec || size != o.size) outputsThere = false;
        else c.outputs.push_back({file.string(), size});
    }
    const bool sameOptions = r.options == options;
    if (sameOptions && outputsThere && sameStamps(c.files, r.files)) {
        for (std::size_t i = 0; i < c.files.size(); ++i) c.files[i].sha256 = r.files[i].sha256;
        c.fingerprint = r.fingerprint;
        c.upToDate = true;
        return c;
    }
    c.fingerprint = fingerprintBook(c.files, r.files, stop);
    if (sameOptions && outputsThere && c.fingerprint == r.fingerprint) {
        c.upToDate = true;
        // Touched but unchanged: the new stamps spare the next run the reading.
        BookRecord updated = r;
        updated.files = c.files;
        try {
            state.restamp(book, updated);
        } catch (const std::exception&) {
            // The record stays as it was: the next run reads the files again, nothing worse.
        }
    }
    return c;
}

// Moves a finished book file from the work folder to `wanted`: over the book's own
// earlier file of that name, or where there is no file; never over a file that is not
// the book's, which keeps its name while the book's takes "_ozm" and a number, as a book
// written beside another file does (and keeps that name when it is made again).
fs::path placeFile(const fs::path& staged, const fs::path& wanted, const std::set<fs::path>& own) {
    // A hard link is made only where no file is, even when another run writes beside
    // this one; a file system without links gets the check and the rename instead.
    auto placeAt = [&](const fs::path& to) {
        if (own.count(to)) {
            fs::rename(staged, to);
            return true;
        }
        std::error_code ec;
        fs::create_hard_link(staged, to, ec);
        if (!ec) {
            fs::remove(staged);
            return true;
        }
        if (ec == std::errc::file_exists || fs::exists(fs::symlink_status(to))) return false;
        fs::rename(staged, to);
        return true;
    };
    if (placeAt(wanted)) return wanted;
    const std::string stem = (wanted.parent_path() / wanted.stem()).string();
    for (int n = 0;; ++n) {
        const fs::path candidate = stem + "_ozm" + std::to_string(n) + wanted.extension().string();
        if (placeAt(candidate)) return candidate;
    }
}

struct BookContext {
    const model::ConversionOptions& checked;
    const std::string& options;
    const LibraryRun& run;
    const LibraryState& state;
    model::BookEvents& events;
    model::ProgressSink* console;
    std::stop_token stop;
};

std::vector<model::BookFile> makeLibraryBook(const BookContext& ctx, const LibraryBook& book, const Check& c,
                                             const model::BookName& name) {
    const fs::path work = ctx.state.workFolder();
    makeFolder(work);
    const std::string id = LibraryState::bookId(book);
    // What an earlier run of this book left when it was killed. Only this book's: the
    // books of other shards, perhaps on other machines, are theirs.
    std::error_code ec;
    for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec))
        if (platform::startsWith(it->path().filename().string(), id + "-")) platform::removeTreeQuietly(it->path());
    platform::TempDirGuard staging(work / (id + "-" + platform::uuid4()));
    fs::create_directory(staging.path());

    const fs::path folder = outputFolderOf(ctx.state.outputFolder(), book);
    model::ConversionOptions opt = ctx.checked;
    opt.stop = ctx.stop;
    Receipt receipt("ozm-c2e", ctx.run.arguments);
    // The receipt tells where the book went, not the work folder it was made in.
    opt.output = folder.string();
    model::JobRecord& record = receipt.beginJob(book.source.string(), opt);
    opt.output = staging.path().string();
    // The source may go only once its books are in their places and recorded.
    opt.delete_ = false;
    model::print("Working on " + book.source.string() + "...");
    BookProgress progress(ctx.events, name, ctx.console, ctx.stop);
    makeBook(opt, book.source, &progress, "", &record);

    // The finished files, in the order the job wrote them.
    std::vector<fs::path> staged;
    for (const std::string& out : record.outputs) {
        const fs::path p(out);
        if (p.parent_path() == staging.path() && fs::is_regular_file(p, ec) &&
            std::find(staged.begin(), staged.end(), p) == staged.end())
            staged.push_back(p);
    }
    std::vector<std::string> others;
    for (fs::directory_iterator it(staging.path()); it != fs::directory_iterator(); ++it)
        if (it->is_regular_file() && std::find(staged.begin(), staged.end(), it->path()) == staged.end())
            others.push_back(it->path().filename().string());
    platform::osSort(others);
    for (const std::string& o : others) staged.push_back(staging.path() / o);

    makeFolder(folder);
    std::set<fs::path> own;
    if (c.record)
        for (const RecordedOutput& o : c.record->outputs) own.insert((ctx.state.outputFolder() / o.file).lexically_normal());
    std::vector<fs::path> placed;
    try {
        for (const fs::path& file : staged) placed.push_back(placeFile(file, folder / file.filename(), own));
    } catch (...) {
        for (const fs::path& p : placed)
            if (!own.count(p)) fs::remove(p, ec);
        throw;
    }
    // Earlier files of the book that the new ones did not replace (fewer volumes now).
    for (const fs::path& old : own)
        if (std::find(placed.begin(), placed.end(), old) == placed.end()) fs::remove(old, ec);

    record.outputs.clear();
    BookRecord made;
    made.fingerprint = c.fingerprint;
    made.options = ctx.options;
    made.files = c.files;
    std::vector<model::BookFile> outputs;
    for (const fs::path& p : placed) {
        const std::uintmax_t size = fs::file_size(p);
        record.outputs.push_back(p.string());
        made.outputs.push_back({p.lexically_relative(ctx.state.outputFolder()).generic_string(), size});
        outputs.push_back({p.string(), size});
    }
    receipt.endJob("success");
    try {
        ctx.state.write(book, made, receipt.document("success", {}));
    } catch (const std::exception& e) {
        throw std::runtime_error("The book was written, but its record " + quoted(ctx.state.recordFile(book)) +
                                 " could not be saved (" + e.what() + "), so it will be made again next time.");
    }
    if (ctx.checked.delete_) {
        std::vector<fs::path> kept = placed;
        kept.push_back(ctx.state.outputFolder());
        if (const std::string warning = deleteSource(book.source, kept); !warning.empty())
            model::print("Warning: " + warning);
    }
    return outputs;
}

}  // namespace

model::BookCounts runLibrary(const model::ConversionOptions& raw, const LibraryRun& run, model::BookEvents& events,
                             model::ProgressSink* console, std::stop_token stop) {
    platform::Timer timer;
    const model::ConversionOptions checked = checkOptions(raw);
    const std::string options = optionsHashOf(checked);

    std::error_code ec;
    for (const fs::path& library : run.libraries)
        if (!fs::is_directory(library, ec))
            throw model::UserWarning("The library " + quoted(library) + " is not a folder: --library takes folders of books.");
    const fs::path output = absoluteFolder(run.output);
    if (fs::exists(output, ec) && !fs::is_directory(output, ec))
        throw model::UserWarning("The output folder " + quoted(run.output) +
                                 " is a file: a library's books are written into a folder.");
    fs::create_directories(output, ec);
    if (ec)
        throw model::UserWarning("The output folder " + quoted(run.output) + " cannot be made (" + ec.message() + ").");
    const fs::path outputResolved = resolved(output);

    std::vector<LibraryBook> books;
    for (const fs::path& library : run.libraries) {
        if (fs::equivalent(library, output, ec))
            throw model::UserWarning("The output folder " + quoted(run.output) + " is the library " + quoted(library) +
                                     " itself: its books would be found again as books of the library. Choose another "
                                     "folder with -o.");
        std::vector<fs::path> unreadable;
        std::vector<LibraryBook> found = findBooks(library, output, unreadable);
        for (const fs::path& folder : unreadable)
            model::print("Warning: the folder " + quoted(folder) + " cannot be read; its books are left out.");
        const fs::path libraryResolved = resolved(library);
        for (LibraryBook& book : found) {
            // An output folder above the library can put a book's file inside the library,
            // where the next run would take it for a book.
            if (book.refusal.empty() && !isWithin(outputResolved, libraryResolved) &&
                isWithin(resolved(outputFolderOf(output, book)), libraryResolved))
                book.refusal = "This source is not converted: its book would be written into the library itself, "
                               "inside " + quoted(outputFolderOf(output, book)) + ". Choose another folder with -o.";
            books.push_back(std::move(book));
        }
    }
    refuseClashes(books);
    if (run.shard)
        std::erase_if(books, [&](const LibraryBook& b) { return shardOf(b.relative, run.shard->count) != run.shard->index; });

    const LibraryState state(output);
    const BookContext ctx{checked, options, run, state, events, console, stop};
    model::BookCounts counts;
    counts.books = books.size();
    for (std::size_t i = 0; i < books.size(); ++i) {
        const auto stopHere = [&] {
            counts.interrupted = true;
            counts.unfinished = books.size() - i;
        };
        if (stop.stop_requested()) {
            stopHere();
            break;
        }
        const LibraryBook& book = books[i];
        const model::BookName name{book.library.string(), book.relative};
        if (!book.refusal.empty()) {
            events.bookFailed(name, book.refusal);
            ++counts.failed;
            continue;
        }
        Check c;
        try {
            c = check(state, book, options, stop);
        } catch (const model::Interrupted&) {
            stopHere();
            break;
        } catch (const std::exception& e) {
            events.bookFailed(name, "The files of " + quoted(book.source) + " cannot be read: " + e.what() + ".");
            ++counts.failed;
            continue;
        }
        if (c.upToDate) {
            events.bookSkipped(name, c.outputs);
            ++counts.skipped;
            continue;
        }
        events.bookStart(name, i + 1, books.size());
        platform::Timer bookTimer;
        try {
            const std::vector<model::BookFile> outputs = makeLibraryBook(ctx, book, c, name);
            events.bookDone(name, outputs, bookTimer.seconds());
            ++counts.done;
        } catch (const ToolCheckFailed& e) {
            events.bookFailed(name, platform::join(e.lines(), "\n"));
            ++counts.failed;
            // Every other book would fail the same way.
            counts.unfinished = books.size() - i - 1;
            break;
        } catch (const model::Interrupted& e) {
            events.bookFailed(name, e.what());
            ++counts.failed;
            counts.interrupted = true;
            counts.unfinished = books.size() - i - 1;
            break;
        } catch (const std::exception& e) {
            events.bookFailed(name, e.what());
            ++counts.failed;
        }
    }
    counts.seconds = timer.seconds();
    events.summary(counts);
    return counts;
}

}  // namespace jobs
