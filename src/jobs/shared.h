#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "model/conversion_options.h"
#include "model/errors.h"
#include "model/page_files.h"
#include "model/progress_sink.h"

namespace jobs {

// The page extensions; any other file in a pages folder is not a page.
inline const std::vector<std::string>& IMAGE_TYPES = model::pageExtensions();
inline bool isImageExtension(const std::string& extension) { return model::isPageExtension(extension); }

// (name without its last extension, that extension in lower case with its dot).
std::pair<std::string, std::string> getImageFileName(const std::string& name);

// The size an image of `image` (width, height) takes when fitted inside `size` with
// its aspect ratio kept; the free side is rounded to nearest with halves to even.
std::pair<int, int> get_contain_resolution(std::pair<int, int> image, std::pair<int, int> size);

// Sorts names by the lower-cased name split into text and number runs.
void walkSort(std::vector<std::string>& dirs, std::vector<std::string>& files);

struct WalkEntry {
    std::filesystem::path folder;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
};
// Top-down walk with sorted subfolders and files, down to `level` folders below `folder`
// (0: the folder itself only).
std::vector<WalkEntry> walkLevel(const std::filesystem::path& folder, int level);

// The natural order of a file manager (see platform::osSortKey).
std::string OS_SORT_KEY(const std::string& name);

// An error's call trace for display, with build-machine path prefixes removed.
std::string sanitizeTrace(const std::string& traceback);

// All text content of an HTML fragment, tags removed and character references converted.
std::string HTMLStripper(const std::string& html);

}  // namespace jobs

namespace jobs {

// True once the job was asked to stop: through its stop token, or through the sink's
// flag of a window that follows the job.
inline bool stopRequested(const model::ConversionOptions& opt, const model::ProgressSink* sink = nullptr) {
    return opt.stop.stop_requested() || (sink && !sink->conversionAlive());
}
inline void throwIfStopped(const model::ConversionOptions& opt, const model::ProgressSink* sink = nullptr) {
    if (stopRequested(opt, sink)) throw model::Interrupted();
}

// Deletes every file below `folder` whose name begins with "._" or is ".DS_Store".
inline void dot_clean(const std::filesystem::path& folder) { model::removeClutterFiles(folder); }
// Owner read/write/execute for folders, read/write for files; then dot_clean.
void sanitizePermissions(const std::filesystem::path& folder);
// Total size in bytes of every file below `folder`.
std::uintmax_t getDirectorySize(const std::filesystem::path& folder);
// Moves every file of every subfolder into `folder` itself and deletes the subfolders.
void flattenTree(const std::filesystem::path& folder);

}  // namespace jobs
