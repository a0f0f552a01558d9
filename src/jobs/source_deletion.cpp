#include "jobs/source_deletion.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// Why `folder`'s entries cannot be removed by this user, empty when they can.
std::string unchangeable(const fs::path& folder) {
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return {};
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS) return "the folder " + quoted(folder) + " is read-only";
    return std::strerror(err) + std::string(" in ") + quoted(folder);
}

// A source goes whole or not at all: every folder that loses an entry (the one that
// holds the source, and each folder of a folder source) must let us remove it, or
// nothing is touched. Empty when the deletion may start.
std::string firstObstacle(const fs::path& source) {
    // A link is removed itself, not what it points to: its own folder is the holder.
    std::error_code ec;
    const fs::path named = fs::absolute(platform::stripTrailingSeparators(source.string()), ec).lexically_normal();
    if (std::string why = unchangeable(named.parent_path()); !why.empty()) return why;
    if (!fs::is_directory(fs::symlink_status(source, ec))) return {};
    if (std::string why = unchangeable(source); !why.empty()) return why;
    for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code tec;
        if (!it->is_directory(tec) || it->is_symlink(tec)) continue;
        if (std::string why = unchangeable(it->path()); !why.empty()) return why;
    }
    if (ec) return ec.message() + " in " + quoted(source);
    return {};
}

}  // namespace

std::string keepSourceReason(const fs::path& source, const std::vector<fs::path>& kept) {
    const fs::path src = platform::resolvedPath(source);
    for (const fs::path& k : kept) {
        if (k.empty()) continue;
        const fs::path target = platform::resolvedPath(k);
        if (!platform::isWithinPath(target, src)) continue;
        const bool folder = fs::is_directory(k);
        return "The source " + quoted(source) + " was not deleted: it holds " +
               (folder ? "the folder the book is saved in, " : "the finished book ") + quoted(k) + ".";
    }
    return {};
}

std::string deleteSource(const fs::path& source, const std::vector<fs::path>& kept) {
    if (std::string reason = keepSourceReason(source, kept); !reason.empty()) return reason;
    if (std::string obstacle = firstObstacle(source); !obstacle.empty())
        return "The source " + quoted(source) + " could not be deleted (" + obstacle + "); nothing of it was removed.";
    std::error_code ec;
    fs::remove_all(source, ec);
    if (!ec && !fs::exists(fs::symlink_status(source))) return {};
    const std::string why = ec ? ec.message() : "parts of it are still there";
    return "The source " + quoted(source) + " could not be deleted (" + why + ").";
}

std::string fusedSourceKeptReason(const fs::path& source) {
    return "The source " + quoted(source) +
           " was not deleted: file fusion keeps its sources and removes only the fused copy it made of them.";
}

std::string passedThroughSourceKeptReason(const fs::path& source) {
    return "The source " + quoted(source) + " was not deleted: an EPUB passed through to KindleGen keeps its source.";
}

}  // namespace jobs
