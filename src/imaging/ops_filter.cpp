// 3x3 neighbourhood filters on grey images.
#include <algorithm>
#include <stdexcept>

#include "imaging/ops.h"

namespace imaging {

Image boxBlur3(const Image& input) {
    // Non-grey input is converted into a local copy; grey input is read in place without copying.
    const Image grey = input.mode == Mode::L ? Image() : toGrey(input);
    const Image& g = input.mode == Mode::L ? input : grey;
    const int w = g.width, h = g.height;
    Image out(w, h, Mode::L);
    if (g.empty()) return out;
    // Column sums of three rows (edges repeated), then three of those along the row.
    std::vector<int> col(static_cast<std::size_t>(w) + 2);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* a = g.row(std::max(0, y - 1));
        const std::uint8_t* b = g.row(y);
        const std::uint8_t* c = g.row(std::min(h - 1, y + 1));
        for (int x = 0; x < w; ++x) col[x + 1] = a[x] + b[x] + c[x];
        col[0] = col[1];
        col[w + 1] = col[w];
        std::uint8_t* d = out.row(y);
        // Adding 4 before dividing by 9 rounds to nearest: nine samples summing to 14 give 2.
        for (int x = 0; x < w; ++x) d[x] = static_cast<std::uint8_t>((col[x] + col[x + 1] + col[x + 2] + 4) / 9);
    }
    return out;
}

Image edgeFilter(const Image& input) {
    const Image grey = input.mode == Mode::L ? Image() : toGrey(input);
    const Image& g = input.mode == Mode::L ? input : grey;
    Image out = g;
    const int w = g.width, h = g.height;
    // Outer rows and columns keep the source values copied into out; an image under 3 pixels on
    // either side comes back unchanged.
    for (int y = 1; y < h - 1; ++y) {
        const std::uint8_t* a = g.row(y - 1);
        const std::uint8_t* b = g.row(y);
        const std::uint8_t* c = g.row(y + 1);
        std::uint8_t* d = out.row(y);
        for (int x = 1; x < w - 1; ++x) {
            // Nine times the centre minus all nine samples equals eight times the centre minus its
            // eight neighbours.
            int v = 9 * b[x] - (a[x - 1] + a[x] + a[x + 1] + b[x - 1] + b[x] + b[x + 1] + c[x - 1] + c[x] + c[x + 1]);
            d[x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    }
    return out;
}

}  // namespace imaging
