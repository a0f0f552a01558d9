#pragma once

#include <vector>

#include "imaging/ops.h"

namespace imaging {

// Where the pixels of a page on its way through the pipeline came from in its source
// image, so that what is found on the page can be told in the source's own pixels.
struct SourcePlacement {
    enum class Turn { None, CounterClockwise, Clockwise };

    // A rectangle of the page (before its turn) that shows the source from (sourceX,
    // sourceY) on.
    struct Piece {
        Box onPage;
        int sourceX = 0, sourceY = 0;
    };

    int sourceWidth = 0, sourceHeight = 0;
    int pageWidth = 0, pageHeight = 0;  // before the turn
    std::vector<Piece> pieces;
    Turn turn = Turn::None;

    // A page that is the whole source, unturned.
    static SourcePlacement whole(int width, int height);

    // A box of the page as it is (turned) on the page before its turn, and back.
    Box upright(const Box& onPage) const;
    Box turned(const Box& upright) const;
    // The smallest box of the source that holds every source pixel the page shows in
    // `onPage`; empty when it shows none.
    Box toSource(const Box& onPage) const;
};

}  // namespace imaging
