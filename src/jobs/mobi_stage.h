#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/cover.h"
#include "model/conversion_options.h"
#include "model/progress_sink.h"
#include "writers/kindle.h"

namespace jobs {

// The command-line MOBI stage of a job: converts every EPUB of `epubs` with KindleGen,
// fixes the MOBI metadata and uploads covers to a mounted Kindle. A failure of
// KindleGen or of the fix is printed and fails the job (a model::UserWarning), so that
// nothing after it, the deletion of the source above all, runs.
// Runs only for format "MOBI" without `lightnovel`. `partitions` feeds the Kindle probe
// (tests pass a fixed list).
// `progress` is a console's progress line that follows the KindleGen runs, or null.
void commandLineMobiStage(model::ConversionOptions& opt, const std::vector<std::filesystem::path>& epubs,
                          std::shared_ptr<const imaging::Cover> cover, const std::string& job_progress,
                          model::ProgressSink* progress = nullptr,
                          writers::kindle::PartitionLister partitions = platform::mountedPartitions);

// Places the library thumbnail of every written volume (opt.covers) on a mounted
// Kindle that keeps thumbnails, under the volume's identifier.
void uploadCoversToKindle(const model::ConversionOptions& opt, std::shared_ptr<const imaging::Cover> cover,
                          const std::string& job_progress,
                          writers::kindle::PartitionLister partitions = platform::mountedPartitions);

}  // namespace jobs
