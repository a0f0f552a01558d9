#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace imaging {

// Pixel formats. Samples are 8 bits; `One` stores one byte per pixel, 0 or 255.
enum class Mode { L, LA, RGB, RGBA, P, One };

int channels(Mode m);
const char* modeName(Mode m);  // "L", "LA", "RGB", "RGBA", "P", "1"

// An image with value semantics: width x height pixels of `mode`, rows stored one
// after the other without padding. `palette` (RGB triples) is used by mode P only.
struct Image {
    int width = 0;
    int height = 0;
    Mode mode = Mode::L;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> palette;

    Image() = default;
    Image(int w, int h, Mode m, std::uint8_t fill = 0);

    bool empty() const { return width <= 0 || height <= 0; }
    int channels() const { return imaging::channels(mode); }
    std::size_t stride() const { return static_cast<std::size_t>(width) * channels(); }
    std::uint8_t* row(int y) { return data.data() + static_cast<std::size_t>(y) * stride(); }
    const std::uint8_t* row(int y) const { return data.data() + static_cast<std::size_t>(y) * stride(); }
    std::uint8_t* at(int x, int y) { return row(y) + static_cast<std::size_t>(x) * channels(); }
    const std::uint8_t* at(int x, int y) const { return row(y) + static_cast<std::size_t>(x) * channels(); }
};

// Raised for images whose pixel count exceeds the decoder's limit.
class DecompressionBombError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised for an image whose work would need more memory than the machine can give now.
// Its text completes a sentence that starts with the file's name: "page.png" + " " +
// what() + "." reads "page.png needs about 900 MB of memory to convert, more than this
// machine can give now (64 MB)."
class NotEnoughMemoryError : public std::runtime_error {
public:
    NotEnoughMemoryError(std::uint64_t neededBytes, std::uint64_t availableBytes, const std::string& purpose = "convert");
    std::uint64_t neededBytes;
    std::uint64_t availableBytes;
};

}  // namespace imaging
