/*
 * Draws a deterministic imitation of a scanned comic page. A seeded mt19937 first decides the
 * panel layout, then a style for each panel (tone, hatching, tint, balloon, text lines), always in
 * the same order. Every pixel is then painted by testing the panels in order, while a separate
 * linear congruential generator adds per-pixel grain. The same size, seed and colour flag give the
 * same bytes as long as the sequence of draws is unchanged.
 */
#include "support/scan_page.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace fftest {

namespace {

// Half-open rectangle: x1 and y1 are outside it.
struct Rect {
    int x0, y0, x1, y1;
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

}  // namespace

imaging::Image scanPage(int w, int h, std::uint32_t seed, bool colour) {
    std::mt19937 rng(seed);
    // The result depends on the exact sequence of calls, so adding or reordering a draw changes
    // every page for a given seed.
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    // Margin, gutter and frame scale with the width but have floors, so tiny pages keep visible
    // structure; at width 600 they are 30, 15 and 1.
    const int margin = std::max(4, w / 20);
    const int gutter = std::max(2, w / 40);
    const int frame = std::max(1, w / 400);

    // Panel layout: 2 or 3 rows, 1 or 2 columns each.
    std::vector<Rect> panels;
    const int rows = uni(2, 3);
    const int innerH = h - 2 * margin, innerW = w - 2 * margin;
    for (int r = 0; r < rows; ++r) {
        // Rows split the inner height evenly, and half a gutter is cut from each inner edge but
        // not from the outer ones. For h 900, margin 30 and 3 rows, row 0 spans y 30..303.
        int y0 = margin + r * innerH / rows + (r ? gutter / 2 : 0);
        int y1 = margin + (r + 1) * innerH / rows - (r + 1 < rows ? gutter / 2 : 0);
        int cols = uni(1, 2);
        // split is drawn even when cols is 1, so the number of draws per row does not depend on
        // the column count.
        int split = innerW * uni(35, 65) / 100;
        for (int c = 0; c < cols; ++c) {
            int x0 = cols == 1 ? margin : (c == 0 ? margin : margin + split + gutter / 2);
            int x1 = cols == 1 ? w - margin : (c == 0 ? margin + split - gutter / 2 : w - margin);
            panels.push_back({x0, y0, x1, y1});
        }
    }
    struct PanelStyle {
        int tone;        // screentone darkness 0..120
        int period;      // dot period
        int hatch;       // hatching period, 0 for none
        std::uint8_t tint[3];
        Rect balloon;
        int textLines;
    };
    std::vector<PanelStyle> styles;
    for (const Rect& p : panels) {
        PanelStyle s{};
        // uni(0, 3) is non-zero three times in four, so most panels get screentone; hatching comes
        // with one draw in three.
        s.tone = uni(0, 3) ? uni(20, 120) : 0;
        s.period = uni(5, 9);
        s.hatch = uni(0, 2) ? 0 : uni(7, 15);
        for (auto& t : s.tint) t = static_cast<std::uint8_t>(uni(150, 255));
        int bw = (p.x1 - p.x0) * uni(30, 45) / 100, bh = (p.y1 - p.y0) * uni(25, 40) / 100;
        // The balloon keeps at least a gutter from the panel's left edge; max keeps uni's range
        // valid when the balloon nearly fills the panel.
        int bx = p.x0 + uni(gutter, std::max(gutter, p.x1 - p.x0 - bw - gutter));
        int by = p.y0 + uni(gutter, std::max(gutter, p.y1 - p.y0 - bh - gutter));
        s.balloon = {bx, by, bx + bw, by + bh};
        s.textLines = uni(2, 5);
        styles.push_back(s);
    }

    imaging::Image img(w, h, colour ? imaging::Mode::RGB : imaging::Mode::L);
    const int ch = img.channels();
    // The grain has its own state seeded from seed, so it consumes no rng draws.
    std::uint32_t noise = seed * 2654435761u + 1;
    const int glyphW = std::max(2, w / 160), glyphH = std::max(3, w / 90);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = img.row(y);
        for (int x = 0; x < w; ++x) {
            // One linear congruential step per pixel, in row order.
            noise = noise * 1664525u + 1013904223u;
            int grain = int((noise >> 24) & 15) - 8;  // -8..7
            int v = 244;
            const std::uint8_t* tint = nullptr;
            for (std::size_t i = 0; i < panels.size(); ++i) {
                const Rect& p = panels[i];
                // Panels whose frame-widened box misses the pixel are skipped; the first panel
                // that reaches it decides its value through the breaks.
                if (!(x >= p.x0 - frame && x < p.x1 + frame && y >= p.y0 - frame && y < p.y1 + frame)) continue;
                const PanelStyle& s = styles[i];
                // Any pixel within `frame` of a panel edge, inside or outside the panel, becomes
                // frame line.
                if (!p.contains(x, y) || x < p.x0 + frame || x >= p.x1 - frame || y < p.y0 + frame || y >= p.y1 - frame) {
                    v = 18;  // frame line
                    break;
                }
                const Rect& b = s.balloon;
                double ex = (x - (b.x0 + b.x1) / 2.0) / ((b.x1 - b.x0) / 2.0);
                double ey = (y - (b.y0 + b.y1) / 2.0) / ((b.y1 - b.y0) / 2.0);
                // e is the normalised ellipse distance: below 1 is inside the balloon, and the
                // band from 0.93 to 1 is its outline.
                double e = ex * ex + ey * ey;
                if (e <= 1.0) {
                    if (e > 0.93) {
                        v = 25;  // balloon outline
                    } else {
                        v = 248;
                        // Lines of "text": dark glyph boxes with gaps.
                        int lineH = (b.y1 - b.y0) / (s.textLines + 2);
                        // The first and last line slots are blank padding, and glyphs fill only
                        // the first glyphH pixels of a slot within the central 70% of the width.
                        int ly = (y - b.y0) / std::max(1, lineH);
                        int inLine = (y - b.y0) % std::max(1, lineH);
                        if (ly >= 1 && ly <= s.textLines && inLine < glyphH && std::fabs(ex) < 0.7) {
                            int gx = (x - b.x0) / glyphW;
                            // The pattern leaves out one glyph position in five and a one-pixel
                            // gap after each glyph.
                            if (((gx * 7 + ly * 3) % 5) != 0 && (x - b.x0) % glyphW < glyphW - 1) v = 30;
                        }
                    }
                } else {
                    tint = s.tint;
                    if (s.tone) {
                        // Screentone: round dots on a 45-degree grid.
                        int u = (x + y) % s.period - s.period / 2, t = (x - y + 100000) % s.period - s.period / 2;
                        int r2 = u * u + t * t;
                        // A dot is drawn where its squared radius is below tone*period²/240, so a
                        // higher tone gives larger dots.
                        if (r2 * 120 < s.tone * s.period * s.period / 2) v = 40;
                    }
                    // Hatching covers only the lower half of a panel, and min keeps it from
                    // lightening a dot.
                    if (s.hatch && ((x + 2 * y) % s.hatch) < 2 && y > (p.y0 + p.y1) / 2) v = std::min(v, 60);
                }
                break;
            }
            // A page number under the bottom margin line.
            if (y > h - margin * 2 / 3 && y < h - margin * 2 / 3 + glyphH && std::abs(x - w / 2) < glyphW * 2 &&
                (x - w / 2 + 1000) % glyphW < glyphW - 1)
                v = 35;
            v = std::clamp(v + grain, 0, 255);
            if (ch == 1) {
                row[x] = static_cast<std::uint8_t>(v);
            } else {
                for (int c = 0; c < 3; ++c)
                    row[3 * x + c] = static_cast<std::uint8_t>(tint && v > 100 ? v * tint[c] / 255 : v);
            }
        }
    }
    return img;
}

}  // namespace fftest
