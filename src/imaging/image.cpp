/*
 * Maps each pixel mode to its sample count and printable name, sizes a new image's pixel buffer
 * from those counts, and builds the memory error's message from byte totals in whole megabytes.
 */
#include "imaging/image.h"

#include <string>

namespace imaging {

int channels(Mode m) {
    switch (m) {
        case Mode::L: return 1;
        case Mode::LA: return 2;
        case Mode::RGB: return 3;
        case Mode::RGBA: return 4;
        case Mode::P: return 1;
        case Mode::One: return 1;
    }
    return 1;
}

const char* modeName(Mode m) {
    switch (m) {
        case Mode::L: return "L";
        case Mode::LA: return "LA";
        case Mode::RGB: return "RGB";
        case Mode::RGBA: return "RGBA";
        case Mode::P: return "P";
        case Mode::One: return "1";
    }
    return "?";
}

// A negative width or height counts as zero for the buffer, so the data is empty while the width
// and height fields keep the values passed.
Image::Image(int w, int h, Mode m, std::uint8_t fill)
    : width(w),
      height(h),
      mode(m),
      data(static_cast<std::size_t>(w > 0 ? w : 0) * static_cast<std::size_t>(h > 0 ? h : 0) *
               imaging::channels(m),
           fill) {}

namespace {
std::string megabytes(std::uint64_t bytes, bool roundUp) {
    constexpr std::uint64_t mb = 1u << 20;
    // Needed bytes round up and available bytes round down: 1.5 MB needed reads 2, while 1.5 MB
    // available reads 1.
    return std::to_string(roundUp ? bytes / mb + (bytes % mb ? 1 : 0) : bytes / mb);
}
}  // namespace

NotEnoughMemoryError::NotEnoughMemoryError(std::uint64_t needed, std::uint64_t available, const std::string& purpose)
    : std::runtime_error("needs about " + megabytes(needed, true) + " MB of memory to " + purpose +
                         ", more than this machine can give now (" + megabytes(available, false) + " MB)"),
      neededBytes(needed),
      availableBytes(available) {}

}  // namespace imaging
