/*
 * Stages a source the way a job does and finds the facing-page pairs worth offering as double-page
 * spreads. stageForSpreads copies the source into a work folder, runs organisePages (the same
 * preparation the job driver runs), flattens the tree and lists the pages in natural order.
 * firstPairPosition picks where pairing starts, and findSpreadCandidates walks the pairs from
 * there, writing a seam preview for each pair whose facing edges carry artwork. Preview file names
 * encode the pair's position, so previewName and previewPosition must stay in step.
 */
#include "jobs/spread_labels.h"

#include <cmath>

#include "imaging/codec.h"
#include "imaging/ops.h"
#include "jobs/get_metadata.h"
#include "jobs/shared.h"
#include "platform/cancel.h"
#include "platform/file_system.h"
#include "platform/natural_sort.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace jobs {

SanitizeResult organisePages(model::ConversionOptions& opt, const fs::path& pagesFolder,
                             const std::string& source, model::ProgressSink* sink) {
    // The order matters: metadata is read before non-images go, and the pages are checked before
    // sanitizeTree renames them, so a corrupt page is reported by its original name.
    getMetadata(opt, pagesFolder, source);
    removeNonImages(pagesFolder);
    detectSuboptimalProcessing(pagesFolder, source, opt, sink);
    return sanitizeTree(pagesFolder, opt);
}

std::vector<fs::path> pagesInOrder(const fs::path& pagesFolder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(pagesFolder))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    // Spread positions are indices into this sorted list, so changing the sort would shift every
    // position a user has already marked.
    platform::osSort(names);
    std::vector<fs::path> pages;
    for (const auto& n : names) pages.push_back(pagesFolder / n);
    return pages;
}

StagedPages stageForSpreads(const std::string& source, model::ConversionOptions opt) {
    StagedPages staged;
    // If any later step throws, staged is destroyed and its guard removes the work folder, so a
    // failed staging leaves nothing behind.
    staged.workFolder = platform::TempDirGuard(getWorkFolder(source, opt));
    const fs::path pages = pagesFolderOf(staged.workFolder.path());
    organisePages(opt, pages, source, nullptr);
    // pagesInOrder lists only regular files directly in the folder, so pages inside chapter
    // folders would be missed without this flattening.
    flattenTree(pages);
    staged.pages = pagesInOrder(pages);
    return staged;
}

int firstPairPosition(const std::string& source, bool spreadshift) {
    // For example, "book.pdf" gives 1 and, with spreadshift, 0; "scan.cbz" gives 0 and, with
    // spreadshift, 1.
    int start = platform::endsWith(source, ".pdf") || platform::endsWith(source, ".epub") ? 1 : 0;
    return spreadshift ? 1 - start : start;
}

std::string previewName(long long position) {
    std::string digits = std::to_string(position);
    // Position 12 gives "0012". Positions of 10000 or more get five or more digits, and
    // previewPosition rejects those longer names.
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return "label-" + digits + ".png";
}

std::optional<long long> previewPosition(const std::string& name) {
    // The 14 characters are "label-" (6), four digits (indices 6 to 9) and ".png" (4).
    if (name.size() != 14 || !platform::startsWith(name, "label-") || !platform::endsWith(name, ".png"))
        return std::nullopt;
    long long value = 0;
    for (size_t i = 6; i < 10; ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

namespace {

int rounded(double v) {
    return static_cast<int>(std::lround(v));
}

// Black and white pixels both in the columns [from, to) of a 1-bit page.
bool carriesArtwork(const imaging::Image& page, double from, double to) {
    const imaging::Image strip =
        imaging::crop(page, {rounded(page.width * from), 0, rounded(page.width * to), page.height});
    bool black = false, white = false;
    for (std::uint8_t v : strip.data) {
        (v ? white : black) = true;
        if (black && white) return true;
    }
    return false;
}

}  // namespace

std::optional<fs::path> writeSpreadPreview(const fs::path& right, const fs::path& left, long long position,
                                           const fs::path& folder) {
    const imaging::Image a = imaging::convert(imaging::decodeFile(right).image, imaging::Mode::One);
    const imaging::Image b = imaging::convert(imaging::decodeFile(left).image, imaging::Mode::One);
    // The right page (position i) is checked just inside its left edge and the left page just
    // inside its right edge: the two edges that meet in the spread.
    if (!carriesArtwork(a, 0.01, 0.04) || !carriesArtwork(b, 0.96, 0.99)) return std::nullopt;
    // The seam as it will read: the left page's inner fifth, then the right page's.
    const imaging::Image bPiece = imaging::crop(b, {rounded(b.width * 0.8), 0, b.width, b.height});
    const imaging::Image aPiece = imaging::crop(a, {0, 0, rounded(a.width * 0.2), a.height});
    // The canvas starts white (255) and takes its height from the right page.
    imaging::Image preview(bPiece.width + aPiece.width, a.height, imaging::Mode::One, 255);
    imaging::paste(preview, bPiece, 0, 0);
    imaging::paste(preview, aPiece, bPiece.width, 0);
    const fs::path out = folder / previewName(position);
    // The preview is replaced only once it is complete, so a reader of the folder never sees a
    // half-written image.
    platform::writeFileAtomically(out, imaging::encodePng(preview));
    return out;
}

std::vector<fs::path> findSpreadCandidates(const std::vector<fs::path>& pages, int start,
                                           const fs::path& folder, std::stop_token stop) {
    std::vector<fs::path> previews;
    // The condition i + 1 < size drops a trailing unpaired page: with 7 pages and start 1, the
    // pairs are (1,2), (3,4) and (5,6).
    for (size_t i = static_cast<size_t>(start); i + 1 < pages.size(); i += 2)
        if (platform::throwIfStopped(stop); auto p = writeSpreadPreview(pages[i], pages[i + 1], static_cast<long long>(i), folder))
            previews.push_back(*p);
    return previews;
}

}  // namespace jobs
