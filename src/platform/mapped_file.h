#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace platform {

// A file mapped read-only into memory: large inputs are read in place, page by page as
// they are used, instead of being copied whole into the process's memory. Reading past
// the end of a file that another program shortens while it is mapped faults: map files
// that this process owns, or files too large to copy.
class MappedFile {
public:
    // Throws std::system_error naming the file when it cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    // Maps an open descriptor (not taken over: the caller closes it).
    MappedFile(int fd, const std::filesystem::path& shownAs);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {data_ ? data_ : "", size_}; }

private:
    void map(int fd, const std::filesystem::path& shownAs);

    int ownFd_ = -1;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace platform
