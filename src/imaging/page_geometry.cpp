/*
 * Translates boxes found on a page back into its source image: upright undoes the page's quarter
 * turn, turned applies it, and toSource intersects the unturned box with each piece, shifts the
 * overlap by that piece's source offset and joins the results. toSource relies on the pieces and
 * page sizes describing the page before its turn.
 */
#include "imaging/page_geometry.h"

#include <algorithm>

namespace imaging {

// One piece covering the whole page, showing the source from its origin.
SourcePlacement SourcePlacement::whole(int width, int height) {
    SourcePlacement p;
    p.sourceWidth = p.pageWidth = width;
    p.sourceHeight = p.pageHeight = height;
    p.pieces.push_back({{0, 0, width, height}, 0, 0});
    return p;
}

// The page pipeline turns a W x H page counter-clockwise by taking pixel (x, y) to
// (y, W - 1 - x), and clockwise by taking it to (H - 1 - y, x); boxes follow their pixels.
Box SourcePlacement::upright(const Box& b) const {
    // Example, counter-clockwise with pageWidth 10: the turned box {0, 0, 1, 1} holds the pixel
    // that came from (9, 0), so it comes back as {9, 0, 10, 1}.
    switch (turn) {
        case Turn::CounterClockwise: return {pageWidth - b.bottom, b.left, pageWidth - b.top, b.right};
        case Turn::Clockwise: return {b.top, pageHeight - b.right, b.bottom, pageHeight - b.left};
        case Turn::None: break;
    }
    return b;
}

// The inverse of upright for each turn, so upright(turned(b)) gives b back.
Box SourcePlacement::turned(const Box& b) const {
    switch (turn) {
        case Turn::CounterClockwise: return {b.top, pageWidth - b.right, b.bottom, pageWidth - b.left};
        case Turn::Clockwise: return {pageHeight - b.bottom, b.left, pageHeight - b.top, b.right};
        case Turn::None: break;
    }
    return b;
}

Box SourcePlacement::toSource(const Box& onPage) const {
    const Box b = upright(onPage);
    Box out;
    bool any = false;
    for (const Piece& piece : pieces) {
        const Box& p = piece.onPage;
        // The part of the box that this piece covers.
        const Box part{std::max(b.left, p.left), std::max(b.top, p.top), std::min(b.right, p.right),
                       std::min(b.bottom, p.bottom)};
        if (part.width() <= 0 || part.height() <= 0) continue;
        const int dx = piece.sourceX - p.left, dy = piece.sourceY - p.top;
        // Clamping keeps an offset that lands outside the source from giving a box beyond its
        // edges.
        const Box mapped{std::clamp(part.left + dx, 0, sourceWidth), std::clamp(part.top + dy, 0, sourceHeight),
                         std::clamp(part.right + dx, 0, sourceWidth), std::clamp(part.bottom + dy, 0, sourceHeight)};
        if (mapped.width() <= 0 || mapped.height() <= 0) continue;
        if (!any) {
            out = mapped;
            any = true;
        } else {
            out = {std::min(out.left, mapped.left), std::min(out.top, mapped.top), std::max(out.right, mapped.right),
                   std::max(out.bottom, mapped.bottom)};
        }
    }
    // When no piece overlaps the box, out stays default-constructed.
    return out;
}

}  // namespace imaging
