#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "jobs/work_folder.h"
#include "model/conversion_options.h"
#include "model/progress_sink.h"
#include "platform/temp_dir.h"

namespace jobs {

// Everything a job does to its staged pages before labelled spreads are joined: reads
// the metadata, removes what is not a page, checks the pages and renames pages and
// chapter folders into reading order. The job driver and the spread-labelling tool both
// call it, so the positions a user marks are the positions the job joins.
SanitizeResult organisePages(model::ConversionOptions& opt, const std::filesystem::path& pagesFolder,
                             const std::string& source, model::ProgressSink* sink);

// The files of a flat pages folder in natural (file-manager) order: the list that
// spread positions count in.
std::vector<std::filesystem::path> pagesInOrder(const std::filesystem::path& pagesFolder);

// A source staged as a job sees it right before it joins labelled spreads: the work
// folder (removed with this record) and its flattened pages in position order.
struct StagedPages {
    platform::TempDirGuard workFolder;
    std::vector<std::filesystem::path> pages;
};
StagedPages stageForSpreads(const std::string& source, model::ConversionOptions opt);

// The position of the first pair: 1 for PDF and EPUB sources (their cover stands
// alone), else 0; spread shift swaps the two.
int firstPairPosition(const std::string& source, bool spreadshift);

// The name of the preview of the pair starting at `position`: "label-0012.png".
std::string previewName(long long position);
// The position a preview name stands for, or nothing for other names.
std::optional<long long> previewPosition(const std::string& name);

// Writes the preview of pages `right` (position i) and `left` (i + 1) into `folder` when
// both facing edges carry artwork (black and white pixels in the strip just inside the
// edge), and returns its path; nothing when the pair is no candidate.
std::optional<std::filesystem::path> writeSpreadPreview(const std::filesystem::path& right,
                                                        const std::filesystem::path& left, long long position,
                                                        const std::filesystem::path& folder);

// The previews of every candidate pair from `start` on in steps of two, in position order.
// A stop requested on `stop` ends the search with platform::Cancelled.
std::vector<std::filesystem::path> findSpreadCandidates(const std::vector<std::filesystem::path>& pages,
                                                        int start, const std::filesystem::path& folder,
                                                        std::stop_token stop = {});

}  // namespace jobs
