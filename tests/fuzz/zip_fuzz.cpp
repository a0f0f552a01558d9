// ZIP listing and safe extraction: whatever the bytes, extraction either refuses or
// leaves only plain files and folders inside its target, and nothing beside it.
#include <exception>
#include <set>

#include "fuzz_support.h"
#include "sources/safe_zip.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::clearScratch();
    const fs::path zip = fuzzing::scratch() / "in.cbz";
    const fs::path target = fuzzing::scratch() / "out";
    fuzzing::writeBytes(zip, fuzzing::asText(data, size));
    fs::create_directory(target);
    try {
        sources::safeZipExtract(zip, target);
    } catch (const std::exception&) {
        // A refusal is a fine answer; what it left is checked below all the same.
    }
    for (const auto& e : fs::recursive_directory_iterator(target)) {
        const auto type = e.symlink_status().type();
        if (type != fs::file_type::regular && type != fs::file_type::directory) __builtin_trap();
    }
    const std::set<fs::path> expected = {zip, target};
    for (const auto& e : fs::directory_iterator(fuzzing::scratch()))
        if (!expected.count(e.path())) __builtin_trap();  // written beside the target
    return 0;
}
