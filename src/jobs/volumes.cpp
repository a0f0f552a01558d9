#include "jobs/volumes.h"

#include <algorithm>
#include <climits>
#include <set>
#include <string>

#include "jobs/shared.h"
#include "model/errors.h"
#include "model/page_files.h"
#include "platform/file_system.h"
#include "platform/temp_dir.h"
#include "platform/text.h"

namespace jobs {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMiB = 1048576;

std::string replaceFirst(std::string s, const std::string& from, const std::string& to) {
    auto pos = s.find(from);
    if (pos != std::string::npos) s.replace(pos, from.size(), to);
    return s;
}

}  // namespace

std::uintmax_t volumeSizeLimit(const model::ConversionOptions& opt) {
    if (opt.targetsize) return static_cast<std::uintmax_t>(*opt.targetsize) * kMiB;
    return opt.webtoon ? 100 * kMiB : 400 * kMiB;
}

std::pair<fs::path, fs::path> createNewTome(const fs::path& parent) {
    fs::path root = platform::makeTempDir("OZM-", parent);
    fs::path pages = root / "OEBPS" / "Images";
    fs::create_directories(pages);
    return {pages, root};
}

std::vector<fs::path> chunk_process(const model::ConversionOptions& opt, const fs::path& pagesFolder,
                                    int mode, const fs::path& parent) {
    const std::uintmax_t limit = volumeSizeLimit(opt);
    // New volumes hold only copies of the job's pages; should a move fail, they go with
    // the failed job instead of lingering beside the work folder.
    std::vector<platform::TempDirGuard> guards;
    auto newTome = [&] {
        auto tome = createNewTome(parent);
        guards.emplace_back(tome.second);
        return tome;
    };
    auto release = [&] {
        std::vector<fs::path> created;
        for (auto& g : guards) created.push_back(g.release());
        return created;
    };

    if (opt.batchsplit == 2 && mode == 2) mode = 3;
    if (opt.batchsplit == 1 && mode == 2) {
        const auto top = walkLevel(pagesFolder, 0);
        for (const auto& dir : top.front().dirs) {
            if (dir.rfind('.', 0) == 0) continue;
            if (getDirectorySize(pagesFolder / dir) > limit) {
                flattenTree(pagesFolder);
                mode = 1;
                break;
            }
        }
    }

    const auto top = walkLevel(pagesFolder, 0).front();
    if (mode >= 3) {
        // One volume per top-level folder; loose files stay with the first.
        for (size_t i = 1; i < top.dirs.size(); ++i) {
            const fs::path pages = newTome().first;
            fs::rename(pagesFolder / top.dirs[i], pages / top.dirs[i]);
        }
        return release();
    }

    const std::vector<std::string>& items = mode == 1 ? top.files : top.dirs;
    const std::set<std::string> names(items.begin(), items.end());
    fs::path current = pagesFolder;
    std::uintmax_t running = 0;
    int itemsInCurrent = 0;
    for (const auto& item : items) {
        std::vector<std::string> unit{item};
        std::uintmax_t size = 0;
        if (mode == 1) {
            if (platform::contains(item, "below")) {
                // Moved together with its upper half; a lone lower half counts nothing.
                if (names.count(replaceFirst(item, "below", "above"))) continue;
            } else {
                size = fs::file_size(pagesFolder / item);
                if (platform::contains(item, "above")) {
                    const std::string lower = replaceFirst(item, "above", "below");
                    if (names.count(lower)) {
                        size += fs::file_size(pagesFolder / lower);
                        unit.push_back(lower);
                    }
                }
            }
        } else {
            size = getDirectorySize(pagesFolder / item);
        }

        // An item larger than the limit gets a volume to itself, but never leaves the
        // current volume empty: a new volume starts only after the current one holds
        // something, so an oversized first item stays in the job's own volume.
        // Panel pages stay in the volume of the page they were cut from.
        if (itemsInCurrent > 0 && running + size > limit && !(mode == 1 && model::isPanelPage(item))) {
            current = newTome().first;
            running = size;
            itemsInCurrent = 0;
        } else {
            running += size;
        }
        ++itemsInCurrent;
        if (current != pagesFolder)
            for (const auto& name : unit) fs::rename(pagesFolder / name, current / name);
    }
    return release();
}

std::vector<fs::path> chunk_directory(const model::ConversionOptions& opt, const fs::path& workFolder) {
    const fs::path root(platform::stripTrailingSeparators(workFolder.string()));
    const fs::path pages = root / "OEBPS" / "Images";
    int depth = 0;
    bool seen = false;
    for (const auto& entry : walkLevel(pages, INT_MAX)) {
        bool flatten = false;
        for (const auto& file : entry.files) {
            const fs::path full = entry.folder / file;
#ifdef _WIN32
            // Long paths break the tools that pack the volumes later.
            if (full.native().size() > 220) {
                flatten = true;
                break;
            }
#endif
            const fs::path rel = full.lexically_relative(pages);
            const int fileDepth = static_cast<int>(std::distance(rel.begin(), rel.end()));
            if (seen && fileDepth != depth) {
                flatten = true;
                break;
            }
            depth = fileDepth;
            seen = true;
        }
        if (flatten) {
            flattenTree(pages);
            depth = 1;
            seen = true;
            break;
        }
    }
    if (!seen) throw model::UserWarning("Unsupported directory structure.");

    std::vector<fs::path> volumes{workFolder};
    for (auto& v : chunk_process(opt, pages, depth, root.parent_path())) volumes.push_back(std::move(v));
    return volumes;
}

}  // namespace jobs
