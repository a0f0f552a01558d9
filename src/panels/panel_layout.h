#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/image.h"

// The geometry of cutting one webtoon strip: where its panels are, how tall a page
// may be, how tall panels are cut and how pieces are packed into pages. Pure
// functions over numbers and masks; no files.
namespace panels {

// Rows of the strip, end exclusive.
struct Panel {
    int first = 0;
    int end = 0;
    int height = 0;
    bool operator==(const Panel&) const = default;
};
using Page = std::vector<Panel>;

// Strips narrower than this give a band height of 0, which cannot advance the scan.
inline constexpr int kMinSplitWidth = 80;

struct BandGeometry {
    int margin = 0;  // columns ignored at each side
    int band = 0;    // rows examined at once (even)
    int step = 0;    // rows advanced per band
    bool operator==(const BandGeometry&) const = default;
};
// Absent for strips narrower than kMinSplitWidth.
std::optional<BandGeometry> bandGeometry(int width);

// How the edge mask looks in one row between the side margins.
enum class RowKind : std::uint8_t { Clear, Set, Mixed };

// Classifies the rows of an edge-filtered grey image (or part of one): a pixel is an
// edge when its value is greater than 6. Columns [margin, width - margin) count.
void classifyRows(const imaging::Image& edges, int margin, int firstRow, int endRow, RowKind* out);

// True when a 1-bit (or 0/255 grey) image is uniform: all set or all clear.
bool detectSolid(const imaging::Image& strip);

// A band of rows [y, y + band) is solid when every row in it is clear or every row
// is set; rows past the bottom count as clear.
bool bandIsSolid(const std::vector<RowKind>& rows, int y, int band);

// Finds the panels: runs of bands with edges, separated by solid bands. A panel that
// starts within the first two bands and is shorter than two bands is dropped.
std::vector<Panel> scanPanels(const std::vector<RowKind>& rows, const BandGeometry& g);

// The page height P for a screen of screenWidth x screenHeight and a strip
// stripWidth pixels wide. Needs screenWidth != 0.
int pageHeight(int screenHeight, int screenWidth, int stripWidth);

// Cuts panels taller than 1.5 P into P-row pieces (which may overlap).
std::vector<Panel> splitTallPanels(const std::vector<Panel>& panels, int pageHeight);

// Groups pieces, in order, into pages of about P rows.
std::vector<Page> packPages(const std::vector<Panel>& pieces, int pageHeight);

// Pages this short are not written.
inline constexpr int kMaxSkippedPageHeight = 15;
int pageRows(const Page& page);

}  // namespace panels
