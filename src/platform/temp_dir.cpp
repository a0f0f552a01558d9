#include "platform/temp_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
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

// The file beside a folder made by makeTempDir that says the folder is ours. A sweep
// removes only folders that carry it, so a user's own folder that happens to share a
// prefix ("LLL-my-scans") is never touched.
const std::string kMarkerSuffix = ".folioforge";
const std::string kMarkerText =
    "A temporary folder of Folioforge. The next conversion removes it once the program that made it has ended.\n";

fs::path markerOf(const fs::path& folder) {
    return folder.parent_path() / ("." + folder.filename().string() + kMarkerSuffix);
}

// Written only once the folder is ours under its final name: a marker never names a
// folder that someone else made.
void writeMarker(const fs::path& folder) {
    const int fd = ::open(markerOf(folder).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;  // the folder is then merely never swept
    [[maybe_unused]] const ssize_t written = ::write(fd, kMarkerText.data(), kMarkerText.size());
    ::close(fd);
}

// A regular file with our text: a user's file of that name is not taken for a marker.
bool hasMarker(const fs::path& folder) {
    const int fd = ::open(markerOf(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    std::string text(kMarkerText.size() + 1, '\0');
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t got = regular ? ::read(fd, text.data(), text.size()) : -1;
    ::close(fd);
    return got == static_cast<ssize_t>(kMarkerText.size()) && text.compare(0, kMarkerText.size(), kMarkerText) == 0;
}

void removeMarkerOfGoneFolder(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) return;  // a part is still there: the next sweep retries
    if (hasMarker(folder)) ::unlink(markerOf(folder).c_str());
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
        writeMarker(final);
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
        removeMarkerOfGoneFolder(path);
        ::close(it->second);
        ownedLocks().erase(it);
    }
}

void removeOwnedTempDirs() noexcept {
    std::vector<std::string> owned;
    {
        std::lock_guard lock(g_locksMutex);
        for (const auto& [folder, fd] : ownedLocks()) owned.push_back(folder);
    }
    // Deepest first: a folder made inside another one goes before its holder.
    std::sort(owned.begin(), owned.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : owned) removeTreeQuietly(folder);
}

void sweepTempDirs(const std::string& prefix, const fs::path& parent) {
    const fs::path base = parent.empty() ? systemTempDir() : parent;
    std::error_code ec;
    std::vector<fs::path> candidates, markers;
    const std::string markerPrefix = "." + prefix;
    const std::string& markerSuffix = kMarkerSuffix;
    for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code tec;
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && it->is_directory(tec) && !it->is_symlink(tec))
            candidates.push_back(it->path());
        else if (name.size() > markerPrefix.size() + markerSuffix.size() && name.rfind(markerPrefix, 0) == 0 &&
                 name.compare(name.size() - markerSuffix.size(), markerSuffix.size(), markerSuffix) == 0)
            markers.push_back(base / name.substr(1, name.size() - 1 - markerSuffix.size()));
    }
    for (const fs::path& folder : candidates) {
        if (!hasMarker(folder)) continue;  // not ours, whatever its name says
        const int fd = tryLockFolder(folder);
        if (fd < 0) continue;  // a live job's folder (or one whose lock cannot be judged)
        std::error_code rec;
        fs::remove_all(folder, rec);
        removeMarkerOfGoneFolder(folder);
        ::close(fd);
    }
    // Markers whose folder went without them (an owner ended between the two removals).
    for (const fs::path& folder : markers) removeMarkerOfGoneFolder(folder);
}

}  // namespace platform
