#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The system temporary directory (honours TMPDIR).
std::filesystem::path systemTempDir();

// Creates a new, empty folder named prefix + a unique random suffix inside `parent`
// (the system temporary directory when empty) and returns its path. A small marker
// file beside it ("." + the folder's name + ".folioforge") says that it is ours.
//
// The folder is locked for as long as this process owns it (an exclusive lock on the
// folder itself, released by removeTreeQuietly or when the process ends), so that the
// sweep of stale folders of another job, or of another process, never removes it. It
// appears under its final name only once the lock is held.
std::filesystem::path makeTempDir(const std::string& prefix, const std::filesystem::path& parent = {});

// Removes a folder tree, ignoring every error. A folder made by makeTempDir is
// unlocked after its removal, and its marker goes with it.
void removeTreeQuietly(const std::filesystem::path& path) noexcept;

// Removes every folder that this process made with makeTempDir and still owns: the
// last act of a process that must end before its jobs could clean up after themselves.
void removeOwnedTempDirs() noexcept;

// Removes every folder directly inside `parent` (the system temporary directory when
// empty) whose name begins with `prefix` and that carries the marker of makeTempDir,
// unless a live job holds its lock: the leftovers of finished, failed or killed jobs
// go, a running job's folders stay, in this process as in any other, and a folder
// without the marker is never removed. Errors are ignored.
void sweepTempDirs(const std::string& prefix, const std::filesystem::path& parent = {});

// Owns a temporary folder and removes it on every way out unless released.
class TempDirGuard {
public:
    TempDirGuard() = default;
    explicit TempDirGuard(std::filesystem::path path) : path_(std::move(path)) {}
    TempDirGuard(const std::string& prefix, const std::filesystem::path& parent = {})
        : path_(makeTempDir(prefix, parent)) {}
    ~TempDirGuard() { reset(); }
    TempDirGuard(TempDirGuard&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    TempDirGuard& operator=(TempDirGuard&& o) noexcept {
        if (this != &o) {
            reset();
            path_ = std::move(o.path_);
            o.path_.clear();
        }
        return *this;
    }
    TempDirGuard(const TempDirGuard&) = delete;
    TempDirGuard& operator=(const TempDirGuard&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path release() {
        auto p = std::move(path_);
        path_.clear();
        return p;
    }
    void reset() noexcept {
        if (!path_.empty()) removeTreeQuietly(path_);
        path_.clear();
    }

private:
    std::filesystem::path path_;
};

}  // namespace platform
