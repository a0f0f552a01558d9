#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/mounts.h"

// Probe for a Kindle mounted as a USB drive, so covers can be placed in its library.
namespace writers::kindle {

// Where the probe gets the mounted partitions from; tests pass a fixed list.
using PartitionLister = std::function<std::vector<platform::MountedPartition>()>;

// True when a partition's file system and mount options can be a writable Kindle drive.
bool partitionQualifies(const platform::MountedPartition& partition);

class Kindle {
public:
    explicit Kindle(std::string profile, PartitionLister partitions = platform::mountedPartitions);

    // Mount point of the Kindle, or absent.
    std::optional<std::string> findDevice();
    // The device keeps cover thumbnails (a "system/thumbnails" folder).
    bool checkThumbnails();

    std::string profile;
    std::optional<std::string> path;
    bool coverSupport = false;

private:
    PartitionLister partitions_;
};

}  // namespace writers::kindle
