#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "model/conversion_options.h"
#include "model/errors.h"
#include "model/job_record.h"

namespace imaging {

// What one page task receives: the source file, its folder, and the job's options
// (shared read-only by every task of the job).
struct WorkItem {
    std::string file;
    std::string folder;
    std::shared_ptr<const model::ConversionOptions> options;
    // Run the safety scan's blank-page test on the page's full decode (the scan left its
    // own decode of this page to the pipeline).
    bool blankTest = false;
};

// One saved page: (output file name, flags).
using SavedPage = std::pair<std::string, std::vector<std::string>>;

// A task's result: its saved pages in payload order, or the error that stopped it.
struct FileResult {
    std::string source;  // the file the task processed (folder / name)
    std::vector<SavedPage> pages;
    std::vector<model::PageDecisions> decisions;  // one per saved page
    std::optional<model::TaskError> error;
    // With WorkItem::blankTest: the test's verdict once the page decoded (empty when not
    // blank), or the decoder's failure text when it could not be opened.
    std::optional<std::string> blankReason;
    std::optional<std::string> openFailure;
    // The source file's data ended early: the page shows filler past that point.
    bool truncated = false;
};

// Parses one source file and runs every payload entry through the page steps in
// their fixed order, then saves it. Never throws; a stop request ends it at the next
// step boundary with an empty result.
FileResult imgFileProcessing(const WorkItem& work, std::stop_token stop = {});

}  // namespace imaging
