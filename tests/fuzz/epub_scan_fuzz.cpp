// The EPUB safety scan on any bytes: container, package, encryption, pages and styles.
#include <exception>

#include "fuzz_support.h"
#include "preflight/scans.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::clearScratch();
    const auto epub = fuzzing::scratch() / "in.epub";
    fuzzing::writeBytes(epub, fuzzing::asText(data, size));
    for (const char* format : {"EPUB", "MOBI-PASSTHROUGH"}) {
        try {
            (void)preflight::scan_epub(epub, "KPW5", format);
        } catch (const std::exception&) {
            // Reported failures are answers; crashes and hangs are what is looked for.
        }
    }
    return 0;
}
