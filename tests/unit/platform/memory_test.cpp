#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/memory.h"
#include "support/test_env.h"

using namespace platform;

namespace {

struct MemoryLimitEnv : fftest::ScopedEnv {
    explicit MemoryLimitEnv(const char* value) : ScopedEnv("FF_MEMORY_LIMIT_MB", value) {}
};

}  // namespace

TEST(AvailableMemory, ReadsMemAvailableFromMeminfo) {
    const std::string real =
        "MemTotal:       24684812 kB\n"
        "MemFree:        18337016 kB\n"
        "MemAvailable:   23084404 kB\n"
        "Buffers:          203868 kB\n";
    EXPECT_EQ(memAvailableFromMeminfo(real), std::optional<std::uint64_t>(23084404ull * 1024));
    // MemFree is not MemAvailable, and a missing or damaged line is no answer.
    EXPECT_EQ(memAvailableFromMeminfo("MemTotal: 100 kB\nMemFree: 50 kB\n"), std::nullopt);
    EXPECT_EQ(memAvailableFromMeminfo("MemAvailable:   lots kB\n"), std::nullopt);
    EXPECT_EQ(memAvailableFromMeminfo(""), std::nullopt);
    // The last line may come without its newline.
    EXPECT_EQ(memAvailableFromMeminfo("MemTotal: 9 kB\nMemAvailable: 7 kB"), std::optional<std::uint64_t>(7 * 1024));
}

TEST(AvailableMemory, ControlGroupRoomIsLimitLessUse) {
    EXPECT_EQ(cgroupRoom("1073741824\n", "268435456\n"), std::optional<std::uint64_t>(805306368));
    EXPECT_EQ(cgroupRoom("max\n", "268435456\n"), std::nullopt);
    EXPECT_EQ(cgroupRoom("1000\n", "5000\n"), std::optional<std::uint64_t>(0));  // over its limit already
    EXPECT_EQ(cgroupRoom("1000\n", ""), std::optional<std::uint64_t>(1000));
}

TEST(AvailableMemory, EnvironmentCapsTheAnswer) {
    {
        MemoryLimitEnv env(nullptr);
        EXPECT_EQ(memoryLimitFromEnvironment(), std::nullopt);
        EXPECT_GT(availableMemoryBytes(), 64ull << 20);  // any machine that runs the tests
    }
    {
        MemoryLimitEnv env("64");
        EXPECT_EQ(memoryLimitFromEnvironment(), std::optional<std::uint64_t>(64ull << 20));
        EXPECT_EQ(availableMemoryBytes(), 64ull << 20);
    }
    {
        // A cap above the machine's memory does not raise the answer.
        MemoryLimitEnv env("1000000000");
        EXPECT_LT(availableMemoryBytes(), 1000000000ull << 20);
    }
    for (const char* ignored : {"", "0", "-5", "64MB", "lots"}) {
        MemoryLimitEnv env(ignored);
        EXPECT_EQ(memoryLimitFromEnvironment(), std::nullopt) << ignored;
    }
}
