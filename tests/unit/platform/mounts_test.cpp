/*
 * Tests two parsers. The first reads a list of file-system types and keeps those not marked nodev.
 * The second reads mount table lines and keeps the entries whose type is in a given set.
 */
#include "platform/mounts.h"

#include <gtest/gtest.h>

namespace {

TEST(Mounts, ParsesTheTableAndKeepsDeviceFileSystems) {
    const std::string filesystems = "nodev\tsysfs\nnodev\ttmpfs\n\text4\n\tvfat\nnodev\toverlay\n\tfuseblk\n";
    const std::set<std::string> physical = platform::parseDeviceFileSystems(filesystems);
    EXPECT_EQ(physical, (std::set<std::string>{"ext4", "fuseblk", "vfat"}));

    const std::string table =
        "sysfs /sys sysfs rw,nosuid 0 0\n"
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "tmpfs /run tmpfs rw,nosuid 0 0\n"
        "/dev/sdb1 /media/user/Kindle\\040Drive vfat rw,nosuid,uid=1000 0 0\n"
        "overlay /var/lib/x overlay rw 0 0\n"
        "broken line\n";
    using P = platform::MountedPartition;
    // The \040 escape in the mount point decodes to a space, and the line with too few fields is
    // dropped.
    EXPECT_EQ(platform::parseMountTable(table, physical),
              (std::vector<P>{{"/dev/sda1", "/", "ext4", "rw,relatime"},
                              {"/dev/sdb1", "/media/user/Kindle Drive", "vfat", "rw,nosuid,uid=1000"}}));
    // An empty set filters nothing: all five well-formed lines come back, and the broken one is
    // still excluded.
    EXPECT_EQ(platform::parseMountTable(table, {}).size(), 5u);
}

}  // namespace
