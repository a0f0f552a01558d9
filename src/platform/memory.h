#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The memory this process can still take without pushing the machine into swap, in
// bytes: the kernel's MemAvailable, lowered to what the process's memory control group
// still allows when it has a limit, or the physical memory when neither can be read.
// The environment variable FF_MEMORY_LIMIT_MB (a whole number of megabytes, 1 MB being
// 1048576 bytes) caps the answer, for users on shared machines and for tests.
std::uint64_t availableMemoryBytes();

// The MemAvailable line of a /proc/meminfo text, in bytes; nothing when it is missing
// or unreadable.
std::optional<std::uint64_t> memAvailableFromMeminfo(std::string_view meminfo);

// The room left under a control group's memory.max given its memory.current, in bytes;
// nothing when the group has no limit ("max") or either text is not a number.
std::optional<std::uint64_t> cgroupRoom(std::string_view memoryMax, std::string_view memoryCurrent);

// FF_MEMORY_LIMIT_MB's value in bytes; nothing when it is unset, not a whole number or 0.
std::optional<std::uint64_t> memoryLimitFromEnvironment();

// Lets the allocator keep page-sized buffers (up to 32 MiB) for reuse instead of handing
// them back to the kernel after every page: mapping and clearing fresh memory for each
// page cost about an eighth of a conversion's time, and the page faults of two workers
// contend in the kernel. Called once at the start of a program.
void keepPageBuffersForReuse();

}  // namespace platform
