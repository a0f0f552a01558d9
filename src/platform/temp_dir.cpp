#include "platform/temp_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

// The folders this process made and still owns, each with the descriptor that holds
// its lock. Locks belong to open descriptors, so a sweep run by this very process
// (the desktop's sweep at start while a job runs) sees them as taken too.
std::mutex g_locksMutex;
std::map<std::string, int>& ownedLocks() {
    static std::map<std::string, int> locks;
    return locks;
}

int openFolder(const fs::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Takes the exclusive lock of a folder without waiting; returns the descriptor that
// holds it, or -1 when another owner holds it or the lock cannot be taken at all.
int tryLockFolder(const fs::path& folder) {
    const int fd = openFolder(folder);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string randomSuffix() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[8];
    FILE* f = std::fopen("/dev/urandom", "rb");
    size_t got = f ? std::fread(bytes, 1, sizeof bytes, f) : 0;
    if (f) std::fclose(f);
    if (got != sizeof bytes)
        for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
    std::string s;
    for (unsigned char b : bytes) s += alphabet[b % (sizeof alphabet - 1)];
    return s;
}

}  // namespace

fs::path systemTempDir() {
    std::error_code ec;
    fs::path p = fs::temp_directory_path(ec);
    if (ec) return "/tmp";
    return p;
}

fs::path makeTempDir(const std::string& prefix, const fs::path& parent) {
    const fs::path base = parent.empty() ? systemTempDir() : parent;
    // Made under a hidden name that no sweep looks at, locked, then renamed: a sweep can
    // never find the folder between its creation and its lock.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = randomSuffix();
        const fs::path hidden = base / ("." + prefix + suffix);
        const fs::path final = base / (prefix + suffix);
        if (::mkdir(hidden.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot create a temporary folder in " + base.string());
        }
        const int fd = tryLockFolder(hidden);
        int renamed = ::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE);
        // File systems without the no-replace flag: a plain rename only replaces an empty
        // folder, and the random suffix makes even that practically impossible.
        if (renamed != 0 && errno == EINVAL && !fs::exists(final))
            renamed = ::rename(hidden.c_str(), final.c_str());
        if (renamed != 0) {
            const int err = errno;
            if (fd >= 0) ::close(fd);
            ::rmdir(hidden.c_str());
            if (err == EEXIST) continue;
            throw std::system_error(err, std::generic_category(),
                                    "Cannot create a temporary folder in " + base.string());
        }
        if (fd >= 0) {
            std::lock_guard lock(g_locksMutex);
            ownedLocks()[final.string()] = fd;
        }
        return final;
    }
    throw std::system_error(EEXIST, std::generic_category(),
                            "Cannot create a temporary folder in " + base.string());
}

void removeTreeQuietly(const fs::path& path) noexcept {
    std::error_code ec;
    fs::remove_all(path, ec);
    std::lock_guard lock(g_locksMutex);
    auto it = ownedLocks().find(path.string());
    if (it != ownedLocks().end()) {
        ::close(it->second);
        ownedLocks().erase(it);
    }
}

void sweepTempDirs(const std::string& prefix, const fs::path& parent) {
    const fs::path base = parent.empty() ? systemTempDir() : parent;
    std::error_code ec;
    std::vector<fs::path> candidates;
    for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code tec;
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && it->is_directory(tec) && !it->is_symlink(tec))
            candidates.push_back(it->path());
    }
    for (const fs::path& folder : candidates) {
        const int fd = tryLockFolder(folder);
        if (fd < 0) continue;  // a live job's folder (or one whose lock cannot be judged)
        std::error_code rec;
        fs::remove_all(folder, rec);
        ::close(fd);
    }
}

}  // namespace platform
