#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "jobs/spread_labels.h"
#include "model/conversion_options.h"
#include "platform/temp_dir.h"

namespace gui {

// One source made ready for marking two-page artwork: its pages staged as a job will see
// them and the previews of the candidate pairs. Its folders go with it.
struct PreparedSpreads {
    std::string source;
    jobs::StagedPages staged;
    platform::TempDirGuard previews;
    std::vector<std::filesystem::path> candidates;  // in position order
};

// Stages `source` with the window's raw options and finds its candidate pairs. Slow (a
// whole book is copied or extracted and its pages decoded): run it on a worker. Throws
// with a finished sentence when the source cannot be staged, and platform::Cancelled
// once `stop` is requested.
PreparedSpreads prepareSpreads(const std::string& source, const model::ConversionOptions& raw,
                               std::stop_token stop);

// Writes the spreads file of `source` with the positions the marked preview names stand for.
void writeMarkedSpreads(const std::string& source, const std::vector<std::string>& markedPreviews);

}  // namespace gui
