/*
 * Runs the MOBI step after a job's EPUBs are written. makeMOBI turns them into MOBI files, and the
 * first nonzero KindleGen result is printed and thrown as model::UserWarning. Each EPUB's MOBI is
 * then fixed with the identifier recorded for it, and its cover is placed on a detected Kindle.
 * uploadCoversToKindle performs only the cover upload, for every entry of opt.covers.
 */
#include "jobs/mobi_stage.h"

#include <stdexcept>

#include "jobs/passthrough.h"
#include "model/console.h"
#include "model/errors.h"
#include "writers/mobi.h"

namespace jobs {

namespace fs = std::filesystem;

namespace {

void printResult(const writers::kindle::MobiResult& r) {
    // Prints the KindleGen code, its error text when there is any, the EPUB it worked on and each
    // warning.
    model::print("Error code: " + std::to_string(r.code));
    if (!r.error.empty()) model::print("Error text: " + r.error);
    model::print("File: " + r.epub.string());
    for (const std::string& w : r.warnings) model::print("Warning: " + w);
}

}  // namespace

void commandLineMobiStage(model::ConversionOptions& opt, const std::vector<std::filesystem::path>& epubs,
                          std::shared_ptr<const imaging::Cover> cover, const std::string& job_progress,
                          model::ProgressSink* progress, writers::kindle::PartitionLister partitions) {
    // For other formats and for light novels the files are left untouched.
    if (opt.format != "MOBI" || opt.lightnovel) return;
    model::print(job_progress + "Creating MOBI files...");
    const std::vector<writers::kindle::MobiResult> results = writers::kindle::makeMOBI(epubs, opt, progress);
    for (const writers::kindle::MobiResult& r : results) {
        // The first failing result ends the stage, so the results after it are not reported.
        if (r.code == 0) continue;
        model::print(job_progress + "Error: KindleGen failed to create MOBI!");
        printResult(r);
        // What KindleGen left stays where it is; the job fails, so the source is kept.
        throw model::UserWarning("KindleGen could not build the MOBI file from " + r.epub.string() + ".");
    }

    writers::kindle::Kindle device(opt.profile, std::move(partitions));
    // Covers go up only when a Kindle was found and it keeps cover thumbnails.
    const bool uploadCovers = device.path && device.coverSupport;
    if (uploadCovers) model::print(job_progress + "Kindle detected. Uploading covers...");
    for (size_t i = 0; i < epubs.size(); ++i) {
        // opt.covers runs parallel to epubs: the second member of entry i is the identifier of
        // EPUB i. A shorter list is an error, raised before that EPUB's fix.
        if (i >= opt.covers.size())
            throw std::runtime_error("No book identifier was recorded for " + epubs[i].string() + ".");
        const std::string& uuid = opt.covers[i].second;
        const writers::kindle::MobiFixResult fix =
            writers::kindle::makeMOBIFix(opt, epubs[i], uuid, finalize_passthrough_mobi);
        if (!fix.ok) {
            model::print(job_progress + "Error: Failed to tweak KindleGen output!");
            model::print(fix.error);
            fs::path mobi = epubs[i];
            // The message names the MOBI beside the EPUB, made by swapping the extension.
            mobi.replace_extension(".mobi");
            throw model::UserWarning("The MOBI file " + mobi.string() +
                                     " could not be finished: " + fix.error);
        }
        if (cover && uploadCovers) cover->saveToKindle(*device.path, uuid);
    }
}

void uploadCoversToKindle(const model::ConversionOptions& opt, std::shared_ptr<const imaging::Cover> cover,
                          const std::string& job_progress, writers::kindle::PartitionLister partitions) {
    if (!cover) return;
    writers::kindle::Kindle device(opt.profile, std::move(partitions));
    if (!device.path || !device.coverSupport) return;
    model::print(job_progress + "Kindle detected. Uploading covers...");
    // Every recorded volume's cover goes up under its identifier, taken from the second member of
    // its entry.
    for (const auto& volume : opt.covers) cover->saveToKindle(*device.path, volume.second);
}

}  // namespace jobs
