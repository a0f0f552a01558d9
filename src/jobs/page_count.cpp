/*
 * Builds the list of pages a source names itself before it is staged, and compares it with the
 * pages staging produced so a job can report pages that went missing. sourcePageIndex reads each
 * kind of source in its own way: a directory walk for folders, a page count for PDFs turned into
 * "page N" labels, and the member list for comic archives. Folder and archive names pass through
 * the same clutter and extension filter. missingPages matches the index against the staged page
 * map, by page number for PDFs and by bare file name otherwise, and missingPagesSentence turns the
 * result into one readable line.
 */
#include "jobs/page_count.h"

#include <set>

#include "model/page_files.h"
#include "pdf/pdf_reader.h"
#include "platform/text.h"
#include "sources/comic_archive.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

// What every extractor and the folder staging leave out.
bool isClutterComponent(const std::string& part) {
    // Any one of the three tests makes a name clutter; only "thumbs.db" is compared without case,
    // while "__MACOSX" must match exactly.
    return part == "__MACOSX" || platform::toLower(part) == "thumbs.db" || model::isClutterFile(part);
}

// Rejects a path when any slash-separated component is clutter, so everything under a "__MACOSX"
// folder is dropped, then keeps it only for a lower-cased page extension; e.g. "__MACOSX/a/p1.jpg"
// is out and "Vol1/P1.JPG" is in.
bool isIndexedPage(const std::string& path) {
    for (const std::string& part : platform::split(path, "/"))
        if (isClutterComponent(part)) return false;
    return model::isPageExtension(platform::toLower(fs::path(path).extension().string()));
}

std::vector<std::string> folderPages(const fs::path& folder) {
    std::vector<std::string> pages;
    std::error_code ec;
    // The walk follows symlinked folders; an error from opening or advancing it ends the walk
    // quietly and keeps the pages found so far.
    for (auto it =
             fs::recursive_directory_iterator(folder, fs::directory_options::follow_directory_symlink, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fec;
        // An entry whose type cannot be read counts as not a regular file and is skipped.
        if (!it->is_regular_file(fec)) continue;
        // Names are relative to the folder with forward slashes, the form isIndexedPage splits on
        // "/".
        const std::string name = it->path().lexically_relative(folder).generic_string();
        if (isIndexedPage(name)) pages.push_back(name);
    }
    return pages;
}

std::string fileName(const std::string& path) {
    // Only '/' counts as a separator; a path without one is returned whole.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<SourcePageIndex> sourcePageIndex(const fs::path& source, const model::ConversionOptions& opt,
                                               std::stop_token stop) {
    std::error_code ec;
    // A folder index has pdf false; a source that is neither a folder nor a regular file gets no
    // index.
    if (fs::is_directory(source, ec)) return SourcePageIndex{folderPages(source), false};
    if (!fs::is_regular_file(source, ec)) return std::nullopt;
    const std::string extension = platform::toLower(source.extension().string());
    if (extension == ".pdf") {
        // The legacy reader finds JPEG streams, not pages.
        if (opt.legacyextract) return std::nullopt;
        int count = 0;
        try {
            count = pdf::pdfPageCount(source);
        } catch (const std::exception&) {
            return std::nullopt;  // staging says why the file cannot be read
        }
        // Labels are numbered from 1, while missingPages matches them by position to page files
        // numbered from 0.
        SourcePageIndex index{{}, true};
        for (int i = 1; i <= count; ++i) index.pages.push_back("page " + std::to_string(i));
        return index;
    }
    // EPUBs and single image files get no index here.
    if (extension == ".epub" || model::isPageExtension(extension)) return std::nullopt;
    std::optional<std::vector<std::string>> members;
    try {
        // Listing can be cut short through `stop`; an empty optional or a system_error while
        // listing both give no index.
        members = sources::ComicArchive(source).memberIndex(stop);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    if (!members) return std::nullopt;
    SourcePageIndex index;
    for (const std::string& member : *members)
        if (isIndexedPage(member)) index.pages.push_back(member);
    return index;
}

std::vector<std::string> missingPages(const SourcePageIndex& index,
                                      const std::map<std::string, std::string>& pageSources) {
    std::vector<std::string> missing;
    if (index.pdf) {
        // Page files are "p-" + the page's number from 0 + an extension.
        std::set<std::string> present;
        for (const auto& [page, name] : pageSources) {
            const std::string stem = fs::path(fileName(name)).stem().string();
            // A staged name like "dir/p-3.jpg" gives stem "p-3" and number "3"; stems not starting
            // with "p-" are ignored. Index position i is present when "i" was seen, so "page 1" is
            // missing unless a "p-0" file was staged.
            if (stem.rfind("p-", 0) == 0) present.insert(stem.substr(2));
        }
        for (std::size_t i = 0; i < index.pages.size(); ++i)
            if (!present.count(std::to_string(i))) missing.push_back(index.pages[i]);
        return missing;
    }
    // Staging may drop a wrapping folder, so pages are matched by their file names.
    std::multiset<std::string> staged;
    // A multiset, so two staged pages with the same file name in different folders each match one
    // listed page; each match is erased so one staged file never covers two listed pages.
    for (const auto& [page, name] : pageSources) staged.insert(fileName(name));
    for (const std::string& page : index.pages) {
        const auto it = staged.find(fileName(page));
        if (it != staged.end())
            staged.erase(it);
        else
            missing.push_back(page);
    }
    return missing;
}

std::string missingPagesSentence(const std::string& book, std::size_t listed, std::size_t reached,
                                 const std::vector<std::string>& missing) {
    constexpr std::size_t kNamed = 10;
    // When fewer pages reached the book than were listed, the count is listed minus reached,
    // otherwise the length of `missing`; e.g. listed 6 and reached 4 give 2 even if `missing`
    // names only one page.
    const std::size_t lost = listed > reached ? listed - reached : missing.size();
    std::string text = std::to_string(lost) + " of the " + std::to_string(listed) + " pages of " +
                       platform::toValidUtf8(book) + " did not reach the book";
    if (missing.empty()) return text + ".";
    text += ": ";
    // Names at most kNamed pages, quoted and comma-separated; with 13 missing, three are left
    // unnamed and the text ends ", and 3 more".
    for (std::size_t i = 0; i < missing.size() && i < kNamed; ++i)
        text += (i ? ", \"" : "\"") + platform::toValidUtf8(missing[i]) + "\"";
    if (missing.size() > kNamed) text += ", and " + std::to_string(missing.size() - kNamed) + " more";
    return text + ".";
}

}  // namespace jobs
