// The MOBI metadata fix on arbitrary Palm databases: it never changes the file's size,
// and a file it refuses is left byte for byte as it was.
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_support.h"
#include "writers/dualmetafix.h"

namespace {

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::clearScratch();
    const auto mobi = fuzzing::scratch() / "book.mobi";
    const std::string before(fuzzing::asText(data, size));
    for (bool pdoc : {true, false}) {
        fuzzing::writeBytes(mobi, before);
        try {
            writers::kindle::DualMobiMetaFix fix(mobi, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", pdoc);
        } catch (const writers::kindle::DualMetaFixException&) {
            if (readAll(mobi) != before) __builtin_trap();  // a refused file was changed
            continue;
        }
        if (readAll(mobi).size() != before.size()) __builtin_trap();
    }
    return 0;
}
