// Image probe and decode for every format we read, with the pixel limit set low enough
// that a claimed size above it must be refused before anything is allocated for it; what
// decodes, of any size and pixel format, then goes through the panel finder.
#include <exception>

#include "fuzz_support.h"
#include "imaging/codec.h"
#include "imaging/panel_detection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool limited = [] {
        imaging::setMaxImagePixels(4'000'000);
        return true;
    }();
    (void)limited;
    const auto bytes = fuzzing::asText(data, size);
    try {
        const imaging::ImageInfo info = imaging::probe(bytes);
        (void)info;
    } catch (const std::exception&) {
    }
    try {
        const imaging::Decoded d = imaging::decode(bytes);
        // The limit holds for what was really made, whatever the header said.
        if (static_cast<std::uint64_t>(d.image.width) * d.image.height > 2 * 4'000'000ull) __builtin_trap();
        for (const imaging::Box& b : imaging::detectPanels(d.image, size % 2 == 1))
            if (b.left < 0 || b.top < 0 || b.right > d.image.width || b.bottom > d.image.height || b.width() <= 0 ||
                b.height() <= 0)
                __builtin_trap();
    } catch (const std::exception&) {
    }
    return 0;
}
