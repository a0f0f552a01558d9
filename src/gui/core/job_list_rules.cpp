/*
 * Decides which paths may enter the job list and how they are written and named. Paths are made
 * absolute and lexically normalised. A source is judged by what is on disk and by its lower-cased
 * extension. A folder is recognised as lying inside a mounted Kindle's documents folder.
 * besideFolder builds on normalisedSourcePath, so the save folder it derives comes from the same
 * form the list uses.
 */
#include "gui/core/job_list_rules.h"

#include <algorithm>
#include <system_error>

#include "platform/text.h"

namespace gui {

namespace fs = std::filesystem;

std::string normalisedSourcePath(const std::string& path) {
    if (path.empty()) return {};
    std::error_code ec;
    fs::path p = fs::path(path);
    if (!p.is_absolute()) {
        // A failed absolute() leaves the relative path as it was, and it is still normalised
        // below.
        const fs::path absolute = fs::absolute(p, ec);
        if (!ec) p = absolute;
    }
    p = p.lexically_normal();
    // "Book/" normalises with an empty last element; the folder itself is meant.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p.string();
}

std::string shortName(const std::string& path) {
    fs::path p(path);
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    // Trailing separators leave an empty filename, so the loop above first climbs to the last
    // named component; a root such as "/" has none, and the whole path comes back.
    const std::string last = p.filename().string();
    return last.empty() ? path : last;
}

std::vector<std::string> acceptedExtensions(bool archivePrograms) {
    std::vector<std::string> accepted = {".pdf", ".epub", ".cbz", ".zip"};
    if (archivePrograms) accepted.insert(accepted.end(), {".cb7", ".7z", ".cbr", ".rar"});
    return accepted;
}

SourceVerdict judgeSource(const std::string& path, bool archivePrograms) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A folder is checked before any extension, so a folder called "x.pdf" is still a Folder; a
    // failed status call exists as nothing and gives Missing.
    if (fs::is_directory(status)) return SourceVerdict::Folder;
    if (!fs::exists(status)) return SourceVerdict::Missing;
    const std::string extension = platform::toLower(fs::path(path).extension().string());
    const auto accepted = acceptedExtensions(archivePrograms);
    return !extension.empty() && std::find(accepted.begin(), accepted.end(), extension) != accepted.end()
               ? SourceVerdict::Accepted
               : SourceVerdict::Unsupported;
}

bool isDirectoryOnKindle(const std::string& path) {
    std::error_code ec;
    fs::path dir = fs::absolute(fs::path(path), ec).lexically_normal();
    if (ec) return false;
    while (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
    // Walks up from the folder itself towards the root; the root has no relative path, which ends
    // the loop with false.
    for (;;) {
        if (dir.filename() == "documents" &&
            fs::is_directory(dir.parent_path() / "system" / "thumbnails", ec))
            return true;
        if (!dir.has_relative_path()) return false;
        dir = dir.parent_path();
    }
}

std::string besideFolder(const std::string& firstSource) {
    const fs::path parent = fs::path(normalisedSourcePath(firstSource)).parent_path();
    // Example: "/lib/Series/vol1.cbz" has the parent "/lib/Series", which gives
    // "/lib/Series/Series".
    return (parent / parent.filename()).string();
}

}  // namespace gui
