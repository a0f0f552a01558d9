#include "jobs/driver.h"

#include <fstream>
#include <future>

#include "imaging/codec.h"
#include "imaging/cover.h"
#include "imaging/ops.h"
#include "jobs/azw3_volume.h"
#include "jobs/get_metadata.h"
#include "jobs/mobi_stage.h"
#include "jobs/page_count.h"
#include "jobs/page_processing.h"
#include "jobs/passthrough.h"
#include "jobs/preflight_report.h"
#include "jobs/receipt.h"
#include "jobs/shared.h"
#include "jobs/source_deletion.h"
#include "jobs/spread_labels.h"
#include "jobs/spreads_file.h"
#include "jobs/volumes.h"
#include "jobs/work_folder.h"
#include "model/console.h"
#include "model/profiles.h"
#include "panels/panel_splitter.h"
#include "pdf/pdf_writer.h"
#include "platform/cancel.h"
#include "platform/file_system.h"
#include "platform/misc.h"
#include "platform/task_pool.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "preflight/scans.h"
#include "writers/epub_package.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

void saveInFormatOfExtension(const imaging::Image& img, const fs::path& path, int quality) {
    std::string ext = platform::toLower(path.extension().string());
    std::string data;
    if (ext == ".png")
        data = imaging::encodePng(img);
    else if (ext == ".gif")
        data = imaging::encodeGif(img);
    else if (ext == ".webp")
        data = imaging::encodeWebp(img, {false, static_cast<float>(quality)});
    else
        data = imaging::encodeJpeg(img, {quality, true});
    platform::writeFileAtomically(path, data);
}

// The book file to write, noting in the record when the planned name was taken.
fs::path outputFile(const model::ConversionOptions& opt, const std::string& source, const std::string& extension,
                    const std::string& suffix, model::JobRecord* record) {
    std::string taken;
    fs::path out = getOutputFilename(opt, source, opt.output, extension, suffix, &taken);
    if (record && !taken.empty()) {
        record->takenNames[out.string()] = taken;
        if (opt.format == "MOBI" && extension == ".epub")
            record->takenNames[fs::path(out).replace_extension(".mobi").string()] = taken;
    }
    return out;
}

// The caller owns the work folder and removes it on every way out.
std::vector<fs::path> lightNovel(model::ConversionOptions& opt, const fs::path& source,
                                 const fs::path& workFolder, const std::string& jp,
                                 std::vector<fs::path>& written, model::JobRecord* record) {
    const fs::path pages = pagesFolderOf(workFolder);
    auto row = model::ProfileData::lookup(opt.profile).value_or(opt.profileData);
    int boundW = row.width(), boundH = row.height();
    if (opt.iskindle) {
        boundW = std::min(boundW, 1920);
        boundH = std::min(boundH, 1920);
    }
    for (auto& e : fs::recursive_directory_iterator(pages)) {
        throwIfStopped(opt);
        if (!e.is_regular_file()) continue;
        std::string ext = platform::toLower(e.path().extension().string());
        if (ext != ".jpg" && ext != ".jpeg" && ext != ".png" && ext != ".webp" && ext != ".gif") continue;
        imaging::ImageInfo info = imaging::probeFile(e.path());
        if (info.width <= boundW && info.height <= boundH) continue;  // left untouched, colour included
        imaging::Image img = imaging::decodeFile(e.path()).image;
        if (!opt.forcecolor) {
            if (img.mode == imaging::Mode::RGB)
                img = imaging::convert(img, imaging::Mode::L);
            else if (img.mode == imaging::Mode::RGBA)
                img = imaging::convert(img, imaging::Mode::LA);
        }
        if (img.mode == imaging::Mode::P || img.mode == imaging::Mode::One) img = imaging::toRgb(img);
        auto size = get_contain_resolution({img.width, img.height}, {boundW, boundH});
        img = imaging::resize(img, size.first, size.second, imaging::Filter::Bicubic);
        saveInFormatOfExtension(img, e.path(), opt.jpegquality.value_or(85));
    }
    const bool epub = fs::path(source).extension().string() == ".epub";
    fs::path out = outputFile(opt, source.string(), epub ? ".epub" : ".cbz", "", record);
    // A book's "mimetype" must stay its first, stored member whichever ZIP writer runs:
    // the writer puts a fresh one first, so the book's own copy must not go in as well.
    if (epub) {
        std::error_code ec;
        fs::remove(pages / "mimetype", ec);
    }
    written.push_back(makeZIP(out, pages, jp, epub, opt.stop));
    return written;
}

std::vector<fs::path> runJob(std::vector<fs::path>& written, model::ConversionOptions& opt,
                             const std::string& source, model::ProgressSink* sink, const std::string& jp,
                             model::JobRecord* record) {
    platform::Timer timer;
    auto endStep = [&](const char* name) {
        if (record) record->endStep(name);
    };
    // Scan reports go to the user and, for a receipt, into the record.
    auto publish = [&](const preflight::PreflightReport& report, const std::string& stage) {
        if (record)
            for (const auto& i : report.issues) record->issues.push_back({i.severity, i.code, i.message, i.location});
        publish_preflight_report(report, stage, sink);
    };
    if (sink) sink->progressBarTick("1");
    // Said once a run: every job of it goes on as without the variable.
    if (const std::string problem = platform::sourceDateEpochProblem(); !problem.empty())
        if (model::printOnce("Warning: " + problem) && sink) sink->addMessage(platform::htmlEscape(problem), "warning", false);
    if (!model::reportsToWindow(sink)) checkTools(opt);
    checkPre("OZM-");
    if (!opt.filefusion) checkPre("LLL-");
    checkOutputPlace(opt, source);
    throwIfStopped(opt, sink);
    if (opt.epub_passthrough) {
        auto staged = prepare_passthrough_epub(opt, source, jp, sink);
        if (!model::reportsToWindow(sink) && opt.format == "MOBI" && !opt.lightnovel)
            commandLineMobiStage(opt, staged, nullptr, jp, sink);
        if (opt.delete_) {
            const std::string warning = passedThroughSourceKeptReason(source);
            model::print(jp + "Warning: " + warning);
            if (sink) sink->addMessage(platform::htmlEscape(warning), "warning", false);
        }
        return staged;
    }
    if (opt.preflight && platform::endsWithNoCase(source, ".epub"))
        publish(preflight::scan_epub(source, opt.profile, opt.format, opt.stop), jp + "Source EPUB");
    throwIfStopped(opt, sink);
    model::print(jp + "Preparing source images...");
    // What the source lists of its own pages, to tell whether each of them reached the book.
    const std::optional<SourcePageIndex> pageIndex =
        opt.lightnovel ? std::nullopt : sourcePageIndex(source, opt, opt.stop);
    // The job owns its work folder from here on: every way out of a failure removes it.
    platform::TempDirGuard workGuard(getWorkFolder(source, opt));
    const fs::path workFolder = workGuard.path();
    const fs::path pages = pagesFolderOf(workFolder);
    endStep("preparing source images");
    throwIfStopped(opt, sink);
    model::print(jp + "Checking images...");
    const std::optional<std::vector<long long>> spreads =
        opt.lightnovel ? std::nullopt : readSpreadsFile(source);
    // The page pipeline decodes every page in full; where it will meet every page as the
    // scan found it, the scan leaves its decodes to the pipeline and its report comes
    // after processing. Findings that need no decode still stop the job first.
    std::optional<preflight::ImageTreeScan> scan;
    if (opt.preflight) {
        const bool deferDecodes = !opt.lightnovel && !opt.webtoon && !opt.noprocessing && !spreads;
        scan.emplace(pages, opt.profile, opt.format, deferDecodes, opt.stop);
        if (scan->blocked() || !deferDecodes) {
            scan->decode_waiting(opt.stop);
            publish(scan->finish(), jp + "Extracted pages");
            scan.reset();
        }
        endStep("checking images");
    }
    throwIfStopped(opt, sink);
    if (opt.lightnovel) return lightNovel(opt, source, workFolder, jp, written, record);
    SanitizeResult tree = organisePages(opt, pages, source, sink);
    if (record) record->pageSources = tree.pageSources;
    // A page that staging lost (a damaged member an archive program skipped, a PDF page
    // it could not read) must not pass as a shorter book.
    if (pageIndex && tree.pageSources.size() < pageIndex->pages.size()) {
        const std::string sentence =
            missingPagesSentence(fs::path(source).filename().string(), pageIndex->pages.size(),
                                 tree.pageSources.size(), missingPages(*pageIndex, tree.pageSources));
        if (record)
            record->issues.push_back(
                {"error", "PAGES_MISSING", sentence, fs::path(source).filename().string()});
        throw model::UserWarning(sentence);
    }
    if (spreads) {
        flattenTree(pages);
        tree.cover = pages / tree.cover.filename();
        joinSpreads(pages, *spreads);
        if (!fs::exists(tree.cover)) {
            // The cover page was joined into a spread: the joined page serves as cover.
            fs::path merged =
                pages / (getImageFileName(tree.cover.filename().string()).first + "-merged.png");
            tree.cover = merged;
        }
    }
    if (opt.filefusion) {
        for (auto& [slug, name] : tree.chapterNames) {
            if (name.size() > 12 && platform::startsWith(name, "fusion_") && name[11] == '_' &&
                std::all_of(name.begin() + 7, name.begin() + 11, [](char c) { return c >= '0' && c <= '9'; }))
                name = name.substr(12);
        }
    }
    throwIfStopped(opt, sink);
    std::shared_ptr<const imaging::Cover> cover;
    // With processors to spare, the cover is prepared beside the pages rather than before
    // them: a serial step the page work would otherwise wait for. Its bytes are read now,
    // since processing replaces its page's file; a large picture stays on the serial path,
    // which maps it instead of holding it in memory.
    std::future<std::shared_ptr<const imaging::Cover>> coverLater;
    if (!opt.webtoon) {
        std::error_code ec;
        const std::uintmax_t coverSize = fs::file_size(tree.cover, ec);
        std::optional<std::string> bytes;
        if (!opt.noprocessing && platform::TaskPool::defaultWorkers() > 1 && !ec && coverSize <= imaging::kMapFilesFrom) {
            try {
                bytes = platform::readFile(tree.cover);
            } catch (const std::exception&) {
                // The serial path below reports an unreadable cover in its own words.
            }
        }
        if (bytes) {
            coverLater = std::async(std::launch::async, [path = tree.cover, bytes = std::move(*bytes),
                                                         coverOptions = opt]() -> std::shared_ptr<const imaging::Cover> {
                return std::make_shared<imaging::Cover>(path, bytes, coverOptions);
            });
        } else {
            cover = std::make_shared<imaging::Cover>(tree.cover, opt);
        }
    }
    auto row = model::ProfileData::lookup(opt.profile).value_or(opt.profileData);
    if (opt.webtoon) {
        panels::main({"-y " + std::to_string(row.height()), "-x" + std::to_string(row.width()), "-i", "-m",
                      workFolder.string()},
                     jp, sink, true, opt.stop);
    }
    endStep("organising pages");
    throwIfStopped(opt, sink);
    opt.kfx_resolution.reset();
    if (opt.kfx) opt.kfx_resolution = kfxResolution(pages, row.resolution);
    if (opt.noprocessing) {
        model::print(jp + "Do not process image, ignore any profile or processing option");
    } else {
        model::print(jp + "Processing images...");
        if (sink) sink->progressBarTick(jp + "Processing images");
        try {
            imgDirectoryProcessing(opt, pages, jp, sink, record, scan ? &*scan : nullptr, &tree.pageSources,
                                   fs::path(source).filename().string());
        } catch (const model::Interrupted&) {
            throw;
        } catch (...) {
            // A cover that cannot be prepared is the job's first fault, as when it was
            // prepared before the pages.
            if (coverLater.valid()) coverLater.get();
            // A page the scan would have found undecodable stops the job with the scan's
            // report, as it would have before processing.
            if (scan) {
                const preflight::PreflightReport report = scan->finish();
                if (!report.ok()) publish(report, jp + "Extracted pages");
            }
            throw;
        }
        endStep("processing images");
        if (scan) publish(scan->finish(), jp + "Extracted pages");
    }
    if (coverLater.valid()) cover = coverLater.get();
    if (sink) sink->progressBarTick("1");
    throwIfStopped(opt, sink);
    std::vector<fs::path> volumes;
    if (opt.batchsplit > 0 || opt.targetsize) volumes = chunk_directory(opt, workFolder);
    else volumes = {workFolder};
    // Volumes beyond the first are new folders beside the work folder; they are
    // removed with it on a failure.
    std::vector<platform::TempDirGuard> volumeGuards;
    for (size_t i = 1; i < volumes.size(); ++i) volumeGuards.emplace_back(volumes[i]);
    const int count = static_cast<int>(volumes.size());
    if (sink) {
        if (opt.format == "CBZ") sink->progressBarTick(jp + "Compressing CBZ files");
        else if (opt.format == "PDF") sink->progressBarTick(jp + "Creating PDF files");
        else if (opt.format == "AZW3") sink->progressBarTick(jp + "Creating AZW3 files");
        else sink->progressBarTick(jp + "Compressing EPUB files");
        sink->progressBarTick(std::to_string(count + 1));
        sink->progressBarTick("tick");
    }
    opt.baseTitle = opt.title;
    opt.covers.clear();
    int tomeNumber = 0;
    for (const fs::path& volume : volumes) {
        throwIfStopped(opt, sink);
        opt.uuid = bookIdentifier(opt, volume, count > 1 ? tomeNumber + 1 : 0);
        if (count > 1) {
            ++tomeNumber;
            opt.title = volumeTitle(opt.baseTitle, tomeNumber, count);
        }
        const std::string suffix = count > 1 ? " " + std::to_string(tomeNumber) : "";
        const fs::path volumePages = pagesFolderOf(volume);
        if (opt.format == "CBZ") {
            model::print(jp + "Creating CBZ file...");
            fs::path out = outputFile(opt, source, ".cbz", suffix, record);
            if (cover && cover->smartcover) cover->save_to_folder(volumePages / "##cover.jpg", tomeNumber, count > 1 ? count : 0);
            if (opt.comicinfo_xml) platform::writeFileAtomically(volumePages / "ComicInfo.xml", *opt.comicinfo_xml);
            written.push_back(makeZIP(out, volumePages, jp, false, opt.stop));
        } else if (opt.format == "PDF") {
            model::print(jp + "Creating PDF file with " + pdf::pdfLibraryName() + "...");
            fs::path out = outputFile(opt, source, ".pdf", suffix, record);
            if (cover && cover->smartcover) cover->save_to_folder(volumePages / "cover.jpg", tomeNumber, count > 1 ? count : 0);
            written.push_back(pdf::buildPDF(opt, volume, opt.title, jp, out));
        } else if (opt.format == "AZW3") {
            model::print(jp + "Creating AZW3 file...");
            // The Kindle EPUB's files, unpacked in the volume, are what the book is made of.
            writers::buildEPUB(opt, volume, tree.chapterNames, tomeNumber, count > 1, cover, source, jp,
                               count > 1 ? count : 0);
            fs::path out = outputFile(opt, source, ".azw3", suffix, record);
            const SourcePageNames names(tree.pageSources, tree.cover.lexically_relative(pages).generic_string());
            writeAzw3Volume(opt, volume, out, jp, sink, record, names);
            written.push_back(out);
        } else {
            model::print(jp + "Creating EPUB file...");
            writers::buildEPUB(opt, volume, tree.chapterNames, tomeNumber, count > 1, cover, source, jp,
                               count > 1 ? count : 0);
            fs::path out = outputFile(opt, source, ".epub", suffix, record);
            makeZIP(out, volume, jp, true, opt.stop);
            written.push_back(out);
            if (opt.preflight) {
                auto report = preflight::scan_epub(out, opt.profile, opt.format, opt.stop);
                if (!report.ok()) {
                    std::error_code ec;
                    fs::remove(out, ec);
                }
                publish(report, jp + "Output EPUB");
            }
        }
        platform::removeTreeQuietly(volume);
        if (sink) sink->progressBarTick("tick");
    }
    workGuard.release();
    for (auto& g : volumeGuards) g.release();
    endStep("writing the book");
    // A failed MOBI stage fails the job here, before the source could be deleted.
    if (!model::reportsToWindow(sink) && opt.format == "MOBI" && !opt.lightnovel) {
        commandLineMobiStage(opt, written, cover, jp, sink);
        endStep("building MOBI files");
    }
    if (opt.format == "AZW3") uploadCoversToKindle(opt, cover, jp);
    throwIfStopped(opt, sink);
    // Only now is every output of the job written, fixed and in its final place.
    if (opt.delete_) {
        auto warn = [&](const std::string& warning) {
            if (warning.empty()) return;
            model::print(jp + "Warning: " + warning);
            if (sink) sink->addMessage(platform::htmlEscape(warning), "warning", false);
        };
        if (opt.filefusion) {
            // The job's source is the fused copy, which goes with the job anyway.
            for (const std::string& input : opt.input) warn(fusedSourceKeptReason(input));
        } else {
            // Books written into the source (or a save folder inside it) must survive it.
            std::vector<fs::path> kept = written;
            for (const fs::path& out : written)
                if (opt.format == "MOBI" && out.extension() == ".epub")
                    kept.push_back(fs::path(out).replace_extension(".mobi"));
            if (opt.output) kept.emplace_back(*opt.output);
            warn(deleteSource(source, kept));
        }
    }
    model::print(jp + "makeBook: " + platform::formatSeconds(timer.seconds()) + " seconds");
    return written;
}

// Removes what an interrupted job had already written: a stopped job leaves no part
// of a book behind (MOBI files built from its EPUBs included).
void removeOutputs(const model::ConversionOptions& opt, const std::vector<fs::path>& written) {
    for (const fs::path& out : written) {
        std::error_code ec;
        fs::remove(out, ec);
        if (opt.format == "MOBI" && out.extension() == ".epub") {
            fs::path mobi = out;
            fs::remove(mobi.replace_extension(".mobi"), ec);
        }
    }
}

}  // namespace

std::vector<fs::path> makeBook(model::ConversionOptions& opt, const fs::path& sourceIn,
                               model::ProgressSink* sink, const std::string& jp, model::JobRecord* record) {
    const std::string source = platform::stripTrailingSeparators(sourceIn.string());
    // The fused folder of file fusion belongs to the job: it goes on every way out, with
    // the temporary folder that holds it unless it was made beside the first source.
    platform::TempDirGuard fusedFolder, fusedHolder;
    if (opt.filefusion) {
        fusedFolder = platform::TempDirGuard(fs::path(source));
        const fs::path holder = fs::path(source).parent_path();
        if (!opt.tempdir && platform::startsWith(holder.filename().string(), "LLL-"))
            fusedHolder = platform::TempDirGuard(holder);
    }
    std::vector<fs::path> written;
    // The record lists what was written on every way out; the receipt keeps those still there.
    struct NoteOutputs {
        model::JobRecord* record;
        const std::vector<fs::path>& written;
        const model::ConversionOptions& opt;
        ~NoteOutputs() {
            if (!record) return;
            record->outputs.clear();
            for (const auto& out : written) {
                record->outputs.push_back(out.string());
                if (opt.format == "MOBI" && out.extension() == ".epub")
                    record->outputs.push_back(fs::path(out).replace_extension(".mobi").string());
            }
        }
    } noteOutputs{record, written, opt};
    try {
        return runJob(written, opt, source, sink, jp, record);
    } catch (const model::Interrupted&) {
        removeOutputs(opt, written);
        throw;
    } catch (const platform::Cancelled&) {
        removeOutputs(opt, written);
        throw model::Interrupted();
    }
}

}  // namespace jobs
