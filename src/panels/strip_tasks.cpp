/*
 * Carries out the webtoon splitter's two worker tasks: merging a folder's images into one tall
 * strip, and cutting a strip into screen-sized pages. It also holds the staging helpers that
 * decide whether those tasks change a folder at once or write beside it. Each task runs its body
 * through guarded, which turns any escaping exception into a TaskError naming the task, the file
 * and the current value of a shared `step` string, so a task sets `step` before each phase. With
 * eager staging, sources are removed as soon as they are used; with deferred staging, new files
 * carry the marker, consumed paths are returned, and the folder is later finished by commitStaged
 * or rollbackStaged. Merging refuses a strip on its height, pixel count and estimated memory
 * before allocating it, while splitting classifies edge rows in slices, scans bands, packs pieces
 * into pages and writes them as numbered PNGs.
 */
#include "panels/strip_tasks.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>
#include <random>
#include <stdexcept>
#include <system_error>

#include "imaging/codec.h"
#include "imaging/ops.h"
#include "model/page_files.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/natural_sort.h"

namespace panels {

namespace {

// A failure whose text is already the finished sentence for the user.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Trims trailing spaces and newlines, then adds a full stop unless the text already ends in '.',
// '!' or '?'; "Cannot open a.png: bad header\n" becomes "Cannot open a.png: bad header.", and an
// empty text becomes ".".
std::string sentence(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    if (text.empty() || (text.back() != '.' && text.back() != '!' && text.back() != '?')) text += '.';
    return text;
}

// Runs one task body and turns whatever escapes it into the task's error.
template <class Body>
TaskOutcome guarded(const char* task, const fs::path& file, std::string& step, Body body) {
    TaskOutcome outcome;
    // `step` is captured by reference, so the error's detail names the last phase the body
    // reached, not the one it started with.
    auto fail = [&](const std::string& message) {
        outcome.error = model::TaskError{
            message, std::string("") + task + "\n  file: " + file.string() + "\n  step: " + step};
    };
    try {
        body(outcome);
    } catch (const Failure& e) {
        fail(e.what());
    } catch (const std::bad_alloc&) {
        fail("Not enough memory to " + step + " " + file.string() + ".");
    } catch (const std::exception& e) {
        fail(sentence("Cannot " + step + " " + file.string() + ": " + e.what()));
    } catch (...) {
        fail("Cannot " + step + " " + file.string() + ".");
    }
    // A failed task reports nothing consumed, so a deferred commit never deletes the sources of a
    // task that did not finish.
    if (outcome.error) outcome.consumed.clear();
    return outcome;
}

// Failures are reported under `shown`, the path the user knows, which can differ from the staged
// path actually read.
imaging::ImageInfo probeImage(const fs::path& path, const fs::path& shown) {
    try {
        return imaging::probeFile(path);
    } catch (const std::exception& e) {
        throw Failure(sentence("Cannot open " + shown.string() + " as an image: " + e.what()));
    }
}

imaging::Image decodeImage(const fs::path& path, const fs::path& shown, const char* purpose) {
    try {
        imaging::DecodeOptions options;
        options.purpose = purpose;
        return imaging::decodeFile(path, options).image;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const imaging::NotEnoughMemoryError& e) {
        throw Failure(shown.string() + " " + e.what() + ".");
    } catch (const std::exception& e) {
        throw Failure(sentence("Cannot open " + shown.string() + " as an image: " + e.what()));
    }
}

// Deferred staging only records the file for commitStaged; eager staging deletes it at once with
// the throwing fs::remove, so a failed delete fails the task.
void consume(const Staging& staging, const fs::path& file, TaskOutcome& outcome) {
    if (staging.deferred) {
        outcome.consumed.push_back(file);
    } else {
        fs::remove(file);
    }
}

// Pads to four digits: stem "ch01" and number 7 give "ch01-0007.png"; numbers above 9999 simply
// get more digits.
std::string pageName(const std::string& stem, int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", number);
    return stem + "-" + digits + ".png";
}

// A default-constructed token has no stop state, so tasks called without one always run to the
// end.
bool stopRequested(const std::stop_token& stop) {
    return stop.stop_possible() && stop.stop_requested();
}

}  // namespace

// ---- staging ----

fs::path Staging::target(const fs::path& final) const {
    if (!deferred) return final;
    fs::path p = final;
    // A final path "a/ch01.png" becomes "a/ch01.png" followed by the marker, so the staged file
    // sits beside its final name.
    p += marker;
    return p;
}

fs::path Staging::finalPathOf(const fs::path& staged) const {
    if (!deferred) return {};
    const std::string name = staged.filename().string();
    // Only a name that ends with the marker and has something before it maps back; a name holding
    // the marker elsewhere gives an empty path.
    if (name.size() <= marker.size() || name.compare(name.size() - marker.size(), marker.size(), marker) != 0)
        return {};
    return staged.parent_path() / name.substr(0, name.size() - marker.size());
}

bool Staging::isStagingFile(const std::string& name) const {
    // Matches the marker anywhere in the name, so commit and rollback also catch staged names that
    // do not end with it.
    return deferred && name.find(marker) != std::string::npos;
}

Staging deferredStaging() {
    std::random_device rd;
    // Two 32-bit draws from random_device seed the generator, giving a 64-bit value printed as 16
    // hex digits, so runs sharing a folder are unlikely to share a marker.
    std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    return Staging{true, std::string(".c2p-") + suffix + ".part"};
}

namespace {
// Lists every file first so that later renames and removals do not disturb the walk; a listing
// error quietly ends the walk with what was found so far.
std::vector<fs::path> filesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) || it->is_symlink(ec)) files.push_back(it->path());
    return files;
}
}  // namespace

void commitStaged(const fs::path& folder, const Staging& staging, const std::vector<fs::path>& consumed) {
    // Deletions first: a new file may take the name of a file it replaces (a merged
    // strip is named after its first image).
    for (const fs::path& p : consumed) fs::remove(p);
    removeClutter(folder);
    // Uses throwing rename, so a failed move stops the commit with the remaining staged files left
    // under their staged names.
    for (const fs::path& p : filesBelow(folder)) {
        if (!staging.isStagingFile(p.filename().string())) continue;
        const fs::path final = staging.finalPathOf(p);
        if (final.empty()) {
            std::error_code ec;
            fs::remove(p, ec);  // a partial write that was never renamed
            continue;
        }
        fs::rename(p, final);
    }
}

void rollbackStaged(const fs::path& folder, const Staging& staging) noexcept {
    // Eager staging wrote straight to final names, so there is nothing to undo.
    if (!staging.deferred) return;
    for (const fs::path& p : filesBelow(folder)) {
        if (!staging.isStagingFile(p.filename().string())) continue;
        std::error_code ec;
        fs::remove(p, ec);
    }
}

bool isClutterFile(const std::string& name) { return model::isClutterFile(name); }

void removeClutter(const fs::path& folder) noexcept { model::removeClutterFiles(folder); }

// ---- merging ----

TaskOutcome mergeDirectory(const MergeItem& work, std::stop_token stop) {
    std::string step = "list the images in";
    return guarded("mergeDirectory", work.folder, step, [&](TaskOutcome& outcome) {
        struct Source {
            fs::path path;
            int width = 0;
            int height = 0;
        };
        std::vector<fs::path> files;
        // Only the folder's own regular files are merged, not those in subfolders; an unreadable
        // folder fails as "Cannot list the images in ...".
        for (const auto& entry : fs::directory_iterator(work.folder)) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            if (isClutterFile(name)) {
                // A user's folder keeps its clutter until the run commits.
                if (!work.staging.deferred) {
                    std::error_code ec;
                    fs::remove(entry.path(), ec);
                }
                continue;
            }
            files.push_back(entry.path());
        }
        // An empty folder yields an outcome with neither an error nor consumed files, and no strip
        // is written.
        if (files.empty()) return;
        std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
            return platform::osSortLess(a.filename().string(), b.filename().string());
        });

        step = "read the size of";
        std::vector<Source> sources;
        for (const fs::path& f : files) {
            // Every file is probed before any is decoded or consumed, so a non-image fails the
            // task while all sources are still in place.
            const imaging::ImageInfo info = probeImage(f, f);
            sources.push_back({f, info.width, info.height});
        }

        // The most common width; among equally common widths the one seen first.
        std::vector<std::pair<int, int>> counts;  // width, count, in order of first sight
        for (const Source& s : sources) {
            auto it = std::find_if(counts.begin(), counts.end(), [&](auto& c) { return c.first == s.width; });
            if (it == counts.end())
                counts.emplace_back(s.width, 1);
            else
                ++it->second;
        }
        // std::max_element returns the first of equal maxima: widths 800, 720, 720, 800 count as
        // (800,2), (720,2), and 800 wins.
        const int targetWidth = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                    return a.second < b.second;
                                })->first;

        std::vector<int> heights;
        std::int64_t total = 0;
        for (const Source& s : sources) {
            // Other widths are scaled to keep their aspect: a 1000 x 3000 image at target 800 gets
            // 2400 rows, truncated and capped at INT_MAX; a result of 0 rows is skipped when
            // pasting but still consumed.
            const int h = s.width == targetWidth
                              ? s.height
                              : static_cast<int>(std::min(s.height * (static_cast<double>(targetWidth) / s.width),
                                                          static_cast<double>(INT_MAX)));
            heights.push_back(h);
            total += h;
        }
        // `total` is 64-bit, so many tall images cannot overflow the sum before this check.
        if (total > kMaxStripRows)
            throw Failure("Image too tall at " + std::to_string(total) + " pixels. " +
                          std::to_string(targetWidth) +
                          " pixels wide. Try using separate chapter folders or file fusion.");
        // The strip is refused on its claimed size before anything is allocated: past the
        // pixels an opened image may have, or past the memory the machine can give for
        // its work and the largest image going into it (decoded, and fitted to the strip's
        // width). Merging and cutting two 1600 x 8000 RGB images peaked at 3.3 times the
        // strip's 77 MB (ozm-c2p -m, peak resident memory less a tiny run's): the strip,
        // its PNG encoding, and the strip decoded again to be cut, so three strips.
        const std::uint64_t stripPixels = static_cast<std::uint64_t>(targetWidth) * static_cast<std::uint64_t>(total);
        if (stripPixels > kMaxSplitPixels)
            throw Failure("The merged strip of " + work.folder.string() + " would be " + std::to_string(targetWidth) +
                          " x " + std::to_string(total) + " pixels, more than " + std::to_string(kMaxSplitPixels) + ".");
        std::uint64_t largestSource = 0;
        for (size_t i = 0; i < sources.size(); ++i) {
            const Source& s = sources[i];
            // A source counts 4 bytes per pixel when decoded, plus 3 per pixel of its resized copy
            // when its width differs.
            std::uint64_t bytes = static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height) * 4;
            if (s.width != targetWidth) bytes += static_cast<std::uint64_t>(targetWidth) * std::max(heights[i], 0) * 3;
            largestSource = std::max(largestSource, bytes);
        }
        // Three RGB copies of the strip at 3 bytes per pixel: an 800 x 20000 strip needs
        // 16,000,000 x 9 = 144,000,000 bytes plus the largest source.
        const std::uint64_t needed = stripPixels * 3 * 3 + largestSource, available = platform::availableMemoryBytes();
        if (needed > available)
            throw Failure(work.folder.string() + " " + imaging::NotEnoughMemoryError(needed, available, "merge").what() +
                          ".");

        // One source at a time goes into the strip, so memory holds the strip and one image.
        step = "merge the images of";
        imaging::Image strip(targetWidth, static_cast<int>(total), imaging::Mode::RGB, 0);
        int y = 0;
        for (size_t i = 0; i < sources.size(); ++i) {
            // Stops are checked between sources; anything already pasted is lost with the strip.
            if (stopRequested(stop)) throw Failure("Stopped.");
            const Source& s = sources[i];
            if (heights[i] > 0) {
                imaging::Image img = decodeImage(s.path, s.path, "merge");
                if (img.width != targetWidth)
                    img = imaging::fit(img, targetWidth, heights[i], imaging::Filter::Bicubic);
                imaging::paste(strip, img, 0, y);
            }
            y += heights[i];
            // In eager staging each source is deleted as soon as it is pasted, before the strip is
            // written.
            consume(work.staging, s.path, outcome);
        }

        step = "write the merged strip of";
        // The strip takes the first source's stem with ".png", which can be a source's own name;
        // this is why commitStaged deletes before renaming.
        const fs::path final = work.folder / (sources.front().path.stem().string() + ".png");
        platform::writeFileAtomically(work.staging.target(final),
                                      imaging::encodePng(strip, {.optimize = false}));
    });
}

// ---- splitting ----

std::vector<RowKind> edgeRowKinds(const imaging::Image& strip, int margin, int sliceRows) {
    const int w = strip.width, h = strip.height;
    std::vector<RowKind> kinds(static_cast<size_t>(std::max(h, 0)));
    sliceRows = std::max(sliceRows, 1);
    // For h = 5000 and 2048-row slices the slices are 0-2048, 2048-4096 and 4096-5000; the middle
    // one is cropped at rows 2047-4097 and classifies crop rows 1 to 2049.
    for (int a = 0; a < h; a += sliceRows) {
        const int b = std::min(h, a + sliceRows);
        // One row of overlap on each side, so that only the strip's own first and last
        // rows are outermost rows of a slice and stay unfiltered.
        const int top = std::max(0, a - 1), bottom = std::min(h, b + 1);
        const imaging::Image edges =
            imaging::edgeFilter(imaging::toGrey(imaging::crop(strip, {0, top, w, bottom})));
        std::vector<RowKind> part(static_cast<size_t>(b - a));
        classifyRows(edges, margin, a - top, b - top, part.data());
        std::copy(part.begin(), part.end(), kinds.begin() + a);
    }
    return kinds;
}

void drawPieces(imaging::Image& rgb, const std::vector<Panel>& pieces) {
    enum : std::uint8_t { None, Fill, Outline };
    const int w = rgb.width, h = rgb.height;
    if (w <= 0 || h <= 0) return;
    // Each piece is a full-width rectangle drawn over the earlier ones: filled rows
    // with outlined sides, and outlined first and last rows.
    std::vector<std::uint8_t> kind(static_cast<size_t>(h), None);
    for (const Panel& p : pieces) {
        // Piece ends are exclusive and clamped to the image, so a piece lying wholly outside it is
        // skipped.
        const int first = std::clamp(p.first, 0, h), last = std::clamp(p.end, 0, h) - 1;
        if (last < first) continue;
        std::fill(kind.begin() + first, kind.begin() + last + 1, Fill);
        kind[static_cast<size_t>(first)] = kind[static_cast<size_t>(last)] = Outline;
    }
    const std::uint8_t green[3] = {0, 255, 0}, blue[3] = {0, 0, 255};
    for (int y = 0; y < h; ++y) {
        const std::uint8_t k = kind[static_cast<size_t>(y)];
        if (k == None) continue;
        std::uint8_t* row = rgb.row(y);
        for (int x = 0; x < w; ++x) {
            // Rows are read as 3 bytes per pixel, so `rgb` must already be RGB.
            std::uint8_t* px = row + 3 * x;
            if (k == Outline || x == 0 || x == w - 1) {
                std::copy_n(blue, 3, px);
            } else {
                for (int c = 0; c < 3; ++c)
                    px[c] = static_cast<std::uint8_t>((px[c] * 127 + green[c] * 128 + 127) / 255);
            }
        }
    }
}

TaskOutcome splitImage(const SplitItem& work, std::stop_token stop) {
    const fs::path shown = work.folder / work.name;
    std::string step = "open";
    return guarded("splitImage", shown, step, [&](TaskOutcome& outcome) {
        const imaging::ImageInfo info = probeImage(work.source, shown);
        const std::uint64_t pixels =
            static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height);
        // The size is checked from the probe, before the strip is decoded.
        if (pixels > kMaxSplitPixels)
            throw Failure("Image " + shown.string() + " is too large to split: " +
                          std::to_string(info.width) + " x " + std::to_string(info.height) +
                          " pixels is more than " + std::to_string(kMaxSplitPixels) + ".");
        // Kept in its own mode: pages are converted to RGB piece by piece, which gives
        // the same pixels as converting the whole strip first, at a third of the memory.
        const imaging::Image strip = decodeImage(work.source, shown, "split");
        const int w = strip.width, h = strip.height;
        const SplitterOptions& o = work.options;

        // A strip that fits is returned without being consumed, so it stays in the folder as a
        // page itself.
        if (h <= o.height) return;  // fits the screen already: left as it is
        // Narrower strips have no band height to scan with; they are left unsplit.
        const std::optional<BandGeometry> geometry = bandGeometry(w);
        if (!geometry) return;
        // This check comes after the height test, so a strip that already fits passes even with no
        // width set.
        if (o.width == 0) throw Failure("Cannot split " + shown.string() + ": the target width is not set.");
        const int P = pageHeight(o.height, o.width, w);
        if (P < 1)
            throw Failure("Cannot split " + shown.string() + ": a page for a screen of " +
                          std::to_string(o.width) + " x " + std::to_string(o.height) +
                          " pixels would be less than one pixel tall.");

        step = "find the panels of";
        // Edge rows feed the band scan; its panels are then cut into pieces no taller than a page
        // before packing.
        const std::vector<Panel> pieces =
            splitTallPanels(scanPanels(edgeRowKinds(strip, geometry->margin), *geometry), P);
        const std::string stem = fs::path(work.name).stem().string();

        if (o.debug) {
            step = "write the debug image of";
            imaging::Image marked = imaging::toRgb(strip);
            drawPieces(marked, pieces);
            const fs::path debugPath = work.folder / (stem + "-debug.png");
            // The debug image is staged like the pages and written beside them as
            // "<stem>-debug.png".
            platform::writeFileAtomically(work.staging.target(debugPath),
                                          imaging::encodePng(marked, {.optimize = false}));
        }

        step = "write the pages of";
        int number = 1;
        for (const Page& page : packPages(pieces, P)) {
            if (stopRequested(stop)) throw Failure("Stopped.");
            const int rows = pageRows(page);
            // A page at or below kMaxSkippedPageHeight rows is dropped without taking a number, so
            // the written pages stay numbered without gaps.
            if (rows <= kMaxSkippedPageHeight) continue;
            imaging::Image out(w, rows, imaging::Mode::RGB, 0);
            int y = 0;
            for (const Panel& piece : page) {
                imaging::paste(out, imaging::crop(strip, {0, piece.first, w, piece.end}), 0, y);
                // Each piece is placed directly below the one before, so a page's rows add up to
                // pageRows(page).
                y += piece.height;
            }
            const fs::path pagePath = work.folder / pageName(stem, number++);
            platform::writeFileAtomically(work.staging.target(pagePath),
                                          imaging::encodePng(out, {.optimize = false}));
        }
        // The strip is consumed only after every page is written, so a stop or a failure part-way
        // leaves it in place.
        consume(work.staging, work.source, outcome);
    });
}

}  // namespace panels
