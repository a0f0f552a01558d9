/*
 * Draws synthetic comic pages from a PageSpec: a ground, a column of framed panel rows, six random
 * rectangles of art per panel and an optional page-number mark; writePage then encodes the page as
 * PNG or JPEG according to the file extension. A small xorshift generator seeded from the spec
 * makes the drawing deterministic, so the same spec always gives the same pixels.
 */
#include "support/pages.h"

#include "imaging/codec.h"
#include "support/test_env.h"

namespace fftest {

namespace {

struct Rng {
    std::uint32_t s;
    std::uint32_t next() {
        // Xorshift steps with shifts 13, 17 and 5; a zero state would stay zero.
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // The range is inclusive at both ends: range(10, 12) returns 10, 11 or 12.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

// Fills the half-open rectangle [x0, x1) by [y0, y1), clipped to the image, so out-of-bounds
// coordinates are harmless.
void fillRect(imaging::Image& img, int x0, int y0, int x1, int y1, const std::uint8_t* colour) {
    int c = img.channels();
    for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x)
            for (int k = 0; k < c; ++k) img.at(x, y)[k] = colour[k];
}

}  // namespace

imaging::Image makePage(const PageSpec& layout) {
    const imaging::Mode mode = layout.colour ? imaging::Mode::RGB : imaging::Mode::L;
    const std::uint8_t ground = layout.blackGround ? 0 : 250;
    const std::uint8_t ink = layout.blackGround ? 250 : 10;
    imaging::Image img(layout.width, layout.height, mode, ground);
    // Seed 0 still gives a nonzero state, 12345.
    Rng rng{layout.seed * 2654435761u + 12345u};
    std::uint8_t inkc[3] = {ink, ink, ink};

    const int m = layout.margin;
    // A page number reserves height / 20 pixels above the bottom margin.
    const int bottom = layout.height - m - (layout.pageNumber ? layout.height / 20 : 0);
    const int rows = std::max(1, layout.panelRows);
    const int gutter = std::max(4, layout.height / 60);
    // Height 320, margin 10, no page number and 3 rows give a gutter of 5 and (310 - 10 - 10) / 3
    // = 96 pixels per row.
    const int rowHeight = (bottom - m - (rows - 1) * gutter) / rows;
    for (int r = 0; r < rows; ++r) {
        int y0 = m + r * (rowHeight + gutter), y1 = y0 + rowHeight;
        fillRect(img, m, y0, layout.width - m, y1, inkc);                  // frame
        std::uint8_t inner[3] = {ground, ground, ground};
        // Refilling 3 pixels inside the frame leaves a 3-pixel ink border around each panel.
        fillRect(img, m + 3, y0 + 3, layout.width - m - 3, y1 - 3, inner);  // panel ground
        for (int k = 0; k < 6; ++k) {                                     // art
            // The max(11, ...) bounds keep each upper limit at least the lower one on small pages,
            // so range never gets an empty span.
            int w = rng.range(10, std::max(11, (layout.width - 2 * m) / 3));
            int h = rng.range(10, std::max(11, rowHeight / 2));
            int x = rng.range(m + 6, std::max(m + 7, layout.width - m - 6 - w));
            int y = rng.range(y0 + 6, std::max(y0 + 7, y1 - 6 - h));
            std::uint8_t c[3];
            if (layout.colour) {
                c[0] = static_cast<std::uint8_t>(rng.range(0, 255));
                c[1] = static_cast<std::uint8_t>(rng.range(0, 255));
                // The blue channel mirrors the red one.
                c[2] = static_cast<std::uint8_t>(255 - c[0]);
            } else {
                c[0] = c[1] = c[2] = static_cast<std::uint8_t>(rng.range(40, 200));
            }
            fillRect(img, x, y, x + w, y + h, c);
        }
    }
    if (layout.pageNumber) {
        int w = std::max(6, layout.width / 40), h = std::max(6, layout.height / 80);
        int y = layout.height - m - h;
        fillRect(img, layout.width / 2 - w / 2, y, layout.width / 2 + w / 2, y + h, inkc);
    }
    return img;
}

void writePage(const std::filesystem::path& path, const PageSpec& layout) {
    imaging::Image img = makePage(layout);
    std::string ext = path.extension().string();
    // Any extension other than ".png" gets JPEG, with the options {90, true}.
    writeFile(path, ext == ".png" ? imaging::encodePng(img) : imaging::encodeJpeg(img, {90, true}));
}

}  // namespace fftest
