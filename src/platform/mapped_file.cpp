/*
 * Maps a regular file read-only into memory, from a path it opens itself or from a descriptor the
 * caller keeps. The destructor unmaps and closes only what this object set up.
 */
#include "platform/mapped_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

MappedFile::MappedFile(const std::filesystem::path& path) {
    ownFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ownFd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
    try {
        // A throwing constructor runs no destructor, so the descriptor opened here is closed
        // before the error goes on.
        map(ownFd_, path);
    } catch (...) {
        ::close(ownFd_);
        throw;
    }
}

// ownFd_ stays -1, so the destructor leaves fd open.
MappedFile::MappedFile(int fd, const std::filesystem::path& shownAs) { map(fd, shownAs); }

void MappedFile::map(int fd, const std::filesystem::path& shownAs) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category(), "Cannot read " + shownAs.string());
    // Pipes and devices have no size to map; reading them could also block for ever.
    if (!S_ISREG(st.st_mode))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "Cannot read " + shownAs.string() + ": not a regular file");
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap rejects a zero length. data_ stays null and bytes() gives an empty view.
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "Cannot read " + shownAs.string());
    data_ = static_cast<const char*>(p);
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
    if (ownFd_ >= 0) ::close(ownFd_);
}

}  // namespace platform
