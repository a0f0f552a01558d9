/*
 * Keeps on disk the folders where metadata saves are running, so that a crash leaves a trail for
 * the next start. begin and end each read the whole file, change the list and rewrite it under the
 * mutex, so that threads in this process do not lose each other's entries. sweep cleans each
 * listed folder once and then empties the record.
 */
#include "gui/core/save_journal.h"

#include <algorithm>
#include <system_error>

#include "platform/file_system.h"
#include "platform/temp_dir.h"
#include "sources/metadata.h"

namespace gui {

namespace fs = std::filesystem;

// One folder per entry, each ended by a NUL byte: no folder name can hold one.
std::vector<fs::path> SaveJournal::read() const {
    std::vector<fs::path> folders;
    std::error_code ec;
    // A missing or unreadable file reads as an empty journal.
    if (!fs::exists(file_, ec)) return folders;
    std::string bytes;
    try {
        bytes = platform::readFile(file_);
    } catch (const std::exception&) {
        return folders;
    }
    size_t start = 0;
    for (size_t end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', start)) {
        // Empty entries are skipped, and any bytes after the last NUL are ignored.
        if (end > start) folders.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

void SaveJournal::write(const std::vector<fs::path>& folders) const {
    std::error_code ec;
    if (folders.empty()) {
        // An empty list removes the file rather than writing an empty one.
        fs::remove(file_, ec);
        return;
    }
    std::string bytes;
    for (const fs::path& f : folders) bytes += f.string() + '\0';
    fs::create_directories(file_.parent_path(), ec);
    try {
        platform::writeFileAtomically(file_, bytes);
    } catch (const std::exception&) {
        // Without the record a crash leaves a copy that nobody removes; the save itself
        // is not at stake.
    }
}

void SaveJournal::begin(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    auto folders = read();
    // Duplicates are kept, so two saves in one folder need two calls to end before the folder
    // leaves the journal.
    folders.push_back(folder);
    write(folders);
}

void SaveJournal::end(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    auto folders = read();
    const auto it = std::find(folders.begin(), folders.end(), folder);
    // Only the first match is removed, one entry for each end.
    if (it != folders.end()) folders.erase(it);
    write(folders);
}

void SaveJournal::sweep() {
    std::lock_guard lock(mutex_);
    auto folders = read();
    // Sorted and deduplicated so that a folder listed twice is swept once.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const fs::path& folder : folders) platform::sweepTempDirs(sources::kSaveCopyPrefix, folder);
    write({});
}

std::vector<fs::path> SaveJournal::folders() const {
    std::lock_guard lock(mutex_);
    return read();
}

}  // namespace gui
