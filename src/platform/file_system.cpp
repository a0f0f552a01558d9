/*
 * Small file system and machine helpers: free space, a writability probe, whole-file reading,
 * atomic writes, no-replace renames, memory and processor counts, and path normalising. Partial
 * files come from partialPathFor, which records each name in one process-wide set guarded by a
 * mutex. writeFileAtomically writes its data under such a partial name and renames it over the
 * target. removeUnfinishedPartials deletes whatever recorded names still exist.
 */
#include "platform/file_system.h"

#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

std::uintmax_t freeSpace(const fs::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    // Blocks available to unprivileged users times the fragment size, e.g. 1000 blocks of 4096
    // bytes give 4,096,000.
    return static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
}

std::optional<std::string> whyNotWritable(const fs::path& folder) {
    std::string name = (folder / ".ozm-write-test-XXXXXX").string();
    // mkstemp fills in the XXXXXX in place, so name then holds the created file's name for the
    // unlink.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return std::generic_category().message(errno);
    // One byte, so that a full file system that still has room for a name says so.
    const bool written = ::write(fd, "x", 1) == 1;
    // Taken before close and unlink, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    ::unlink(name.c_str());
    // A short write that left errno at zero is reported as EIO.
    if (!written) return std::generic_category().message(error ? error : EIO);
    return std::nullopt;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path.string());
    std::string data;
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    // A size of zero or a failed tellg (-1) falls back to streaming the buffer, which also reads
    // files that report no size.
    if (size > 0) {
        data.resize(static_cast<size_t>(size));
        in.seekg(0);
        in.read(data.data(), size);
    } else {
        std::ostringstream ss;
        in.seekg(0);
        ss << in.rdbuf();
        data = ss.str();
    }
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), path.string());
    return data;
}

namespace {

// The partial files named so far; renamed or removed ones are pruned now and then.
std::mutex g_partialsMutex;
std::set<std::string>& partials() {
    // Built on first use, so the set exists whenever partialPathFor first runs.
    static std::set<std::string> names;
    return names;
}
constexpr std::size_t kPruneAt = 4096;

}  // namespace

fs::path partialPathFor(const fs::path& finalPath) {
    // One generator per thread, seeded once, so drawing a suffix needs no lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[17];
    // Sixteen hex digits and the terminating null fill the 17 bytes.
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    fs::path p = finalPath;
    p += std::string(".part-") + suffix;
    std::lock_guard lock(g_partialsMutex);
    auto& names = partials();
    if (names.size() >= kPruneAt) {
        std::error_code ec;
        for (auto it = names.begin(); it != names.end();)
            it = fs::exists(fs::symlink_status(*it, ec)) ? std::next(it) : names.erase(it);
    }
    names.insert(p.string());
    return p;
}

void removeUnfinishedPartials() noexcept {
    std::vector<std::string> names;
    {
        std::lock_guard lock(g_partialsMutex);
        // Copied under the lock so the removals below run without holding it; names already
        // renamed or removed just fail quietly.
        names.assign(partials().begin(), partials().end());
    }
    for (const std::string& name : names) {
        std::error_code ec;
        fs::remove(name, ec);
    }
}

void writeFileAtomically(const fs::path& path, const std::string& data) {
    fs::path tmp = partialPathFor(path);
    std::error_code statError;
    // Read before writing so an existing file's permissions carry over; when the path is missing,
    // none are copied.
    const fs::file_status replaced = fs::status(path, statError);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::system_error(errno ? errno : EACCES, std::generic_category(), path.string());
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out) {
            // The stream keeps no error of its own: the system's (a full disk, say) is still in errno.
            const int error = errno ? errno : EIO;
            std::error_code ec;
            fs::remove(tmp, ec);
            throw std::system_error(error, std::generic_category(), path.string());
        }
    }
    std::error_code ec;
    if (fs::is_regular_file(replaced)) fs::permissions(tmp, replaced.permissions(), ec);
    // The rename runs only if setting permissions worked; on any error the temporary file is
    // removed before throwing.
    if (!ec) fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw std::system_error(ec, path.string());
    }
}

bool renameIfFree(const fs::path& from, const fs::path& to) {
    // With RENAME_NOREPLACE the kernel refuses an existing target with EEXIST instead of replacing
    // it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    // File systems without the no-replace flag: a check, then a plain rename.
    if (err == EINVAL || err == ENOSYS) {
        std::error_code ec;
        // An existing target, even a dangling link, counts as taken.
        if (fs::exists(fs::symlink_status(to, ec))) return false;
        if (::rename(from.c_str(), to.c_str()) == 0) return true;
        err = errno;
    }
    // false means the name is taken; every other error is thrown.
    if (err == EEXIST || err == ENOTEMPTY) return false;
    throw std::system_error(err, std::generic_category(), to.string());
}

std::uint64_t totalMemoryBytes() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // Zero when sysconf cannot tell.
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

unsigned processorCount() {
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may give 0; callers always get at least 1.
    return n ? n : 1;
}

std::string stripTrailingSeparators(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

fs::path resolvedPath(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path canon = fs::weakly_canonical(abs, ec);
    if (ec) canon = abs.lexically_normal();
    // "Book/" normalises to "Book/" with an empty last element; drop it.
    if (!canon.has_filename() && canon.has_parent_path() && canon != canon.root_path()) canon = canon.parent_path();
    return canon;
}

bool isWithinPath(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin(), i = inner.begin();
    // Whole elements are compared, so /a/b/c is within /a/b but /a/bc is not; equal paths count as
    // within.
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

std::string pathName(const std::string& path) {
    std::string p = stripTrailingSeparators(path);
    auto pos = p.find_last_of("/\\");
    // "dir/book/" gives "book"; a path without separators is returned whole.
    return pos == std::string::npos ? p : p.substr(pos + 1);
}

}  // namespace platform
