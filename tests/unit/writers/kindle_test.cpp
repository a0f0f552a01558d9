/*
 * Tests the Kindle device probe. partitionQualifies accepts or rejects one mounted partition by
 * its file system type and mount options. The Kindle constructor asks its partition lister for
 * partitions, except for personal-document profiles such as "KPW5", where it never calls it. It
 * keeps the last qualifying partition whose mount point has both "documents" and "system" folders,
 * and sets coverSupport when that drive also has "system/thumbnails". A lister that throws leaves
 * the Kindle with no path and no cover support.
 */
#include "writers/kindle.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using platform::MountedPartition;

// A drive folder laid out like a Kindle: "system" and "documents", optionally "system/thumbnails".
std::string kindleDrive(const fs::path& root, bool thumbnails = true) {
    // "documents" is always created; when thumbnails is true, creating "system/thumbnails" also
    // creates "system", so both layouts have a "system" folder.
    fs::create_directories(root / "documents");
    fs::create_directories(thumbnails ? root / "system" / "thumbnails" : root / "system");
    return root.string();
}

// The lambda captures parts by value, so the lister stays valid after the caller's vector is gone
// and returns the same list on every call.
writers::kindle::PartitionLister fixed(std::vector<MountedPartition> parts) {
    return [parts] { return parts; };
}

TEST(KindleProbe, QualifyingPartitions) {
    struct Case {
        std::string fstype, opts;
        bool qualifies;
    };
    // The table expects FAT32 to need the "removable" tag and no "fixed" tag, while vfat, msdos
    // and apfs qualify with plain "rw". Any "ro" mount, ext4 and exfat are rejected.
    const std::vector<Case> cases = {
        {"FAT32", "rw,removable", true},
        {"FAT32", "rw", false},
        {"FAT32", "rw,removable,fixed", false},
        {"vfat", "rw,nosuid,nodev,relatime,uid=1000,fmask=0022,shortname=mixed,uhelper=udisks2", true},
        {"msdos", "rw", true},
        {"FAT", "rw,removable", true},
        {"apfs", "rw,local,dovolfs,journaled", true},
        {"vfat", "ro,nosuid,nodev,relatime,shortname=mixed,errors=remount-ro", false},
        {"ext4", "rw,relatime", false},
        {"exfat", "rw,relatime", false},
    };
    // The streamed type and options name the failing row, since every row uses the same device and
    // mount point.
    for (const Case& c : cases)
        EXPECT_EQ(writers::kindle::partitionQualifies({"/dev/sdb1", "/media/k", c.fstype, c.opts}),
                  c.qualifies)
            << c.fstype << " " << c.opts;
}

TEST(KindleProbe, PersonalDocumentProfilesDoNotSearch) {
    bool listed = false;
    // The lister only records that it ran, so the expectation below proves that a
    // personal-document profile skips the search entirely.
    writers::kindle::Kindle k("KPW5", [&] {
        listed = true;
        return std::vector<MountedPartition>{};
    });
    EXPECT_FALSE(listed);
    EXPECT_FALSE(k.path);
    EXPECT_FALSE(k.coverSupport);
}

TEST(KindleProbe, FindsTheLastListedKindleDrive) {
    fftest::TestDir dir;
    const std::string first = kindleDrive(dir / "first");
    const std::string second = kindleDrive(dir / "second", false);
    const std::string readOnly = kindleDrive(dir / "readonly");
    const std::string notKindle = (dir / "usbstick").string();
    // Has "documents" but no "system", so the layout check rejects it even though the partition
    // itself qualifies.
    fs::create_directories(dir / "usbstick" / "documents");  // no "system"
    const std::string rw = "rw,nosuid,nodev,relatime";

    struct Case {
        std::string name;
        std::vector<MountedPartition> parts;
        std::optional<std::string> path;
        bool coverSupport;
    };
    // In "last qualifying wins", "second" is picked over "first" and takes its cover support from
    // its own missing thumbnails folder. In "skips drives that are not a Kindle", the later
    // usbstick fails the layout check and the read-only drive fails the mount options check, so
    // "first" is kept.
    const std::vector<Case> cases = {
        {"nothing mounted", {}, std::nullopt, false},
        {"drive without thumbnails",
         {{"/dev/sdb1", second, "vfat", rw}},
         second,
         false},
        {"drive with thumbnails", {{"/dev/sdb1", first, "vfat", rw}}, first, true},
        {"read-only drive", {{"/dev/sdc1", readOnly, "vfat", "ro,relatime"}}, std::nullopt, false},
        {"last qualifying wins",
         {{"/dev/sdb1", first, "vfat", rw}, {"/dev/sdc1", second, "msdos", "rw"}},
         second,
         false},
        {"skips drives that are not a Kindle",
         {{"/dev/sdb1", first, "vfat", rw}, {"/dev/sdc1", notKindle, "vfat", rw},
          {"/dev/sdd1", readOnly, "vfat", "ro"}},
         first,
         true},
        {"skips other file systems", {{"/dev/sda1", first, "ext4", rw}}, std::nullopt, false},
        {"missing mount point", {{"/dev/sdb1", (dir / "gone").string(), "vfat", rw}}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        writers::kindle::Kindle k("Custom", fixed(c.parts));
        // The profile string is stored as given, whether or not a drive is found.
        EXPECT_EQ(k.profile, "Custom");
        EXPECT_EQ(k.path, c.path) << c.name;
        EXPECT_EQ(k.coverSupport, c.coverSupport) << c.name;
    }
}

TEST(KindleProbe, AFailingListMeansNoDevice) {
    // The exception is absorbed by the constructor: the test expects an object with no path rather
    // than a throw.
    writers::kindle::Kindle k(
        "Custom", []() -> std::vector<MountedPartition> { throw std::runtime_error("no table"); });
    EXPECT_FALSE(k.path);
    EXPECT_FALSE(k.coverSupport);
}

}  // namespace
