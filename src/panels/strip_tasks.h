#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "model/errors.h"
#include "panels/panel_layout.h"

namespace panels {

namespace fs = std::filesystem;

// What `ozm-c2p` and the job driver ask for.
struct SplitterOptions {
    std::vector<std::string> input;
    int height = 0;
    int width = 0;
    bool inPlace = false;  // a user's folder gets the pages itself rather than a new folder beside it
    bool merge = false;
    bool debug = false;
    bool noProgress = false;  // no live progress line on a terminal
};

// A merged strip may not be taller than this.
inline constexpr int kMaxStripRows = 524288;
// Images with more pixels than this are not split.
inline constexpr std::uint64_t kMaxSplitPixels = 1000000000;

// How a task changes the folder it works in. By default the folder is changed as the
// work goes (sources deleted once pasted, strips once cut), which keeps its disk use
// low; `main` works this way only on folders it owns (a job's work folder, or its copy
// of a user's folder) and deletes them if anything fails. A deferred staging keeps a
// folder whole instead: new files are written under names carrying `marker` and
// nothing is deleted until commitStaged (or undone by rollbackStaged).
struct Staging {
    bool deferred = false;
    std::string marker;  // only when deferred

    // Where a file whose final path is `final` is written.
    fs::path target(const fs::path& final) const;
    // For a staged file, its final path; otherwise empty.
    fs::path finalPathOf(const fs::path& staged) const;
    bool isStagingFile(const std::string& name) const;
};

// Makes a staging with a fresh random marker.
Staging deferredStaging();

// Applies a successful deferred run: deletes `consumed` and the clutter files below
// `folder`, then moves every staged file to its final name.
void commitStaged(const fs::path& folder, const Staging& staging, const std::vector<fs::path>& consumed);
// Undoes a deferred run: deletes every file below `folder` that the run wrote.
void rollbackStaged(const fs::path& folder, const Staging& staging) noexcept;

// "._*" and ".DS_Store" files that desktop systems leave behind.
bool isClutterFile(const std::string& name);
// Deletes the clutter files below `folder`.
void removeClutter(const fs::path& folder) noexcept;

// The outcome of one task: an error, or the files it consumed (deferred runs only;
// eager runs delete them at once).
struct TaskOutcome {
    std::optional<model::TaskError> error;
    std::vector<fs::path> consumed;
};

struct MergeItem {
    fs::path folder;
    Staging staging;
};

struct SplitItem {
    fs::path folder;
    std::string name;  // the strip's final file name; pages are named after it
    fs::path source;   // where the strip is read from (a staged name for a merged strip)
    SplitterOptions options;
    Staging staging;
};

// Worker tasks: never throw; a failure comes back as the outcome's error.
TaskOutcome mergeDirectory(const MergeItem& work, std::stop_token stop = {});
TaskOutcome splitImage(const SplitItem& work, std::stop_token stop = {});

// The edge mask of `strip` summarised per row, as the band scan reads it. Works on
// slices of `sliceRows` rows so that only the strip itself is held in full.
std::vector<RowKind> edgeRowKinds(const imaging::Image& strip, int margin, int sliceRows = 2048);

// Marks `pieces` on an RGB copy of the strip: green at half opacity, blue outlines.
void drawPieces(imaging::Image& rgb, const std::vector<Panel>& pieces);

}  // namespace panels
