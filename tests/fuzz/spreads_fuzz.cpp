// The spreads file: any text gives a list of positions or none, never a crash.
#include "fuzz_support.h"
#include "jobs/spreads_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto spreads = jobs::parseSpreads(std::string(fuzzing::asText(data, size)));
    (void)spreads;
    return 0;
}
