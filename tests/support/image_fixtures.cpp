#include "support/image_fixtures.h"

#include <zlib.h>

#include "imaging/codec.h"

namespace fftest {

std::string pngClaimingSize(std::uint32_t width, std::uint32_t height) {
    std::string png = imaging::encodePng(imaging::Image(1, 1, imaging::Mode::L));
    auto be32 = [&](std::size_t at, std::uint32_t v) {
        png[at] = char(v >> 24), png[at + 1] = char(v >> 16), png[at + 2] = char(v >> 8), png[at + 3] = char(v);
    };
    be32(16, width);
    be32(20, height);
    be32(29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    return png;
}

std::string bmpFile(int width, int height) {
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const std::uint32_t pixels = static_cast<std::uint32_t>(rowBytes * height);
    std::string b(54, '\0');
    auto le32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    le32(2, 54 + pixels);
    le32(10, 54);
    le32(14, 40);
    le32(18, static_cast<std::uint32_t>(width));
    le32(22, static_cast<std::uint32_t>(height));
    b[26] = 1;
    b[28] = 24;
    le32(34, pixels);
    b.append(pixels, '\x80');
    return b;
}

}  // namespace fftest
