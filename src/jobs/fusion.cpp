#include <algorithm>

#include "jobs/driver.h"
#include "jobs/shared.h"
#include "jobs/work_folder.h"
#include "model/console.h"
#include "model/errors.h"
#include "platform/file_system.h"
#include "platform/misc.h"
#include "platform/natural_sort.h"
#include "platform/temp_dir.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

std::string sourceName(const fs::path& source) {
    fs::path p(platform::stripTrailingSeparators(source.string()));
    std::error_code ec;
    return fs::is_directory(p, ec) ? p.filename().string() : p.stem().string();
}

}  // namespace

fs::path makeFusion(const model::ConversionOptions& opt, const std::vector<fs::path>& sources) {
    if (sources.size() < 2) throw model::UserWarning("Fusion requires at least 2 sources. Did you forget to uncheck fusion?");
    platform::Timer timer;
    fs::path parent;
    if (opt.tempdir) {
        parent = fs::absolute(fs::path(platform::stripTrailingSeparators(sources.front().string()))).parent_path();
    } else {
        checkPre("LLL-");
        parent = platform::makeTempDir("LLL-");
    }

    // Beside the first source a folder of the fused name may already exist: it belongs to
    // the user and is neither merged into nor deleted, so the fused folder takes a free name.
    std::string baseName = sourceName(sources.front()) + " [fused]";
    fs::path fused = parent / baseName;
    for (int n = 2; fs::exists(fused); ++n) fused = parent / (baseName + " (" + std::to_string(n) + ")");
    fs::create_directories(fused);

    model::print("Running Fusion");
    std::vector<std::string> names;
    for (auto& s : sources) names.push_back(sourceName(s));
    std::vector<std::string> sorted = names;
    platform::osSort(sorted);
    // Two sources of one name (a/Ch and b/Ch) would share a folder; numbered, they stay
    // two chapters in the order given.
    const bool sameNames = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    const bool keepGivenOrder = sorted != names || sameNames;

    try {
        for (size_t i = 0; i < sources.size(); ++i) {
            const fs::path& source = sources[i];
            model::print("Processing " + source.string() + "...");
            model::print("Checking images...");
            std::string prefix;
            if (keepGivenOrder) {
                std::string n = std::to_string(i + 1);
                prefix = "fusion_" + std::string(4 - std::min<size_t>(4, n.size()), '0') + n + "_";
            }
            fs::path sub = fused / (prefix + names[i]);
            fs::path staged = getWorkFolder(source, opt, sub);
            if (staged != sub) {
                fs::rename(pagesFolderOf(staged), sub);
                platform::removeTreeQuietly(staged);
            }
            sanitizeTree(sub, opt, "fusion");
            flattenTree(sub);
        }
    } catch (...) {
        platform::removeTreeQuietly(opt.tempdir ? fused : parent);
        throw;
    }
    model::print("makefusion: " + platform::formatSeconds(timer.seconds()) + " seconds");
    model::print("Combined File: " + fused.string());
    return fused;
}

}  // namespace jobs
