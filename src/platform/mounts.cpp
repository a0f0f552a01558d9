/*
 * Lists mounted partitions on Linux. It reads the device-backed file system types from
 * /proc/filesystems and keeps only the mount table entries of those types. Both parsers take text,
 * so they can also be given fixed strings.
 */
#include "platform/mounts.h"

#include <fstream>
#include <sstream>

namespace platform {

namespace {

// Mount tables escape blanks, tabs, line feeds and backslashes as three octal digits.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash is an escape only when three octal digits follow it: "\040" is 4 × 8 = 32, a
        // blank. Any other backslash is kept as is.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::string readText(const char* path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::vector<MountedPartition> parseMountTable(const std::string& table, const std::set<std::string>& physicalTypes) {
    std::vector<MountedPartition> out;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        MountedPartition p;
        // Fields split on whitespace, which the escapes keep out of device and mount point. Lines
        // with fewer than four fields are skipped. Only device and mount point are unescaped.
        if (!(fields >> p.device >> p.mountpoint >> p.fstype >> p.opts)) continue;
        p.device = unescapeMountField(p.device);
        p.mountpoint = unescapeMountField(p.mountpoint);
        if (!physicalTypes.empty() && (p.device.empty() || p.device == "none" || !physicalTypes.count(p.fstype)))
            continue;
        out.push_back(std::move(p));
    }
    return out;
}

std::set<std::string> parseDeviceFileSystems(const std::string& filesystems) {
    std::set<std::string> types;
    std::istringstream lines(filesystems);
    std::string line;
    while (std::getline(lines, line)) {
        // A line is "nodev", a tab and a type, or just a tab and a type such as ext4; the first
        // word of a kept line is its type.
        if (line.empty() || line.rfind("nodev", 0) == 0) continue;
        std::istringstream fields(line);
        std::string type;
        if (fields >> type) types.insert(type);
    }
    return types;
}

std::vector<MountedPartition> mountedPartitions() {
#ifdef __linux__
    std::set<std::string> physical = parseDeviceFileSystems(readText("/proc/filesystems"));
    // An empty set would make parseMountTable keep every entry, pseudo file systems included, so
    // nothing is returned instead.
    if (physical.empty()) return {};
    std::string table = readText("/proc/self/mounts");
    // Used when /proc/self/mounts is missing or empty.
    if (table.empty()) table = readText("/etc/mtab");
    return parseMountTable(table, physical);
#else
    // Other systems have no mount table reader yet: no device is ever found there.
    return {};
#endif
}

}  // namespace platform
