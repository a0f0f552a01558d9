#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

namespace gui {

// The folders in which metadata saves are under way, written down in a file of the
// user's own. A save updates a full copy of the archive beside it; when the program dies
// during a save, that copy stays. The next start finds the folders here and removes the
// copies left in them.
class SaveJournal {
public:
    explicit SaveJournal(std::filesystem::path file) : file_(std::move(file)) {}

    // Before a save into `folder`, and after it, whatever its outcome.
    void begin(const std::filesystem::path& folder);
    void end(const std::filesystem::path& folder);

    // Removes the save copies left in the written-down folders (a save still running in
    // another process keeps its copy) and forgets the folders.
    void sweep();

    std::vector<std::filesystem::path> folders() const;
    const std::filesystem::path& file() const { return file_; }

private:
    std::vector<std::filesystem::path> read() const;
    void write(const std::vector<std::filesystem::path>& folders) const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

}  // namespace gui
