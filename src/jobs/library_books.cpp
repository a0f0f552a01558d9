/*
 * Finds the books of a library folder and prepares the list for a run. Walker visits folders
 * recursively, skipping hidden and job-temporary entries and the output folder. A folder holding
 * any page image becomes a folder book, and each archive, PDF or EPUB becomes a file book. Below a
 * folder book, only files count. findBooks orders the books by the natural order of their relative
 * paths, and refuseClashes marks each later book whose output name repeats an earlier one's.
 * parseShard and shardOf split the list into shares by hashing each relative path.
 */
#include "jobs/library_books.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <system_error>

#include "model/page_files.h"
#include "platform/hash.h"
#include "platform/natural_sort.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

// Hidden entries, and the temporary folders of jobs (work folders that --tempdir puts
// beside a source, and fusion folders), are never books.
bool hidden(const std::string& name) {
    // The prefix checks are case-sensitive: "ozm-x" is not skipped.
    return (!name.empty() && name.front() == '.') || name.starts_with("OZM-") || name.starts_with("LLL-");
}

bool samePlace(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // An empty `skip` matches nothing, and a comparison that fails counts as a different place.
    return !b.empty() && fs::equivalent(a, b, ec);
}

struct Walker {
    // `given` is stored in each book as the library was written, and `library` is the absolute
    // root that relative places are taken from.
    const fs::path& given;
    const fs::path& library;  // absolute
    const fs::path& skip;
    std::vector<fs::path>& unreadable;
    std::vector<LibraryBook> books;

    void add(const fs::path& path, bool folder) {
        LibraryBook book;
        book.library = given;
        book.source = path;
        const fs::path rel = path.lexically_relative(library);
        // When the library folder itself holds pages, its relative path is ".", so its own name is
        // used: /a/Comics gives "Comics".
        book.relative = rel.empty() || rel == "." ? library.filename().generic_string() : rel.generic_string();
        book.folder = folder;
        books.push_back(std::move(book));
    }

    // `insideBook`: the folder is a chapter of a folder book, so only files are books below it.
    void walk(const fs::path& folder, bool insideBook) {
        std::vector<fs::path> files, folders;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            unreadable.push_back(folder);
            return;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (hidden(name)) continue;
            std::error_code tec;
            // A link to a folder could lead back up the tree: folders are walked only as themselves.
            if (it->is_symlink(tec) && it->is_directory(tec)) continue;
            if (it->is_directory(tec)) folders.push_back(it->path());
            else if (it->is_regular_file(tec)) files.push_back(it->path());
        }
        // A read error partway through marks the whole folder unreadable and drops the entries
        // already listed.
        if (ec) {
            unreadable.push_back(folder);
            return;
        }
        const bool holdsPages = std::any_of(files.begin(), files.end(), [](const fs::path& f) {
            return model::isPageExtension(platform::toLower(f.extension().string()));
        });
        // A folder inside a folder book is a chapter, not a second book.
        if (holdsPages && !insideBook) add(folder, true);
        for (const fs::path& f : files)
            if (isBookFile(f.filename().string())) add(f, false);
        for (const fs::path& sub : folders)
            if (!samePlace(sub, skip)) walk(sub, insideBook || holdsPages);
    }
};

// The natural-order keys of a place's components, compared one component after another.
std::vector<std::string> placeKey(const std::string& relative) {
    std::vector<std::string> key;
    for (const std::string& part : platform::split(relative, "/")) {
        key.push_back(platform::osSortKey(part));
        // Components are compared one after another, so the books of one folder stay together in
        // the order.
        key.push_back(part);  // ties broken by the raw name, so the order is total
    }
    return key;
}

// What the book's file is named after: a file's name without its last extension, a
// folder's whole name, in its folder; letter case aside.
std::string outputName(const LibraryBook& book) {
    const fs::path rel(book.relative);
    // A file loses its last extension and a folder keeps its whole name, so "Vol 1.cbz" and a
    // folder "Vol 1" in the same place both give "vol 1" and clash.
    const fs::path name = book.folder ? rel.filename() : rel.stem();
    return platform::toLower((rel.parent_path() / name).generic_string());
}

}  // namespace

bool isBookFile(const std::string& name) {
    static const std::array<std::string_view, 10> kinds = {".cbz", ".zip", ".cbr", ".rar", ".cb7",
                                                           ".7z",  ".cbt", ".tar", ".pdf", ".epub"};
    // The extension is lowercased first, so "X.CBZ" counts as a book.
    const std::string ext = platform::toLower(fs::path(name).extension().string());
    return std::find(kinds.begin(), kinds.end(), ext) != kinds.end();
}

std::vector<LibraryBook> findBooks(const fs::path& library, const fs::path& skip, std::vector<fs::path>& unreadable) {
    fs::path absolute = fs::absolute(library).lexically_normal();
    // A trailing separator leaves an empty filename; stepping to the parent gives the folder
    // itself.
    if (absolute.filename().empty()) absolute = absolute.parent_path();
    Walker walker{library, absolute, skip, unreadable, {}};
    walker.walk(absolute, false);
    std::vector<std::pair<std::vector<std::string>, LibraryBook>> keyed;
    keyed.reserve(walker.books.size());
    for (auto& book : walker.books) keyed.emplace_back(placeKey(book.relative), std::move(book));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LibraryBook> books;
    books.reserve(keyed.size());
    for (auto& [key, book] : keyed) books.push_back(std::move(book));
    return books;
}

void refuseClashes(std::vector<LibraryBook>& books) {
    std::map<std::string, const LibraryBook*> first;
    for (LibraryBook& book : books) {
        // The map is keyed by output name. The first book in sorted order keeps its name, and each
        // later book names that first source in its refusal. The pointers stay valid because the
        // vector is not resized here.
        const auto [at, fresh] = first.emplace(outputName(book), &book);
        if (fresh) continue;
        book.refusal = "This source is not converted: its book would take the same name as the book of \"" +
                       at->second->source.string() + "\". Rename one of the two.";
    }
}

std::optional<Shard> parseShard(const std::string& text) {
    // The expected form is "k/n", where k is the share to keep and n is the number of shares.
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto number = [](std::string_view digits) -> std::optional<unsigned> {
        // Only plain digits are accepted: signs, spaces and an empty side are rejected.
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A value too large for unsigned fails here with result_out_of_range.
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return value;
    };
    const auto k = number(std::string_view(text).substr(0, slash));
    const auto n = number(std::string_view(text).substr(slash + 1));
    // Requires k < n: "0/3" is valid, "3/3" is not, and "1/0" is rejected, so shardOf never
    // divides by zero.
    if (!k || !n || *n == 0 || *k >= *n) return std::nullopt;
    return Shard{*k, *n};
}

unsigned shardOf(const std::string& relative, unsigned count) {
    platform::Sha256 hash;
    hash.update(relative);
    const auto digest = hash.digest();
    std::uint64_t value = 0;
    // The first eight digest bytes are read big-endian into 64 bits and reduced modulo count. The
    // share depends only on the relative path, so every run agrees on it wherever the library
    // sits.
    for (int i = 0; i < 8; ++i) value = value << 8 | digest[static_cast<std::size_t>(i)];
    return static_cast<unsigned>(value % count);
}

}  // namespace jobs
