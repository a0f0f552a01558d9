#include "imaging/panel_detection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "imaging/panel_order.h"

namespace imaging {

namespace {

// The page is analysed on a grey copy reduced by a whole factor to about this short side:
// a gutter of one per cent of the page width is still four pixels wide there, and the
// copy costs a small share of converting the page.
constexpr int kWorkingShortSide = 400;

// A panel is at least this share of the page's width, height and area: smaller islands of
// art are page numbers, captions, sound effects or dust.
constexpr double kMinPanelWidth = 0.06;
constexpr double kMinPanelHeight = 0.04;
constexpr double kMinPanelArea = 0.012;
// ... and art covers at least this share of its box: text and scattered marks between
// panels cover less. A solid panel, framed or filled with art to its edges, covers this
// share.
constexpr double kMinPanelFill = 0.45;
constexpr double kSolidPanel = 0.85;

// A band of rows (or columns) is a gutter that something crosses (a speech balloon, a
// sound effect) when the art in each of its lines is at most this share of the art and
// enclosed ground in the lines beside it on both sides ...
constexpr double kBridgedGutter = 0.55;
// ... and what crosses it, balloons with their white included, covers at most this share.
constexpr double kCoveredGutter = 0.8;
// How far beside a band those lines are looked for, as a share of the page.
constexpr double kBesideReach = 0.06;
// A gutter is at least this share of the page's shorter side wide: a thinner band of
// ground is the white between two frame lines, or a frame line taken for ground.
constexpr double kThinnestGutter = 0.0075;
// A ground candidate needs this share of the page in open ground thicker than a line.
constexpr double kLeastThickGround = 0.005;
// A page wider than this times its height is a double page.
constexpr double kDoublePage = 1.16;
// Lines at a panel's edge with less art than this share of its fullest line are the tips
// of balloons or effects that stick out of the panel, not the panel.
constexpr double kOverhang = 0.5;

// The grey copy: 1 / factor of the page in each direction, each pixel the mean of the
// page pixels it covers.
struct Working {
    int factor = 1;
    int width = 0, height = 0;
    std::vector<std::uint8_t> grey;
};

// The grey of a pixel for the analysis: its value, or the mean of its three channels
// (layout needs no luma weights, and plain sums run at memory speed).
inline int grey(const Image& src, int x, int y) {
    const std::uint8_t* p = src.at(x, y);
    return src.mode == Mode::RGB ? (p[0] + p[1] + p[2]) / 3 : p[0];
}

Working reduce(const Image& src, int factor) {
    const int W = src.width, H = src.height;
    const int channels = src.mode == Mode::RGB ? 3 : 1;
    Working out;
    out.factor = factor;
    out.width = (W + factor - 1) / factor;
    out.height = (H + factor - 1) / factor;
    out.grey.resize(std::size_t(out.width) * out.height);
    // Reading the page is most of the analysis' cost: on a page reduced fourfold or more,
    // every second row stands for its neighbour. A frame line there is several pixels
    // thick, and the rows read still cover every gutter.
    const int rowStep = factor >= 4 ? 2 : 1;
    // Column sums of the cell's rows, channels side by side, then sums across the columns.
    std::vector<std::uint32_t> sums(std::size_t(W) * channels);
    for (int gy = 0; gy < out.height; ++gy) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int y0 = gy * factor, y1 = std::min(H, y0 + factor);
        int rows = 0;
        for (int y = y0; y < y1; y += rowStep, ++rows) {
            const std::uint8_t* row = src.row(y);
            for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += row[i];
        }
        std::uint8_t* dst = out.grey.data() + std::size_t(gy) * out.width;
        // Means by a multiplication with the reciprocal in 24-bit fixed point: a division
        // per pixel would cost more than the sums.
        const auto full = static_cast<std::uint64_t>(factor * rows * channels);
        const std::uint64_t reciprocal = ((std::uint64_t{1} << 24) + full / 2) / full;
        const int span = factor * channels;
        const std::uint32_t* cell = sums.data();
        for (int gx = 0; gx < W / factor; ++gx, cell += span) {
            std::uint32_t sum = 0;
            for (int i = 0; i < span; ++i) sum += cell[i];
            dst[gx] = static_cast<std::uint8_t>((sum * reciprocal + (std::uint64_t{1} << 23)) >> 24);
        }
        if (const int rest = W % factor) {
            std::uint32_t sum = 0;
            for (int i = 0; i < rest * channels; ++i) sum += cell[i];
            const auto count = static_cast<std::uint32_t>(rest * rows * channels);
            dst[out.width - 1] = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }
    return out;
}

// A grey level that may be the page's ground, with how far from it a (smoothed) pixel
// must be to count as art, and the share of the page's edge ring it explains.
struct Ground {
    int level = 255;
    int threshold = 14;
    double ringShare = 0;
};

// A further candidate explaining less of the edge ring than this is tried only when those
// before it did not divide the page into solid panels covering this share of it: it is
// most likely panel art that reaches the edge.
constexpr double kLeastRingShare = 0.2;
constexpr double kSettledCover = 0.7;
// A candidate covering less than this share of the page is no ground at all.
constexpr double kLeastPageShare = 0.005;
// Paper white lies at or above this level and black below the other.
constexpr int kPaper = 215, kBlack = 70;

// The candidates for the page's ground. Margins, gutters and the bleed of a black page
// reach the page's edges, where panel art varies, so the ground is a narrow band of grey
// levels that much of a thin ring along the edges falls in: a light and a dark band are
// taken from the ring. A page cropped to its panels shows its ground along the edges only
// where gutters end, so the page's paper white and its black are candidates too. Each
// band's spread sets how far art must differ from the ground.
std::vector<Ground> groundCandidates(const Working& wk) {
    constexpr int kBand = 24;
    std::array<std::uint64_t, 256> ringHist{}, page{};
    const int ring = std::max(1, std::min(wk.width, wk.height) / 100);
    for (int y = 0; y < wk.height; ++y) {
        const std::uint8_t* row = wk.grey.data() + std::size_t(y) * wk.width;
        for (int x = 0; x < wk.width; ++x) ++page[row[x]];
        if (y < ring || y >= wk.height - ring) {
            for (int x = 0; x < wk.width; ++x) ++ringHist[row[x]];
        } else {
            for (int x = 0; x < std::min(ring, wk.width); ++x) ++ringHist[row[x]];
            for (int x = std::max(ring, wk.width - ring); x < wk.width; ++x) ++ringHist[row[x]];
        }
    }
    std::uint64_t ringTotal = 0;
    for (auto n : ringHist) ringTotal += n;
    const std::uint64_t pageTotal = std::uint64_t(wk.width) * wk.height;

    // The start of the band of kBand levels, starting in [from, to - kBand], that holds the
    // most of `hist`.
    auto bestStart = [](const std::array<std::uint64_t, 256>& hist, int from, int to) {
        std::uint64_t sum = 0, best = 0;
        int at = from;
        for (int v = from; v < from + kBand; ++v) sum += hist[v];
        best = sum;
        for (int start = from + 1; start + kBand <= to; ++start) {
            sum += hist[start + kBand - 1];
            sum -= hist[start - 1];
            if (sum > best) best = sum, at = start;
        }
        return at;
    };
    auto describe = [&](int start) {
        // Level and spread from the ring where it shows the band, else from the whole page.
        const auto& hist = [&]() -> const std::array<std::uint64_t, 256>& {
            std::uint64_t inRing = 0;
            for (int v = start; v < start + kBand; ++v) inRing += ringHist[v];
            return inRing > 0 ? ringHist : page;
        }();
        double n = 0, mean = 0, square = 0;
        for (int v = start; v < start + kBand; ++v) {
            n += hist[v];
            mean += double(hist[v]) * v;
            square += double(hist[v]) * v * v;
        }
        Ground g;
        if (n == 0) return g;
        mean /= n;
        const double sigma = std::sqrt(std::max(0.0, square / n - mean * mean));
        g.level = static_cast<int>(std::lround(mean));
        g.threshold = std::clamp(static_cast<int>(3 * sigma + 14.5), 14, 40);
        std::uint64_t inRing = 0;
        for (int v = start; v < start + kBand; ++v) inRing += ringHist[v];
        g.ringShare = ringTotal ? double(inRing) / double(ringTotal) : 0;
        return g;
    };
    auto pageShare = [&](int start) {
        std::uint64_t n = 0;
        for (int v = start; v < start + kBand; ++v) n += page[v];
        return double(n) / double(pageTotal);
    };
    const int starts[] = {bestStart(ringHist, 0, 128 + kBand / 2), bestStart(ringHist, 128 - kBand / 2, 256),
                          bestStart(page, kPaper, 256), bestStart(page, 0, kBlack)};
    std::vector<Ground> candidates;
    for (int start : starts) {
        if (pageShare(start) < kLeastPageShare) continue;
        const Ground g = describe(start);
        if (std::any_of(candidates.begin(), candidates.end(),
                        [&](const Ground& c) { return std::abs(c.level - g.level) < kBand / 2; }))
            continue;
        candidates.push_back(g);
    }
    // Paper white and black first: a page's ground is one of them far more often than a
    // grey, which on a page without margins is mostly the tone of panels along its edges.
    auto extreme = [](const Ground& g) { return g.level >= kPaper || g.level < kBlack; };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Ground& a, const Ground& b) {
        return extreme(a) != extreme(b) ? extreme(a) : a.ringShare > b.ringShare;
    });
    return candidates;
}

// What each working pixel is for the cuts.
enum : std::uint8_t {
    kOpen = 0,      // ground that reaches the page's edge: margins and gutters
    kArt = 1,       // art
    kEnclosed = 2,  // ground that art encloses: a panel's own white, a balloon's inside
};

std::vector<std::uint8_t> classify(const Working& wk, int background, int threshold) {
    const int w = wk.width, h = wk.height;
    std::vector<std::uint8_t> state(wk.grey.size());
    for (std::size_t i = 0; i < state.size(); ++i)
        state[i] = std::abs(int(wk.grey[i]) - background) > threshold ? kArt : kEnclosed;
    // Scanline flood fill of the ground from every ground pixel on the page's edge.
    std::vector<std::pair<int, int>> stack;
    auto seed = [&](int x, int y) {
        if (state[std::size_t(y) * w + x] == kEnclosed) stack.emplace_back(x, y);
    };
    for (int x = 0; x < w; ++x) seed(x, 0), seed(x, h - 1);
    for (int y = 0; y < h; ++y) seed(0, y), seed(w - 1, y);
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        std::uint8_t* row = state.data() + std::size_t(y) * w;
        if (row[x] != kEnclosed) continue;
        int left = x, right = x;
        while (left > 0 && row[left - 1] == kEnclosed) --left;
        while (right + 1 < w && row[right + 1] == kEnclosed) ++right;
        std::fill(row + left, row + right + 1, std::uint8_t{kOpen});
        for (int ny : {y - 1, y + 1}) {
            if (ny < 0 || ny >= h) continue;
            const std::uint8_t* next = state.data() + std::size_t(ny) * w;
            for (int i = left; i <= right; ++i)
                if (next[i] == kEnclosed && (i == left || next[i - 1] != kEnclosed)) stack.emplace_back(i, ny);
        }
    }
    return state;
}

// The share of the working page that is open ground with open ground on all four sides:
// margins and gutters have it, frame lines and hairlines do not.
double thickOpenShare(const std::vector<std::uint8_t>& state, int w, int h) {
    std::size_t thick = 0;
    for (int y = 1; y + 1 < h; ++y) {
        const std::uint8_t* up = state.data() + std::size_t(y - 1) * w;
        const std::uint8_t* row = up + w;
        const std::uint8_t* down = row + w;
        for (int x = 1; x + 1 < w; ++x)
            thick += (row[x] | row[x - 1] | row[x + 1] | up[x] | down[x]) == kOpen;
    }
    return double(thick) / (double(w) * h);
}

// Per line of a box, rows and columns: its pixels of art and enclosed ground ("filled"),
// and of art alone.
struct Profiles {
    std::vector<int> rowFilled, rowArt, columnFilled, columnArt;
    const std::vector<int>& filled(bool rows) const { return rows ? rowFilled : columnFilled; }
    const std::vector<int>& art(bool rows) const { return rows ? rowArt : columnArt; }
};

// Recursive cuts of the page through its gutters, on the classified working copy.
class Cutter {
public:
    Cutter(const Working& wk, std::vector<std::uint8_t> state) : w_(wk.width), h_(wk.height), state_(std::move(state)) {
        minWidth_ = std::max(2, static_cast<int>(kMinPanelWidth * w_));
        minHeight_ = std::max(2, static_cast<int>(kMinPanelHeight * h_));
        besideX_ = std::max(2, static_cast<int>(kBesideReach * w_));
        besideY_ = std::max(2, static_cast<int>(kBesideReach * h_));
        // Gutters scale with the page: a double page is two pages wide.
        const int pageWidth = w_ > kDoublePage * h_ ? w_ / 2 : w_;
        minGutter_ = static_cast<int>(std::lround(kThinnestGutter * std::min(pageWidth, h_)));
        // The mean of a page analysed at its own size narrows each gutter by two pixels.
        if (wk.factor == 1) minGutter_ -= 2;
        minGutter_ = std::max(2, minGutter_);
    }

    // The panels' boxes on the working copy, with the share of each box that is filled.
    std::vector<std::pair<Box, double>> leaves() const {
        std::vector<std::pair<Box, double>> found;
        std::vector<Box> todo{{0, 0, w_, h_}};
        Profiles p;
        while (!todo.empty()) {
            Box r = todo.back();
            todo.pop_back();
            if (!settle(r, p)) continue;
            if (r.width() < minWidth_ || r.height() < minHeight_) continue;
            std::vector<Box> parts = cleanCut(r, p, true);
            if (parts.empty()) parts = cleanCut(r, p, false);
            if (parts.empty()) parts = bridgedCut(r, p);
            if (!parts.empty()) {
                todo.insert(todo.end(), parts.begin(), parts.end());
                continue;
            }
            trimOverhang(r, p);
            double filled = 0;
            for (int v : p.rowFilled) filled += v;
            found.emplace_back(r, filled / (double(r.width()) * r.height()));
        }
        return found;
    }

private:
    const std::uint8_t* row(int y) const { return state_.data() + std::size_t(y) * w_; }

    // The profiles of box r, in one pass over it.
    void measure(const Box& r, Profiles& p) const {
        const int w = r.width();
        p.rowFilled.assign(r.height(), 0);
        p.rowArt.assign(r.height(), 0);
        p.columnFilled.assign(w, 0);
        p.columnArt.assign(w, 0);
        for (int y = r.top; y < r.bottom; ++y) {
            const std::uint8_t* s = row(y) + r.left;
            int filled = 0, art = 0;
            for (int x = 0; x < w; ++x) {
                const int f = s[x] != kOpen, a = s[x] == kArt;
                filled += f;
                art += a;
                p.columnFilled[x] += f;
                p.columnArt[x] += a;
            }
            p.rowFilled[y - r.top] = filled;
            p.rowArt[y - r.top] = art;
        }
    }

    // Lines with no more art than this are empty: dust and hairlines do not close a gutter.
    static int dust(int length) { return length / 100; }

    // Shrinks r to its lines that hold art, and measures it; false when none does.
    bool settle(Box& r, Profiles& p) const {
        for (;;) {
            if (r.width() <= 0 || r.height() <= 0) return false;
            measure(r, p);
            Box t = r;
            const int dx = dust(r.width()), dy = dust(r.height());
            while (t.top < t.bottom && p.rowFilled[t.top - r.top] <= dx) ++t.top;
            while (t.bottom > t.top && p.rowFilled[t.bottom - 1 - r.top] <= dx) --t.bottom;
            while (t.left < t.right && p.columnFilled[t.left - r.left] <= dy) ++t.left;
            while (t.right > t.left && p.columnFilled[t.right - 1 - r.left] <= dy) --t.right;
            if (t == r) return true;
            r = t;
        }
    }

    // Whether line i of box r starts and ends in ground: a gutter runs across a group of
    // panels from side to side, while a line through a panel ends at its frame or its art.
    bool openEnds(const Box& r, bool rows, int i) const {
        return rows ? row(i)[r.left] != kArt && row(i)[r.right - 1] != kArt
                    : row(r.top)[i] != kArt && row(r.bottom - 1)[i] != kArt;
    }

    // The parts between empty lines across the whole of r, or none. A line that ends in art
    // crosses a panel between its frames, however little art it meets.
    std::vector<Box> cleanCut(const Box& r, const Profiles& p, bool rows) const {
        const int from = rows ? r.top : r.left, to = rows ? r.bottom : r.right;
        const int allowed = dust(rows ? r.width() : r.height());
        const std::vector<int>& filled = p.filled(rows);
        auto empty = [&](int i) { return filled[i - from] <= allowed && openEnds(r, rows, i); };
        std::vector<Box> parts;
        int start = from;
        for (int i = from; i < to;) {
            if (!empty(i)) {
                ++i;
                continue;
            }
            int end = i + 1;
            while (end < to && empty(end)) ++end;
            // Thinner than a gutter: the gap between two frame lines of one colour.
            if (end - i >= minGutter_) {
                parts.push_back(rows ? Box{r.left, start, r.right, i} : Box{start, r.top, i, r.bottom});
                start = end;
            }
            i = end;
        }
        if (parts.empty()) return {};
        parts.push_back(rows ? Box{r.left, start, r.right, to} : Box{start, r.top, to, r.bottom});
        return parts;
    }

    // Where no gutter is empty: the band of open-ended lines whose art (balloon outlines and
    // text, sound effects; not the white of a balloon, which may cover most of a narrow
    // gutter) is least compared with the art and enclosed ground of the lines on both sides
    // of it, if that is little enough: the two sides, else none.
    std::vector<Box> bridgedCut(const Box& r, const Profiles& p) const {
        double bestScore = kBridgedGutter;
        std::vector<Box> best;
        for (bool rows : {true, false}) {
            const int from = rows ? r.top : r.left, to = rows ? r.bottom : r.right;
            const int reach = rows ? besideY_ : besideX_, minSide = rows ? minHeight_ : minWidth_;
            const int n = to - from;
            constexpr int kClosed = 1 << 30;
            const std::vector<int>& full = p.filled(rows);
            std::vector<int> bare = p.art(rows);
            for (int i = 0; i < n; ++i)
                if (!openEnds(r, rows, from + i)) bare[i] = kClosed;
            auto crossing = [&](int k, int limit) {
                return bare[k] <= limit && full[k] <= kCoveredGutter / kBridgedGutter * limit;
            };
            auto maxIn = [&](const std::vector<int>& v, int a, int b) {
                int m = 0;
                for (int i = std::max(0, a); i < std::min(n, b); ++i) m = std::max(m, v[i]);
                return m;
            };
            int i = minSide;
            while (i < n - minSide) {
                const int limit =
                    static_cast<int>(kBridgedGutter * std::min(maxIn(full, i - reach, i), maxIn(full, i + 1, i + 1 + reach)));
                if (!crossing(i, limit)) {
                    ++i;
                    continue;
                }
                int end = i + 1;
                while (end < n - minSide && crossing(end, limit)) ++end;
                if (end - i < minGutter_) {
                    i = end;
                    continue;
                }
                const int beside = std::min(maxIn(full, i - reach, i), maxIn(full, end, end + reach));
                const double score = beside > 0 ? double(maxIn(bare, i, end)) / beside : 1.0;
                if (score < bestScore) {
                    bestScore = score;
                    best = rows ? std::vector<Box>{{r.left, r.top, r.right, from + i}, {r.left, from + end, r.right, r.bottom}}
                                : std::vector<Box>{{r.left, r.top, from + i, r.bottom}, {from + end, r.top, r.right, r.bottom}};
                }
                i = end;
            }
        }
        return best;
    }

    // Drops the edge lines of a panel that hold much less art than its fullest line, and
    // measures what is left.
    void trimOverhang(Box& r, Profiles& p) const {
        for (bool rows : {true, false}) {
            const std::vector<int>& filled = p.filled(rows);
            const int n = static_cast<int>(filled.size());
            const int least = static_cast<int>(kOverhang * *std::max_element(filled.begin(), filled.end()));
            int a = 0, b = n;
            while (a < b && filled[a] < least) ++a;
            while (b > a && filled[b - 1] < least) --b;
            if (b - a < 1 || (a == 0 && b == n)) continue;
            if (rows) r = {r.left, r.top + a, r.right, r.top + b};
            else r = {r.left + a, r.top, r.left + b, r.bottom};
            measure(r, p);
        }
    }

    int w_, h_;
    std::vector<std::uint8_t> state_;
    int minWidth_ = 2, minHeight_ = 2, besideX_ = 2, besideY_ = 2, minGutter_ = 2;
};

// Moves each edge of a box found on the working copy to the page pixel where the art
// begins, within one working pixel of it.
void refine(const Image& src, Box& b, int background, int threshold, int factor) {
    if (factor <= 1) return;
    auto differs = [&](int x, int y) { return std::abs(grey(src, x, y) - background) > threshold; };
    // A line of the box's edge is art when a tenth of its samples are.
    auto columnIsArt = [&](int x) {
        const int y0 = b.top + factor * 2, y1 = b.bottom - factor * 2;
        if (y1 <= y0) return false;
        const int step = std::max(1, (y1 - y0) / 64);
        int samples = 0, hits = 0;
        for (int y = y0; y < y1; y += step, ++samples) hits += differs(x, y);
        return hits * 10 >= samples;
    };
    auto rowIsArt = [&](int y) {
        const int x0 = b.left + factor * 2, x1 = b.right - factor * 2;
        if (x1 <= x0) return false;
        const int step = std::max(1, (x1 - x0) / 64);
        int samples = 0, hits = 0;
        for (int x = x0; x < x1; x += step, ++samples) hits += differs(x, y);
        return hits * 10 >= samples;
    };
    const Box found = b;
    for (int x = std::max(0, found.left - factor); x < std::min(src.width, found.left + factor); ++x)
        if (columnIsArt(x)) {
            b.left = x;
            break;
        }
    for (int x = std::min(src.width, found.right + factor) - 1; x >= std::max(0, found.right - factor); --x)
        if (columnIsArt(x)) {
            b.right = x + 1;
            break;
        }
    for (int y = std::max(0, found.top - factor); y < std::min(src.height, found.top + factor); ++y)
        if (rowIsArt(y)) {
            b.top = y;
            break;
        }
    for (int y = std::min(src.height, found.bottom + factor) - 1; y >= std::max(0, found.bottom - factor); --y)
        if (rowIsArt(y)) {
            b.bottom = y + 1;
            break;
        }
}

}  // namespace

PanelAnalysis findPanels(const Image& page) {
    PanelAnalysis result;
    if (page.width < 16 || page.height < 16) return result;
    const Image converted = page.mode == Mode::L || page.mode == Mode::RGB ? Image() : toGrey(page);
    const Image& src = converted.empty() ? page : converted;

    const int shortSide = std::min(src.width, src.height);
    const int factor = std::max(1, static_cast<int>(std::lround(double(shortSide) / kWorkingShortSide)));
    Working wk = reduce(src, factor);
    // A page analysed at its own size has its screentone dots and hatching lines still
    // apart: a 3 x 3 mean turns them into the tone they print as, as the reduction does.
    if (factor == 1) {
        Image g(wk.width, wk.height, Mode::L);
        g.data = std::move(wk.grey);
        wk.grey = boxBlur3(g).data;
    }
    result.factor = factor;

    // Where both a light and a dark ground are plausible (panels bleeding off most of the
    // page's edges, or a page cropped to its panels), each is tried. The ground is the one
    // whose gutters divide the page into panels at all, and then the one whose solid panels
    // cover more of the page: taking the wrong one leaves scraps of art, and patches of
    // panel and gutter with holes where the right ground reaches in.
    const double minWidth = kMinPanelWidth * src.width, minHeight = kMinPanelHeight * src.height;
    const double minArea = kMinPanelArea * double(src.width) * src.height;
    std::pair<bool, double> bestScore{false, -1.0};
    std::vector<Box> best;
    for (const Ground& ground : groundCandidates(wk)) {
        if (bestScore.first && bestScore.second >= kSettledCover * double(src.width) * src.height &&
            ground.ringShare < kLeastRingShare)
            break;
        std::vector<std::uint8_t> state = classify(wk, ground.level, ground.threshold);
        // Ground that reaches the edges only in thin lines is frames taken for ground.
        if (thickOpenShare(state, wk.width, wk.height) < kLeastThickGround) continue;
        const Cutter cutter(wk, std::move(state));
        std::vector<Box> kept;
        double cover = 0;
        for (const auto& [leaf, fill] : cutter.leaves()) {
            if (fill < kMinPanelFill) continue;
            const double w = double(leaf.width()) * factor, h = double(leaf.height()) * factor;
            if (w < minWidth || h < minHeight || w * h < minArea) continue;
            kept.push_back(leaf);
            if (fill >= kSolidPanel) cover += w * h;
        }
        const std::pair<bool, double> score{kept.size() >= 2, cover};
        if (score > bestScore) {
            bestScore = score;
            best = std::move(kept);
            result.background = ground.level;
            result.threshold = ground.threshold;
        }
    }
    for (const Box& leaf : best) {
        Box b{leaf.left * factor, leaf.top * factor, std::min(src.width, leaf.right * factor),
              std::min(src.height, leaf.bottom * factor)};
        refine(src, b, result.background, result.threshold, factor);
        if (b.width() < minWidth || b.height() < minHeight || double(b.width()) * b.height() < minArea) continue;
        result.panels.push_back(b);
    }
    return result;
}

std::vector<Box> detectPanels(const Image& page, bool rightToLeft) {
    const std::vector<Box> found = findPanels(page).panels;
    std::vector<Box> ordered;
    ordered.reserve(found.size());
    for (std::size_t i : readingOrder(found, page.width, page.height, rightToLeft)) ordered.push_back(found[i]);
    return ordered;
}

}  // namespace imaging
