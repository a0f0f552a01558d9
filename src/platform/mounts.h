#pragma once

#include <set>
#include <string>
#include <vector>

namespace platform {

// One mounted file system as the system lists it.
struct MountedPartition {
    std::string device;
    std::string mountpoint;
    std::string fstype;
    std::string opts;  // mount options as listed, e.g. "rw,nosuid,relatime"
    bool operator==(const MountedPartition&) const = default;
};

// Mounted partitions of physical devices, in the order the system lists them. Empty
// when the list cannot be read.
std::vector<MountedPartition> mountedPartitions();

// Parses a mount table in the format of /proc/self/mounts (octal escapes such as
// "\040" decoded). With `physicalTypes` non-empty, keeps only entries whose file system
// is one of them and whose device is named.
std::vector<MountedPartition> parseMountTable(const std::string& table, const std::set<std::string>& physicalTypes);

// File system types backed by a device ("nodev" types removed), from the text of /proc/filesystems.
std::set<std::string> parseDeviceFileSystems(const std::string& filesystems);

}  // namespace platform
