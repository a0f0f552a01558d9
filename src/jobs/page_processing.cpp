/*
 * Runs the per-page image processing of a job on a thread pool and folds each finished task's
 * result back into job state on the driving thread. imgDirectoryProcessing lists the page files,
 * checks preconditions, submits one task per file and waits. Each FileResult reaches
 * imgFileProcessingTick through a ProcessingState that lives only for that call. The tick reports
 * cut-off pages, settles blank-page scan tickets, collects errors and cancels the pool on the
 * first one, and copies panel boxes, decisions and per-page metadata into the options and the
 * record. After the wait, a stop request and then any collected error become exceptions, each
 * after the work folder is deleted.
 */
#include "jobs/page_processing.h"

#include <algorithm>
#include <memory>

#include "imaging/mozjpeg.h"
#include "jobs/shared.h"
#include "model/console.h"
#include "model/errors.h"
#include "platform/misc.h"
#include "platform/task_pool.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "preflight/scans.h"

namespace jobs {

namespace fs = std::filesystem;

std::string truncatedPageWarning(const ProcessingState& st, const std::string& processedFile) {
    // The processed file becomes a path relative to the pages folder, then its name in the source
    // when pageSources knows it; otherwise the relative path is shown.
    std::string page = fs::path(processedFile).lexically_relative(st.pagesFolder).generic_string();
    if (st.pageSources)
        if (auto known = st.pageSources->find(page); known != st.pageSources->end()) page = known->second;
    page = platform::toValidUtf8(page);
    // The " of <book>" part appears only when a book name was given.
    return "Page " + page + (st.book.empty() ? "" : " of " + platform::toValidUtf8(st.book)) +
           " ends early; the rest of the page is grey.";
}

void imgFileProcessingTick(ProcessingState& st, imaging::FileResult output) {
    // The tolerance for a cut-off file keeps the page, but its reader must know that the
    // picture stops part way.
    if (output.truncated && !output.error) {
        const std::string warning = truncatedPageWarning(st, output.source);
        model::print(st.jobProgress + "Warning: " + warning);
        // The warning always goes to the console; it goes HTML-escaped to the window only when the
        // sink reports there, and to the record as a TRUNCATED_PAGE issue located by the page's
        // source name, which pagesJson matches against each page's source.
        if (model::reportsToWindow(st.sink))
            st.sink->addMessage(platform::htmlEscape(warning), "warning", false);
        if (st.record) {
            std::string location =
                fs::path(output.source).lexically_relative(st.pagesFolder).generic_string();
            if (st.pageSources)
                if (auto known = st.pageSources->find(location); known != st.pageSources->end())
                    location = known->second;
            st.record->issues.push_back(
                {"warning", "TRUNCATED_PAGE", warning, platform::toValidUtf8(location)});
        }
    }
    if (st.scan) {
        // Only files that claimed a ticket at submit time are in scanTickets; a blank reason wins
        // over an open failure, and a result with neither leaves its ticket untouched.
        if (auto ticket = st.scanTickets.find(output.source); ticket != st.scanTickets.end()) {
            if (output.blankReason) st.scan->decoded(ticket->second, *output.blankReason);
            else if (output.openFailure) st.scan->undecodable(ticket->second, *output.openFailure);
        }
    }
    // The first error cancels the pool so queued tasks stop; this result's pages are then not
    // recorded.
    if (output.error) {
        st.errors.push_back(std::move(*output.error));
        if (st.pool) st.pool->cancel();
        return;
    }
    // Only pages with at least one detected panel replace imgPanels for that output name; the loop
    // stops at the shorter of pages and decisions.
    for (std::size_t i = 0; i < output.pages.size() && i < output.decisions.size(); ++i) {
        if (output.decisions[i].panels.empty()) continue;
        auto& boxes = st.opt.imgPanels[output.pages[i].first];
        boxes.clear();
        for (const auto& panel : output.decisions[i].panels) boxes.push_back(panel.box);
    }
    if (st.record) {
        // Record keys are relative to the pages folder; an output page beyond the decisions list
        // gets empty decisions.
        auto& outputs = st.record->processed[fs::path(output.source).lexically_relative(st.pagesFolder).generic_string()];
        for (std::size_t i = 0; i < output.pages.size(); ++i)
            outputs.push_back({output.pages[i].first, i < output.decisions.size() ? output.decisions[i] : model::PageDecisions{}, {}});
    }
    for (auto& [name, flags] : output.pages) st.opt.imgMetadata[name] = std::move(flags);
    if (st.sink) {
        st.sink->progressBarTick("tick");
        // A sink that reports the conversion no longer alive cancels the pool after the tick.
        if (!st.sink->conversionAlive() && st.pool) st.pool->cancel();
    }
}

void imgDirectoryProcessing(model::ConversionOptions& opt, const fs::path& path,
                            const std::string& job_progress, model::ProgressSink* sink,
                            model::JobRecord* record, preflight::ImageTreeScan* scan,
                            const std::map<std::string, std::string>* pageSources, const std::string& book) {
    // The work folder sits two levels above the pages folder and is removed on every failure path
    // below.
    const fs::path workFolder = path.parent_path().parent_path();
    // Cleared first so that results from an earlier call do not linger.
    opt.imgMetadata.clear();
    opt.imgPanels.clear();
    // Top-down walk, each folder's files in sorted order.
    std::vector<std::pair<std::string, std::string>> items;  // (file, folder)
    for (const auto& entry : walkLevel(path, 1 << 20))
        for (const auto& f : entry.files) items.push_back({f, entry.folder.string()});
    // The total is sent before any tick, so the bar knows how many "tick" steps follow.
    if (sink) sink->progressBarTick(std::to_string(items.size()));
    if (items.empty()) {
        platform::removeTreeQuietly(workFolder);
        throw model::UserWarning("C2E: Source directory is empty.");
    }
    // jpegtran is only needed when JPEG output is written, so WebP output skips the check.
    if (opt.mozjpeg && !opt.webp_output && !imaging::mozjpegTool()) {
        platform::removeTreeQuietly(workFolder);
        throw model::UserWarning("The option --mozjpeg needs mozjpeg's jpegtran (" +
                                 std::string(imaging::kMozjpegTool) +
                                 "), which was found neither beside this program nor on the search path.");
    }

    // One thread per processor. Worker processes were recycled after 100 tasks to
    // bound the memory an image library keeps; threads free each page's buffers when
    // its task ends, so there is nothing to recycle.
    platform::Timer timer;
    // Every task shares one read-only snapshot of the options taken here, so changes the ticks
    // make to opt are not seen by tasks.
    auto shared = std::make_shared<const model::ConversionOptions>(opt);
    {
        platform::TaskPool pool(0, opt.stop);
        ProcessingState state{opt, sink, &pool, {}, record, path, scan, {}, job_progress, pageSources, book};
        for (auto& [file, folder] : items) {
            imaging::WorkItem work{file, folder, shared};
            if (scan) {
                const fs::path source = fs::path(folder) / file;
                // A claimed ticket turns on the blank test for that file and is keyed by the full
                // source path string, the key the tick looks up through FileResult::source.
                if (auto ticket = scan->claim(source)) {
                    state.scanTickets.emplace(source.string(), *ticket);
                    work.blankTest = true;
                }
            }
            // The first lambda runs on a pool thread; the second captures state by reference,
            // which holds because pool and state live in this block and the wait below ends it.
            pool.submit(
                [work = std::move(work)](std::stop_token st) { return imaging::imgFileProcessing(work, st); },
                [&state](imaging::FileResult r) { imgFileProcessingTick(state, std::move(r)); });
        }
        try {
            pool.wait();
        } catch (const std::exception& e) {
            // A task that threw despite returning its errors as values.
            state.errors.push_back(model::TaskError{e.what(), "imgFileProcessing"});
        }
        model::print(job_progress +
                     "imgFileProcessing: " + platform::formatSeconds(timer.seconds()) + " seconds");
        dot_clean(path);
        // A stop request wins over errors.
        if (stopRequested(opt, sink)) {
            platform::removeTreeQuietly(workFolder);
            throw model::Interrupted();
        }
        if (!state.errors.empty()) {
            platform::removeTreeQuietly(workFolder);
            // Only the first collected error is reported, with its trace.
            throw model::TracedError("One of workers crashed. Maybe restart PC. Cause: " + state.errors.front().message,
                                     state.errors.front().trace);
        }
    }
}

}  // namespace jobs
