#include "imaging/image.h"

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

Image::Image(int w, int h, Mode m, std::uint8_t fill)
    : width(w),
      height(h),
      mode(m),
      data(static_cast<std::size_t>(w > 0 ? w : 0) * static_cast<std::size_t>(h > 0 ? h : 0) *
               imaging::channels(m),
           fill) {}

}  // namespace imaging
