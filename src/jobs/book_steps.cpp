#include <algorithm>
#include <map>
#include <set>

#include "imaging/codec.h"
#include "imaging/ops.h"
#include "jobs/driver.h"
#include "jobs/shared.h"
#include "jobs/spread_labels.h"
#include "platform/file_system.h"
#include "platform/natural_sort.h"

namespace fs = std::filesystem;

namespace jobs {

void joinSpreads(const fs::path& pagesFolder, const std::vector<long long>& spreads) {
    // The same order the labelling tool counted its positions in.
    std::vector<std::string> files;
    for (const auto& page : pagesInOrder(pagesFolder)) files.push_back(page.filename().string());

    // Positions refer to the list before any join. A position without a following page,
    // one outside the list, or one whose page was already used by the previous join
    // (overlapping labels) is skipped.
    std::set<long long> used;
    std::vector<long long> positions = spreads;
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    for (long long i : positions) {
        if (i < 0 || i + 1 >= static_cast<long long>(files.size())) continue;
        if (used.count(i) || used.count(i + 1)) continue;
        const fs::path right = pagesFolder / files[static_cast<size_t>(i)];
        const fs::path left = pagesFolder / files[static_cast<size_t>(i + 1)];
        imaging::Image r = imaging::toRgb(imaging::decodeFile(right).image);
        imaging::Image l = imaging::toRgb(imaging::decodeFile(left).image);
        imaging::Image merged(l.width + r.width, r.height, imaging::Mode::RGB, 0);
        imaging::paste(merged, l, 0, 0);
        imaging::paste(merged, r, l.width, 0);
        fs::path out = pagesFolder / (getImageFileName(files[static_cast<size_t>(i)]).first + "-merged.png");
        platform::writeFileAtomically(out, imaging::encodePng(merged));
        fs::remove(right);
        fs::remove(left);
        used.insert(i);
        used.insert(i + 1);
    }
}

std::optional<std::pair<int, int>> kfxResolution(const fs::path& pagesFolder, std::pair<int, int> screen) {
    std::vector<std::pair<int, int>> order;  // sizes in the order first seen
    std::map<std::pair<int, int>, int> counts;
    int total = 0;
    for (const auto& entry : walkLevel(pagesFolder, 1 << 20)) {
        for (const auto& f : entry.files) {
            imaging::ImageInfo info;
            try {
                info = imaging::probeFile(entry.folder / f);
            } catch (const std::exception&) {
                continue;
            }
            auto size = get_contain_resolution({info.width, info.height}, screen);
            if (counts[size]++ == 0) order.push_back(size);
            ++total;
        }
    }
    if (total == 0) return std::nullopt;
    std::pair<int, int> common = order.front();
    for (auto& s : order)
        if (counts[s] > counts[common]) common = s;
    if (static_cast<double>(counts[common]) / total > 0.6) return common;

    std::optional<std::pair<int, int>> largest;
    for (auto& s : order) {
        double ratio = static_cast<double>(s.second) / s.first;
        if (ratio > 1.3 && ratio < 1.7 && (!largest || s > *largest)) largest = s;
    }
    // No portrait size at all: the most common size is the best remaining guess.
    return largest ? largest : std::optional<std::pair<int, int>>(common);
}

}  // namespace jobs
