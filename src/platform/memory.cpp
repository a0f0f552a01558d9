#include "platform/memory.h"

#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

namespace {

std::optional<std::uint64_t> wholeNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

std::string readSmallFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return std::move(ss).str();
}

// The room left in this process's cgroup v2 group, looked up through /proc/self/cgroup
// ("0::/path"); the root of the mounted hierarchy is tried too, for containers whose
// group is mounted as the root.
std::optional<std::uint64_t> cgroupRoomOfProcess() {
    std::string relative;
    std::istringstream lines(readSmallFile("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("0::", 0) == 0) relative = line.substr(3);
    std::optional<std::uint64_t> best;
    for (const std::string& dir : {"/sys/fs/cgroup" + relative, std::string("/sys/fs/cgroup")}) {
        const std::string max = readSmallFile(dir + "/memory.max");
        if (max.empty()) continue;
        if (auto room = cgroupRoom(max, readSmallFile(dir + "/memory.current")))
            best = best ? std::min(*best, *room) : *room;
        if (relative.empty() || relative == "/") break;
    }
    return best;
}

}  // namespace

std::optional<std::uint64_t> memAvailableFromMeminfo(std::string_view meminfo) {
    constexpr std::string_view key = "MemAvailable:";
    for (std::size_t pos = 0; pos < meminfo.size();) {
        std::size_t end = meminfo.find('\n', pos);
        if (end == std::string_view::npos) end = meminfo.size();
        std::string_view line = meminfo.substr(pos, end - pos);
        pos = end + 1;
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        // The kernel writes kilobytes ("kB"); a line without the unit is taken as bytes.
        std::uint64_t unit = 1;
        const std::size_t kb = line.rfind("kB");
        if (kb != std::string_view::npos) {
            unit = 1024;
            line = line.substr(0, kb);
        }
        auto value = wholeNumber(line);
        if (!value || *value > UINT64_MAX / unit) return std::nullopt;
        return *value * unit;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> cgroupRoom(std::string_view memoryMax, std::string_view memoryCurrent) {
    const auto max = wholeNumber(memoryMax);
    if (!max) return std::nullopt;  // "max": no limit
    const auto current = wholeNumber(memoryCurrent).value_or(0);
    return current >= *max ? 0 : *max - current;
}

std::optional<std::uint64_t> memoryLimitFromEnvironment() {
    const char* env = std::getenv("FF_MEMORY_LIMIT_MB");
    if (!env) return std::nullopt;
    const auto mb = wholeNumber(env);
    if (!mb || *mb == 0 || *mb > (UINT64_MAX >> 20)) return std::nullopt;
    return *mb << 20;
}

std::uint64_t availableMemoryBytes() {
    std::optional<std::uint64_t> available = memAvailableFromMeminfo(readSmallFile("/proc/meminfo"));
    if (auto room = cgroupRoomOfProcess()) available = available ? std::min(*available, *room) : *room;
    if (!available) {
        const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
        available = pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) : UINT64_MAX;
    }
    if (auto cap = memoryLimitFromEnvironment()) available = std::min(*available, *cap);
    return *available;
}

void keepPageBuffersForReuse() {
#ifdef __GLIBC__
    // 32 MiB is the largest threshold the allocator accepts; a grey 2400 x 3600 page is
    // 8.6 MB and its colour form 26 MB. Memory above the trim threshold still goes back.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
}

}  // namespace platform
