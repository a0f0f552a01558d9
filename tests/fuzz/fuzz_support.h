#pragma once

// Shared by the fuzz targets: a private scratch folder for the targets that must go
// through files, removed when the process ends, and the entry point's signature.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzzing {

// A folder of this process's own (under TMPDIR), emptied by clear().
const std::filesystem::path& scratch();
// Removes everything inside the scratch folder.
void clearScratch();
// Writes `bytes` to `path` (replacing it).
void writeBytes(const std::filesystem::path& path, std::string_view bytes);

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzzing
