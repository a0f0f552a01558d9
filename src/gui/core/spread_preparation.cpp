#include "gui/core/spread_preparation.h"

#include "jobs/options.h"
#include "jobs/spreads_file.h"
#include "platform/cancel.h"

namespace gui {

namespace fs = std::filesystem;

PreparedSpreads prepareSpreads(const std::string& source, const model::ConversionOptions& raw,
                               std::stop_token stop) {
    PreparedSpreads prepared;
    prepared.source = source;
    // Completed as a job completes them: chapter folder names, and so the page order,
    // depend on the resolved format.
    model::ConversionOptions options = jobs::checkOptions(raw);
    options.stop = stop;
    // PDF pages are rendered at this size while staging; the pages only need to be large
    // enough to see their edges.
    options.profileData.resolution = {600, 800};
    prepared.staged = jobs::stageForSpreads(source, options);
    platform::throwIfStopped(stop);
    const fs::path previewParent =
        options.tempdir ? fs::absolute(fs::path(source)).parent_path() : fs::path();
    prepared.previews = platform::TempDirGuard(std::string("OZM-"), previewParent);
    prepared.candidates = jobs::findSpreadCandidates(prepared.staged.pages,
                                                     jobs::firstPairPosition(source, options.spreadshift),
                                                     prepared.previews.path(), stop);
    return prepared;
}

void writeMarkedSpreads(const std::string& source, const std::vector<std::string>& markedPreviews) {
    std::vector<long long> positions;
    for (const std::string& name : markedPreviews)
        if (auto p = jobs::previewPosition(name)) positions.push_back(*p);
    jobs::writeSpreadsFile(source, positions);
}

}  // namespace gui
