#include "writers/kindle.h"

#include <filesystem>
#include <system_error>

#include "model/profiles.h"
#include "platform/text.h"

namespace writers::kindle {

namespace fs = std::filesystem;

namespace {

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

bool partitionQualifies(const platform::MountedPartition& p) {
    if (p.fstype == "FAT32" && p.opts == "rw,removable") return true;
    if (p.fstype != "vfat" && p.fstype != "msdos" && p.fstype != "FAT" && p.fstype != "apfs") return false;
    // The options are a comma-separated list: "rw" must be one of them, so that an
    // option that merely contains the letters (none today) cannot pass a read-only drive.
    for (const std::string& opt : platform::split(p.opts, ","))
        if (opt == "rw") return true;
    return false;
}

Kindle::Kindle(std::string profile_, PartitionLister partitions)
    : profile(std::move(profile_)), partitions_(std::move(partitions)) {
    path = findDevice();
    if (path) coverSupport = checkThumbnails();
}

std::optional<std::string> Kindle::findDevice() {
    // Every built-in Kindle profile is a personal-document one and skips the search;
    // only a profile outside that group (a custom screen size) looks for a device.
    if (model::ProfileData::inProfilesKindlePDOC(profile)) return std::nullopt;
    if (!partitions_) return std::nullopt;
    std::vector<platform::MountedPartition> parts;
    try {
        parts = partitions_();
    } catch (const std::exception&) {
        return std::nullopt;  // the probe never fails: no list means no device
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!partitionQualifies(*it)) continue;
        fs::path mount = it->mountpoint;
        if (isDirectory(mount / "system") && isDirectory(mount / "documents")) return it->mountpoint;
    }
    return std::nullopt;
}

bool Kindle::checkThumbnails() {
    return path && isDirectory(fs::path(*path) / "system" / "thumbnails");
}

}  // namespace writers::kindle
