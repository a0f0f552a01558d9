#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "imaging/file_processing.h"
#include "model/conversion_options.h"
#include "model/job_record.h"
#include "model/progress_sink.h"

namespace platform {
class TaskPool;
}
namespace preflight {
class ImageTreeScan;
}

namespace jobs {

// Processes every page file below `path` (the pages folder) in parallel, replacing
// each by its output pages and filling opt.imgMetadata. Raises on failure after
// deleting the work folder (two levels above `path`).
// With a record, each page's decisions go into record->processed. With a scan, the
// pages it left waiting are verified and blank-tested on their decodes here.
// `pageSources` (page files relative to `path`, mapped to their names in the source) and
// `book` (the source's file name) name a page in a warning about it.
void imgDirectoryProcessing(model::ConversionOptions& opt, const std::filesystem::path& path,
                            const std::string& job_progress, model::ProgressSink* sink,
                            model::JobRecord* record = nullptr, preflight::ImageTreeScan* scan = nullptr,
                            const std::map<std::string, std::string>* pageSources = nullptr,
                            const std::string& book = {});

// What the result callback updates; owned by one imgDirectoryProcessing call and
// touched only on its driving thread.
struct ProcessingState {
    model::ConversionOptions& opt;
    model::ProgressSink* sink;
    platform::TaskPool* pool;
    std::vector<model::TaskError> errors;
    model::JobRecord* record = nullptr;
    std::filesystem::path pagesFolder;  // what record keys are relative to
    preflight::ImageTreeScan* scan = nullptr;
    std::map<std::string, std::size_t> scanTickets;  // by FileResult::source
    std::string jobProgress;
    const std::map<std::string, std::string>* pageSources = nullptr;
    std::string book;
};

// "Page <name in the source> of <book> ends early; the rest of the page is grey."
std::string truncatedPageWarning(const ProcessingState& state, const std::string& processedFile);

// The result callback, once per finished task, on the driving thread.
void imgFileProcessingTick(ProcessingState& state, imaging::FileResult output);

}  // namespace jobs
