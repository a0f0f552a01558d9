/*
 * Builds the JSON receipt of a run: one entry per job with its options, timings, outputs,
 * processed pages and issues, written when the run ends. Receipt::beginJob opens a job and hands
 * out its JobRecord for the job steps to fill, and endJob closes the newest open job. document
 * assembles everything, and write checks that the receipt would not replace a book of this run
 * before writing it atomically. bookOptionsRecord keeps only the options that affect the book and
 * feeds bookIdentifier, which gives a repeatable identifier when a source date epoch is set and a
 * random one otherwise. All text is repaired to UTF-8 so the document can always be dumped.
 */
#include "jobs/receipt.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "model/version.h"
#include "platform/file_system.h"
#include "platform/hash.h"
#include "platform/misc.h"
#include "platform/natural_sort.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

template <class T>
nlohmann::json optional(const std::optional<T>& v) {
    // An empty optional becomes JSON null, not a missing key.
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

std::string nowUtc() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Milliseconds within the second, taken from the same clock reading as the seconds, giving a
    // UTC stamp of the form YYYY-MM-DDThh:mm:ss.mmmZ.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

nlohmann::json decisionsJson(const model::PageDecisions& d) {
    nlohmann::json crops = nlohmann::json::array();
    for (const auto& c : d.crops) {
        nlohmann::json crop = {{"kind", c.kind}, {"applied", c.applied}, {"from", {c.fromWidth, c.fromHeight}}};
        // Only applied crops give a kept box; the others get null.
        crop["kept"] = c.applied ? nlohmann::json{c.left, c.top, c.right, c.bottom} : nlohmann::json(nullptr);
        crops.push_back(crop);
    }
    // Known mode codes map to readable text; an unknown code is written as it stands.
    static const std::map<std::string, std::string> kParts = {
        {"N", "whole page"}, {"R", "whole page, turned"}, {"S1", "first half of a spread"}, {"S2", "second half of a spread"}};
    const auto part = kParts.find(d.mode);
    return {
        {"spread", part == kParts.end() ? d.mode : part->second},
        {"split", d.mode == "S1" || d.mode == "S2"},
        {"rotated", d.mode == "R"},
        {"border", {{"detected", d.background}, {"used", d.border}, {"reason", d.borderForced ? "forced" : "detected"}}},
        {"colour", d.colour},
        {"gamma", d.gamma},
        {"autocontrast",
         d.autocontrast ? nlohmann::json{{"applied", true}, {"range", {d.contrastLow, d.contrastHigh}}}
                        : nlohmann::json{{"applied", false}, {"range", nullptr}}},
        {"crops", crops},
        {"resize", {{"rule", d.resizeRule}, {"filter", d.resizeFilter}}},
        {"quantized", d.quantized},
        {"size", {d.width, d.height}},
        {"format", d.format},
        {"quality", d.quality > 0 ? nlohmann::json(d.quality) : nlohmann::json(nullptr)},
    };
}

nlohmann::json azw3Json(const std::vector<model::Azw3ImageRecord>& records) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : records)
        list.push_back({{"file", r.file},
                        {"bytes", r.bytes},
                        {"quality", r.quality > 0 ? nlohmann::json(r.quality) : nlohmann::json(nullptr)},
                        {"scale", std::round(r.scale * 1000.0) / 1000.0},
                        {"lowered", r.lowered}});
    return list;
}

// A name from the file system as receipt text: UTF-8, with its raw bytes beside it in
// hexadecimal ("<key>_hex") when they are not UTF-8 themselves.
void putName(nlohmann::json& object, const std::string& key, const std::string& raw) {
    object[key] = platform::toValidUtf8(raw);
    // The _hex key appears only for raw bytes that are not valid UTF-8, so a valid name keeps just
    // one key.
    if (!platform::isValidUtf8(raw)) object[key + "_hex"] = platform::hexBytes(raw);
}

// Every other text of the document (arguments, options, messages) as UTF-8, so that the
// document can always be written.
void makeValidText(nlohmann::json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (!platform::isValidUtf8(text)) value = platform::toValidUtf8(text);
    } else if (value.is_array()) {
        for (auto& item : value) makeValidText(item);
    } else if (value.is_object()) {
        // Object keys are rebuilt as well, since an invalid key would also stop the dump; two keys
        // that repair to the same text keep the value visited later.
        nlohmann::json fixed = nlohmann::json::object();
        for (auto& [key, item] : value.items()) {
            makeValidText(item);
            fixed[platform::toValidUtf8(key)] = std::move(item);
        }
        value = std::move(fixed);
    }
}

nlohmann::json issueJson(const model::ScanIssueRecord& i) {
    return {{"severity", i.severity}, {"code", i.code}, {"message", i.message}, {"location", i.location}};
}

nlohmann::json outputsJson(const std::vector<std::string>& outputs) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& out : outputs) {
        std::error_code ec;
        if (!fs::is_regular_file(out, ec)) continue;  // removed again (a stopped job, a refused EPUB)
        nlohmann::json entry = nlohmann::json::object();
        putName(entry, "file", fs::absolute(out).string());
        try {
            // A size or hash failure drops the entry instead of failing the whole receipt.
            entry["size"] = fs::file_size(out);
            entry["sha256"] = platform::sha256File(out);
        } catch (const std::exception&) {
            continue;
        }
        list.push_back(entry);
    }
    return list;
}

// Pages in reading order: page processing's results by the source page they came from.
nlohmann::json pagesJson(const model::JobRecord& r) {
    nlohmann::json pages = nlohmann::json::array();
    // Page files are numbered through the whole book in reading order, whatever folder
    // they sit in: their names give the order.
    std::vector<std::string> order;
    for (const auto& entry : r.processed) order.push_back(entry.first);
    // Sorted by file name alone, ignoring the folder, with the platform's sort; the sort is
    // stable, so equal names keep the map's key order.
    std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
        return platform::osSortLess(fs::path(a).filename().string(), fs::path(b).filename().string());
    });
    for (const auto& processed : order) {
        const auto& outputs = r.processed.at(processed);
        // pageSources is keyed by processed file path; a processed file without an entry is its
        // own source and is marked joined.
        const auto known = r.pageSources.find(processed);
        // Pages made by the job itself (joined spreads, webtoon cuts) have no source of their own.
        const std::string source = known == r.pageSources.end() ? processed : known->second;
        nlohmann::json page = nlohmann::json::object();
        putName(page, "source", source);
        page["joined"] = known == r.pageSources.end();
        nlohmann::json outs = nlohmann::json::array();
        for (const auto& o : outputs) {
            nlohmann::json panels = nlohmann::json::array();
            for (const auto& p : o.decisions.panels) panels.push_back({{"box", p.box}, {"source_box", p.source_box}});
            nlohmann::json panel = nullptr;
            // A panel entry is set only for outputs with a positive ordinal; the others get null.
            if (o.decisions.panelOrdinal > 0)
                panel = {{"of", platform::toValidUtf8(o.decisions.panelOf)}, {"ordinal", o.decisions.panelOrdinal}};
            nlohmann::json out = nlohmann::json::object();
            putName(out, "file", o.file);
            out["decisions"] = decisionsJson(o.decisions);
            if (!o.azw3.empty()) out["azw3"] = azw3Json(o.azw3);
            out["panels"] = std::move(panels);
            out["panel"] = std::move(panel);
            outs.push_back(std::move(out));
        }
        page["outputs"] = outs;
        nlohmann::json issues = nlohmann::json::array();
        // Issues attach to a page by exact match of their location with its source name, the
        // location the truncation warning records; issues without a location attach to no page.
        for (const auto& i : r.issues)
            if (!i.location.empty() && i.location == source) issues.push_back(issueJson(i));
        page["issues"] = issues;
        pages.push_back(page);
    }
    return pages;
}

}  // namespace

nlohmann::json optionsRecord(const model::ConversionOptions& o) {
    return {
        {"input", o.input},
        {"profile", o.profile},
        {"righttoleft", o.righttoleft},
        {"lightnovel", o.lightnovel},
        {"ebok", o.ebok},
        {"invertdirection", o.invertdirection},
        {"hq", o.hq},
        {"autoscale", o.autoscale},
        {"vertical4panel", o.vertical4panel},
        {"webtoon", o.webtoon},
        {"targetsize", optional(o.targetsize)},
        {"noprocessing", o.noprocessing},
        {"legacyextract", o.legacyextract},
        {"pdfwidth", o.pdfwidth},
        {"smartcovercrop", o.smartcovercrop},
        {"coverfill", o.coverfill},
        {"upscale", o.upscale},
        {"stretch", o.stretch},
        {"splitter", o.splitter},
        {"gamma", o.gamma},
        {"cropping", o.cropping},
        {"croppingp", o.croppingp},
        {"preservemargin", o.preservemargin},
        {"croppingm", o.croppingm},
        {"interpanelcrop", o.interpanelcrop},
        {"black_borders", o.black_borders},
        {"white_borders", o.white_borders},
        {"forcecolor", o.forcecolor},
        {"forcepng", o.forcepng},
        {"force_png_rgb", o.force_png_rgb},
        {"webp", o.webp},
        {"pnglegacy", o.pnglegacy},
        {"noquantize", o.noquantize},
        {"mozjpeg", o.mozjpeg},
        {"jpegquality", optional(o.jpegquality)},
        {"maximizestrips", o.maximizestrips},
        {"delete", o.delete_},
        {"tempdir", o.tempdir},
        {"output", optional(o.output)},
        {"title", o.title},
        {"metadatatitle", o.metadatatitle},
        {"keepcomicinfo", o.keepcomicinfo},
        {"author", o.author},
        {"language", o.language},
        {"format", o.format},
        {"epub_passthrough", o.epub_passthrough},
        {"preflight", o.preflight},
        {"noKepub", o.noKepub},
        {"batchsplit", o.batchsplit},
        {"spreadshift", o.spreadshift},
        {"onepagelandscape", o.onepagelandscape},
        {"norotate", o.norotate},
        {"rotateright", o.rotateright},
        {"rotatefirst", o.rotatefirst},
        {"autolevel", o.autolevel},
        {"noautocontrast", o.noautocontrast},
        {"colorautocontrast", o.colorautocontrast},
        {"filefusion", o.filefusion},
        {"eraserainbow", o.eraserainbow},
        {"detect_panels", o.detect_panels},
        {"panel_pages", o.panel_pages},
        {"receipt", optional(o.receipt)},
        {"no_progress", o.no_progress},
        {"library", o.library},
        {"shard", optional(o.shard)},
        {"progress_json", o.progress_json},
        {"azw3imagelimit", optional(o.azw3imagelimit)},
        {"customwidth", o.customwidth},
        {"customheight", o.customheight},
        {"derived",
         {
             {"panelview", o.panelview},
             {"iskindle", o.iskindle},
             {"isKobo", o.isKobo},
             {"bordersColor", optional(o.bordersColor)},
             {"keep_epub", o.keep_epub},
             {"kfx", o.kfx},
             {"profileData",
              {{"label", o.profileData.label},
               {"resolution", {o.profileData.resolution.first, o.profileData.resolution.second}},
               {"palette", o.profileData.palette},
               {"gamma", o.profileData.gamma}}},
             {"kindle_azw3", o.kindle_azw3},
             {"kindle_scribe_azw3", o.kindle_scribe_azw3},
             {"webp_output", o.webp_output},
         }},
    };
}

nlohmann::json bookOptionsRecord(const model::ConversionOptions& opt) {
    nlohmann::json record = optionsRecord(opt);
    // Where the files are, and how a run reports, says nothing about the book.
    for (const char* where :
         {"input", "output", "tempdir", "delete", "receipt", "no_progress", "library", "shard", "progress_json"})
        record.erase(where);
    // Repaired here because this record is returned directly; job options stored by beginJob stay
    // raw until document repairs the whole tree.
    makeValidText(record);
    return record;
}

std::string bookIdentifier(const model::ConversionOptions& opt, const fs::path& volume, int tomeNumber) {
    // Without a source date epoch, each run gets a fresh random identifier.
    if (!platform::sourceDateEpoch()) return platform::uuid4();
    platform::Sha256 hash;
    // The hash covers the book options, the volume number and every file of the volume as its
    // relative path plus its own SHA-256, so equal inputs give the same identifier.
    hash.update(bookOptionsRecord(opt).dump());
    hash.update("\nvolume " + std::to_string(tomeNumber) + "\n");
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(volume))
        if (e.is_regular_file()) files.push_back(e.path().lexically_relative(volume).generic_string());
    // Sorted so that directory iteration order cannot change the hash.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) hash.update(f + "\n" + platform::sha256File(volume / f) + "\n");
    // A fixed namespace of our own for book identifiers.
    return platform::uuid5("4f7a0c1e-5b0d-4c55-9d3f-2a6e8b1c9d70", hash.hex());
}

Receipt::Receipt(std::string program, std::vector<std::string> arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)), started_(nowUtc()) {}

model::JobRecord& Receipt::beginJob(const std::string& source, const model::ConversionOptions& opt) {
    // Jobs are held by unique_ptr, so the returned record reference stays valid as more jobs are
    // pushed.
    auto job = std::make_unique<Job>();
    job->source = source;
    job->options = optionsRecord(opt);
    job->started = nowUtc();
    jobs_.push_back(std::move(job));
    return jobs_.back()->record;
}

void Receipt::endJob(const std::string& status, const std::string& message) {
    // Closes only the newest job, and only once; a repeat call, or a call with no job, does
    // nothing.
    if (jobs_.empty() || !jobs_.back()->open) return;
    Job& job = *jobs_.back();
    job.open = false;
    job.ended = nowUtc();
    job.status = status;
    job.message = message;
}

nlohmann::json Receipt::document(const std::string& status, const std::string& message) const {
    nlohmann::json jobs = nlohmann::json::array();
    for (const auto& job : jobs_) {
        nlohmann::json steps = nlohmann::json::array();
        for (const auto& [name, seconds] : job->record.steps) steps.push_back({{"step", name}, {"seconds", seconds}});
        nlohmann::json issues = nlohmann::json::array();
        for (const auto& i : job->record.issues) issues.push_back(issueJson(i));
        nlohmann::json entry = nlohmann::json::object();
        putName(entry, "source", job->source);
        // An open job reports "unfinished" whatever status it holds; an empty message or end time
        // becomes null.
        entry.update({
            {"status", job->open ? "unfinished" : job->status},
            {"message", job->message.empty() ? nlohmann::json(nullptr) : nlohmann::json(job->message)},
            {"started", job->started},
            {"ended", job->ended.empty() ? nlohmann::json(nullptr) : nlohmann::json(job->ended)},
            {"options", job->options},
            {"steps", steps},
            {"outputs", outputsJson(job->record.outputs)},
            {"pages", pagesJson(job->record)},
            {"issues", issues},
        });
        jobs.push_back(std::move(entry));
    }
    nlohmann::json document = {
        {"receipt", 1},
        {"program", {{"name", program_}, {"version", model::kVersion}}},
        {"arguments", arguments_},
        {"started", started_},
        {"ended", nowUtc()},
        {"status", status},
        {"message", message.empty() ? nlohmann::json(nullptr) : nlohmann::json(message)},
        {"jobs", jobs},
    };
    makeValidText(document);
    return document;
}

void Receipt::write(const fs::path& file, const std::string& status, const std::string& message) {
    // A link named as the receipt stays a link: the receipt replaces the file it points to.
    std::error_code ec;
    // Only a symlink at `file` itself is resolved here.
    const fs::path target = fs::is_symlink(file, ec) ? platform::resolvedPath(file) : file;
    // The command line refuses such a receipt before any work; a book named in a way it
    // did not foresee is still never replaced.
    const fs::path resolved = platform::resolvedPath(target);
    // Each output of each job is compared after resolving both paths, so a receipt path reaching a
    // book through links is refused with runtime_error before anything is written.
    for (const auto& job : jobs_)
        for (const auto& out : job->record.outputs)
            if (platform::resolvedPath(out) == resolved)
                throw std::runtime_error("it would replace the book \"" + out + "\" of this run.");
    // The document is written as two-space indented JSON with a final newline.
    platform::writeFileAtomically(target, document(status, message).dump(2) + "\n");
}

}  // namespace jobs
