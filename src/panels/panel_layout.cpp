/*
 * Turns the edge mask of a tall strip into pages. Band sizes come from the strip width, rows are
 * labelled Clear, Set or Mixed, and bands are walked over those labels to find panels. A page
 * height P then comes from the screen and strip, panels over 1.5 P are cut, and the pieces are
 * packed into pages. Each step's output feeds the next, and nothing here touches files.
 */
#include "panels/panel_layout.h"

#include <algorithm>
#include <stdexcept>

namespace panels {

std::optional<BandGeometry> bandGeometry(int width) {
    if (width < kMinSplitWidth) return std::nullopt;
    BandGeometry g;
    // Width 1000 gives margin 50, band 12 (already even) and step 6. Width 1080 gives band 13,
    // rounded up to 14, and step 7.
    g.margin = width / 20;
    g.band = width / 80;
    if (g.band % 2 == 1) g.band += 1;
    g.step = g.band / 2;
    return g;
}

void classifyRows(const imaging::Image& edges, int margin, int firstRow, int endRow, RowKind* out) {
    // Clamping keeps the counted columns inside the image; with too wide a margin, left == right
    // and every row reads as Clear.
    const int left = std::clamp(margin, 0, edges.width);
    const int right = std::max(left, edges.width - margin);
    for (int y = firstRow; y < endRow; ++y) {
        const std::uint8_t* row = edges.row(y);
        int set = 0;
        for (int x = left; x < right; ++x) set += row[x] > 6;
        // A row is Set only when every counted pixel is an edge. out needs room for endRow -
        // firstRow entries.
        out[y - firstRow] = set == 0 ? RowKind::Clear : (set == right - left ? RowKind::Set : RowKind::Mixed);
    }
}

bool detectSolid(const imaging::Image& strip) {
    if (strip.empty()) return true;
    // Each byte's zero/non-zero state is compared with the first byte's, so 0/255 grey and 0/1
    // masks both work.
    const std::uint8_t first = strip.data.front() != 0;
    return std::all_of(strip.data.begin(), strip.data.end(),
                       [&](std::uint8_t v) { return (v != 0) == first; });
}

bool bandIsSolid(const std::vector<RowKind>& rows, int y, int band) {
    const int h = static_cast<int>(rows.size());
    const int end = std::min(h, y + band);
    // Rows past the bottom are clear, so a band reaching past it can only be all clear.
    const RowKind want = y + band > h ? RowKind::Clear : rows[static_cast<size_t>(y)];
    if (want == RowKind::Mixed) return false;
    for (int r = y; r < end; ++r)
        if (rows[static_cast<size_t>(r)] != want) return false;
    return true;
}

std::vector<Panel> scanPanels(const std::vector<RowKind>& rows, const BandGeometry& g) {
    if (g.band <= 0 || g.step <= 0) throw std::invalid_argument("band height must be positive");
    const int h = static_cast<int>(rows.size());
    const int v = g.band;
    std::vector<Panel> panels;
    constexpr int kNone = -1;
    int open = kNone;  // first row of the panel being scanned
    int y = 0;
    while (y < h) {
        const bool solid = bandIsSolid(rows, y, v);
        if (!solid && open == kNone) open = y;
        // Within half a band of the bottom, an open panel is closed at the strip's end, since no
        // solid band will follow to close it.
        if (h - y <= v / 2 && !solid && open != kNone) {
            panels.push_back({open, h, h - open});
            open = kNone;
        }
        if (solid && open != kNone) {
            const Panel p{open, y, y - open};
            open = kNone;
            // A sliver at the very top is noise (the unfiltered top row reads as edges);
            // look at the same band again, now with no panel open.
            if (p.first < 2 * v && p.height < 2 * v) continue;
            panels.push_back(p);
        }
        y += g.step;
    }
    return panels;
}

int pageHeight(int screenHeight, int screenWidth, int stripWidth) {
    if (screenWidth == 0) throw std::invalid_argument("screen width must not be 0");
    // Both the divisor and the width are capped at 1072. A 1264 x 1680 screen with a 900-pixel
    // strip gives P = 1680 / 1072 * 900 = 1410.
    const int d = screenWidth <= 1072 ? screenWidth : 1072;
    const int virtualWidth = std::min({1072, screenWidth, stripWidth});
    return static_cast<int>(static_cast<double>(screenHeight) / d * virtualWidth);
}

std::vector<Panel> splitTallPanels(const std::vector<Panel>& panels, int P) {
    if (P <= 0) throw std::invalid_argument("page height must be positive");
    std::vector<Panel> pieces;
    for (const Panel& p : panels) {
        const int t = p.height;
        // With P = 1000, a 1400-row panel stays whole. An 1800-row panel gives rows 0–1000 and
        // 800–1800. A 2500-row panel gives n = 3 and stride 833, with pieces starting at 0, 833
        // and 1500.
        if (t <= 1.5 * P) {
            pieces.push_back(p);
        } else if (t <= 2 * P) {
            pieces.push_back({p.first, p.first + P, P});
            pieces.push_back({p.end - P, p.end, P});
        } else {
            const int n = (t + P - 1) / P;
            const int stride = t / n;
            pieces.push_back({p.first, p.first + P, P});
            for (int k = 1; k <= n - 2; ++k)
                pieces.push_back({p.first + k * stride, p.first + k * stride + P, P});
            pieces.push_back({p.end - P, p.end, P});
        }
    }
    return pieces;
}

std::vector<Page> packPages(const std::vector<Panel>& pieces, int P) {
    std::vector<Page> pages;
    Page current;
    int remaining = P;
    for (const Panel& piece : pieces) {
        // A piece joins the page only while it leaves some room. A piece that fills or overflows
        // the rest starts a new page, so a piece taller than P gets a page of its own.
        if (remaining - piece.height > 0) {
            current.push_back(piece);
            remaining -= piece.height;
        } else {
            if (!current.empty()) pages.push_back(std::move(current));
            current = {piece};
            remaining = P - piece.height;
        }
    }
    if (!current.empty()) pages.push_back(std::move(current));
    return pages;
}

int pageRows(const Page& page) {
    int rows = 0;
    for (const Panel& p : page) rows += p.height;
    return rows;
}

}  // namespace panels
