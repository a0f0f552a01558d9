/*
 * Refuses a run before any work by comparing its command line with the books it would write.
 * checkRun looks the profile up first. It then rebuilds the planned book paths through
 * checkOptions and plannedOutputFilename, and hands that list to the output-folder check and then
 * the receipt check. Paths are compared after platform::resolvedPath on both sides, and each
 * refusal throws a UsageError.
 */
#include "jobs/run_checks.h"

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "jobs/driver.h"
#include "jobs/options.h"
#include "jobs/spreads_file.h"
#include "model/errors.h"
#include "model/profiles.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A book the run means to write: its path before volume numbers and collision counters,
// and the extension those go in front of.
struct PlannedBook {
    // Full path of the book before any volume number or collision counter is added.
    fs::path path;
    // The suffix that volume numbers and counters go in front of, taken from bookExtension;
    // replacesBook needs both names to end with it.
    std::string extension;
};

std::vector<PlannedBook> plannedBooks(const model::ConversionOptions& opt, const std::string& source, bool sourceIsDir,
                                      const std::optional<std::string>& wanted) {
    // Passthrough plans one MOBI. Without an output it sits beside the source, so "/in/Book.epub"
    // gives "/in/Book.mobi". An output ending in .mobi, in any case, is the file itself; any other
    // output is a folder that gets "<source stem>.mobi".
    if (opt.epub_passthrough) {
        const fs::path src = platform::stripTrailingSeparators(source);
        if (!wanted) return {{fs::absolute(src).replace_extension(".mobi"), ".mobi"}};
        const fs::path requested = fs::absolute(*wanted);
        if (platform::toLower(requested.extension().string()) == ".mobi") return {{requested, ".mobi"}};
        return {{requested / (src.stem().string() + ".mobi"), ".mobi"}};
    }
    std::string extension;
    // A light novel plans EPUB only when the source's extension is exactly ".epub", with case
    // mattering; every other light-novel source plans CBZ. Formats not named below, MOBI among
    // them, plan an EPUB first.
    if (opt.lightnovel) extension = fs::path(source).extension().string() == ".epub" ? ".epub" : ".cbz";
    else if (opt.format == "CBZ") extension = ".cbz";
    else if (opt.format == "PDF") extension = ".pdf";
    else if (opt.format == "AZW3") extension = ".azw3";
    else extension = ".epub";
    const fs::path book = plannedOutputFilename(opt, source, sourceIsDir, wanted, extension, "");
    std::vector<PlannedBook> books{{book, bookExtension(opt, extension)}};
    // KindleGen writes the MOBI beside the EPUB it is made from.
    if (opt.format == "MOBI" && !opt.lightnovel) books.push_back({fs::path(book).replace_extension(".mobi"), ".mobi"});
    return books;
}

// Every book of the run, job by job; nothing when the options are refused anyway (the
// run then stops at its first job with that sentence).
std::vector<PlannedBook> plannedBooksOfRun(const model::ConversionOptions& raw) {
    std::vector<PlannedBook> books;
    model::ConversionOptions checked;
    // checkOptions works on a copy. A refusal leaves the list empty, so the later checks compare
    // the output and receipt against the sources only.
    try {
        checked = checkOptions(raw);
    } catch (const model::UserWarning&) {
        return books;
    }
    std::error_code ec;
    // Inputs "/s/Vol1.cbz" and "/s/Vol2.cbz" plan one book for the folder source "/s/Vol1
    // [fused]", with the output defaulting to "/s".
    if (raw.filefusion && !raw.input.empty()) {
        // The sources become one folder named after the first, and the book goes beside it.
        const fs::path first = platform::stripTrailingSeparators(raw.input.front());
        const std::string name = fs::is_directory(first, ec) ? first.filename().string() : first.stem().string();
        const std::string parent = fs::absolute(first).parent_path().string();
        const fs::path fused = fs::path(parent) / (name + " [fused]");
        return plannedBooks(checked, fused.string(), true, raw.output ? raw.output : std::optional(parent));
    }
    for (const std::string& source : raw.input) {
        const bool isDir = fs::is_directory(platform::stripTrailingSeparators(source), ec);
        for (auto& book : plannedBooks(checked, source, isDir, raw.output)) books.push_back(std::move(book));
    }
    return books;
}

// Whether writing `file` (resolved) would replace the planned book or one of the files
// it may become: "Book 3.epub" for a volume, "Book_ozm0.epub" when the name is taken.
bool replacesBook(const fs::path& file, const PlannedBook& book) {
    const fs::path planned = platform::resolvedPath(book.path);
    if (file == planned) return true;
    if (file.parent_path() != planned.parent_path()) return false;
    const std::string name = file.filename().string(), bookName = planned.filename().string();
    const std::string& ext = book.extension;
    // Planned "/b/Book.epub" with ".epub" gives the stem "Book". "/b/Book 3.epub" leaves " 3" and
    // "/b/Book_ozm0.epub" leaves "_ozm0", and both match, while "/b/Bookshelf.epub" leaves "shelf"
    // and does not. The length test keeps the substr in range.
    if (!platform::endsWith(bookName, ext) || !platform::endsWith(name, ext)) return false;
    const std::string stem = bookName.substr(0, bookName.size() - ext.size());
    if (name.size() < stem.size() + ext.size() || !platform::startsWith(name, stem)) return false;
    static const std::regex numbered(R"(( [0-9]+)?((\.kepub)?_(ozm|forge)[0-9]+)?)");
    return std::regex_match(name.substr(stem.size(), name.size() - stem.size() - ext.size()), numbered);
}

void checkOutputFolder(const model::ConversionOptions& raw, const std::vector<PlannedBook>& books) {
    std::error_code ec;
    // Only an output that already exists as a folder is checked here.
    if (!raw.output || !fs::is_directory(*raw.output, ec)) return;
    const fs::path folder = platform::resolvedPath(*raw.output);
    for (const PlannedBook& book : books) {
        // A book that resolves to the folder itself means the output was taken as the book's file
        // name, for example an existing folder "/b/Scans.cbz" when the format is CBZ.
        if (platform::resolvedPath(book.path) != folder) continue;
        throw UsageError("The output " + quoted(*raw.output) + " is an existing folder, but a name ending in " +
                         quoted(book.extension) + " names the book's file itself: give the book a file name " +
                         "that is free, or a folder whose name does not end in " + quoted(book.extension) + ".");
    }
}

void checkReceipt(const model::ConversionOptions& raw, const std::vector<PlannedBook>& books) {
    if (!raw.receipt) return;
    const std::string& given = *raw.receipt;
    std::error_code ec;
    if (fs::is_directory(given, ec))
        throw UsageError("The receipt " + quoted(given) +
                         " is an existing folder: --receipt names the file the receipt is written to.");
    const fs::path receipt = platform::resolvedPath(given);
    // Each source is tested three ways: the receipt is the source itself, the receipt lies below a
    // folder source, or the receipt is the source's spreads file as spreadsFileFor names it.
    for (const std::string& source : raw.input) {
        const fs::path src = platform::resolvedPath(source);
        if (receipt == src)
            throw UsageError("The receipt " + quoted(given) + " is the source " + quoted(source) +
                             ": writing the receipt would replace it.");
        if (fs::is_directory(src, ec) && platform::isWithinPath(receipt, src))
            throw UsageError("The receipt " + quoted(given) + " lies inside the source folder " + quoted(source) +
                             ", which a conversion leaves as it is.");
        // "<source>.json" is where the user's marks of two-page spreads are kept.
        if (receipt == platform::resolvedPath(spreadsFileFor(source)))
            throw UsageError("The receipt " + quoted(given) + " is the spreads file of the source " +
                             quoted(source) + ", where its two-page spreads are marked: name another file for " +
                             "--receipt.");
    }
    // When checkOptions refused the options this list is empty, and only the source tests above
    // apply.
    for (const PlannedBook& book : books) {
        if (!replacesBook(receipt, book)) continue;
        throw UsageError("The receipt " + quoted(given) + " would replace the book " + quoted(book.path.string()) +
                         " that this run writes: name another file for --receipt.");
    }
}

}  // namespace

void checkRun(const model::ConversionOptions& raw) {
    // The profile is checked before anything else, so an unknown profile always gets this sentence
    // listing the built-in codes.
    if (!model::ProfileData::lookup(raw.profile))
        throw UsageError("Unknown device profile " + quoted(raw.profile) + ". Choose one of: " +
                         platform::join(model::ProfileData::builtinCodes(), ", ") + ".");
    const std::vector<PlannedBook> books = plannedBooksOfRun(raw);
    checkOutputFolder(raw, books);
    checkReceipt(raw, books);
}

}  // namespace jobs
