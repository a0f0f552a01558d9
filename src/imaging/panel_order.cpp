#include "imaging/panel_order.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace imaging {

namespace {

// A page wider than this times its height is a double page, as the page parser judges it.
constexpr double kDoublePageRatio = 1.16;
// Where a double page's two pages meet: a cut this close to the middle of its width.
constexpr double kBindingReach = 0.15;
// Found boxes may overlap by a few pixels where their edges were placed on the page's own
// pixels: two boxes still lie in different rows (or columns) when they overlap by at most
// this share of the page's shorter side.
constexpr double kOverlapAllowed = 0.004;

struct Span {
    int start = 0, end = 0;
    int extent() const { return end - start; }
};

Span spanOf(const Box& b, bool alongY) {
    return alongY ? Span{b.top, b.bottom} : Span{b.left, b.right};
}

class Orderer {
public:
    Orderer(const std::vector<Box>& boxes, int width, int height, bool rtl)
        : boxes_(boxes),
          width_(width),
          allowed_(kOverlapAllowed * std::min(width, height)),
          doublePage_(width > kDoublePageRatio * height),
          rtl_(rtl) {}

    std::vector<std::size_t> order() {
        std::vector<std::size_t> all(boxes_.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        arrange(all, doublePage_);
        return out_;
    }

private:
    // The rule for panels that span rows. Panels are grouped by straight cuts through the
    // gutters, horizontal cuts first: every horizontal cut that crosses the whole group
    // separates rows, read from top to bottom. Only a group that no horizontal cut crosses
    // is cut vertically into columns, read in the reading direction, each column from top
    // to bottom before the next. So a tall panel beside a stack of smaller ones (a panel
    // that spans the rows of its neighbours) forms a column of its own: in a left-to-right
    // book it is read before the stack when it stands on the left and after it when it
    // stands on the right, and in a right-to-left book the other way round. A double page
    // is first cut at its binding, when the panels leave a cut there, and each page is read
    // in full before the other; a panel that crosses the binding is read in the row it
    // spans. Panels that no straight cut separates are read in rows by their tops.
    void arrange(std::vector<std::size_t> set, bool binding) {
        if (set.size() <= 1) {
            out_.insert(out_.end(), set.begin(), set.end());
            return;
        }
        if (binding) {
            auto columns = cut(set, false);
            if (auto at = bindingAt(columns)) {
                std::vector<std::size_t> left, right;
                for (std::size_t g = 0; g < columns.size(); ++g) {
                    auto& side = g < *at ? left : right;
                    side.insert(side.end(), columns[g].begin(), columns[g].end());
                }
                arrange(rtl_ ? right : left, false);
                arrange(rtl_ ? left : right, false);
                return;
            }
            // Rows break a double page only at panels that cross its binding: between them
            // each page is read in full, whatever rows its panels happen to share with the
            // other page.
            std::vector<std::vector<std::size_t>> bands;
            std::vector<std::size_t> between;
            for (auto& row : cut(set, true)) {
                if (std::none_of(row.begin(), row.end(), [&](std::size_t i) { return crossesBinding(boxes_[i]); })) {
                    between.insert(between.end(), row.begin(), row.end());
                    continue;
                }
                if (!between.empty()) bands.push_back(std::move(between)), between.clear();
                bands.push_back(std::move(row));
            }
            if (!between.empty()) bands.push_back(std::move(between));
            if (bands.size() > 1) {
                for (auto& band : bands) arrange(std::move(band), true);
                return;
            }
        }
        if (auto rows = cut(set, true); rows.size() > 1) {
            for (auto& row : rows) arrange(std::move(row), binding);
            return;
        }
        if (auto columns = cut(set, false); columns.size() > 1) {
            if (rtl_) std::reverse(columns.begin(), columns.end());
            for (auto& column : columns) arrange(std::move(column), false);
            return;
        }
        byTops(std::move(set));
    }

    // The groups of `set` that straight cuts across the other axis separate, in order of
    // position (top to bottom when alongY, left to right otherwise).
    std::vector<std::vector<std::size_t>> cut(std::vector<std::size_t> set, bool alongY) const {
        std::sort(set.begin(), set.end(), [&](std::size_t a, std::size_t b) {
            const Span sa = spanOf(boxes_[a], alongY), sb = spanOf(boxes_[b], alongY);
            return sa.start != sb.start ? sa.start < sb.start : sa.end < sb.end;
        });
        std::vector<std::vector<std::size_t>> groups;
        Span reach{};  // the group's furthest-reaching box so far
        for (std::size_t i : set) {
            const Span s = spanOf(boxes_[i], alongY);
            if (groups.empty() || s.start >= reach.end - allowed_) {
                groups.push_back({i});
                reach = s;
            } else {
                groups.back().push_back(i);
                if (s.end > reach.end) reach = s;
            }
        }
        return groups;
    }

    bool crossesBinding(const Box& b) const { return b.left < width_ / 2 && b.right > width_ / 2; }

    // The column boundary nearest the middle of a double page, if one lies near it: the
    // index of the first column right of it.
    std::optional<std::size_t> bindingAt(const std::vector<std::vector<std::size_t>>& columns) const {
        std::optional<std::size_t> best;
        double bestDistance = kBindingReach * width_;
        int leftEnd = 0;
        for (std::size_t g = 0; g + 1 < columns.size(); ++g) {
            for (std::size_t i : columns[g]) leftEnd = std::max(leftEnd, boxes_[i].right);
            int rightStart = width_;
            for (std::size_t i : columns[g + 1]) rightStart = std::min(rightStart, boxes_[i].left);
            const double distance = std::fabs((leftEnd + rightStart) / 2.0 - width_ / 2.0);
            if (distance <= bestDistance) {
                bestDistance = distance;
                best = g + 1;
            }
        }
        return best;
    }

    // Rows by their tops, for panels no straight cut separates: the highest remaining
    // panel and every panel beside it (starting above its middle) form a row, which is read
    // by the cuts again.
    void byTops(std::vector<std::size_t> set) {
        const std::size_t all = set.size();
        while (!set.empty()) {
            const auto top = *std::min_element(set.begin(), set.end(), [&](std::size_t a, std::size_t b) {
                return boxes_[a].top < boxes_[b].top;
            });
            const Box& t = boxes_[top];
            const int middle = t.top + t.height() / 2;
            std::vector<std::size_t> row, rest;
            for (std::size_t i : set) (boxes_[i].top < middle ? row : rest).push_back(i);
            set = std::move(rest);
            if (row.size() < all) {
                arrange(std::move(row), false);
                continue;
            }
            std::sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) {
                return rtl_ ? boxes_[a].right > boxes_[b].right : boxes_[a].left < boxes_[b].left;
            });
            out_.insert(out_.end(), row.begin(), row.end());
        }
    }

    const std::vector<Box>& boxes_;
    int width_;
    double allowed_;
    bool doublePage_;
    bool rtl_;
    std::vector<std::size_t> out_;
};

}  // namespace

std::vector<std::size_t> readingOrder(const std::vector<Box>& boxes, int pageWidth, int pageHeight,
                                      bool rightToLeft) {
    return Orderer(boxes, pageWidth, pageHeight, rightToLeft).order();
}

}  // namespace imaging
