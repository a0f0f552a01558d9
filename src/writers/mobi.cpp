/*
 * Turns EPUBs into MOBIs with KindleGen and then patches their metadata. makeMOBI runs
 * makeMOBIWorker for each EPUB in a task pool. Each run's exit status and output are classified
 * into a MobiResult, and makeMOBIWorkerTick collects the results, reports warnings and cancels the
 * pool on the first failure. makeMOBIFix then deletes the EPUB unless it is kept, patches the
 * .mobi with DualMobiMetaFix and hands it to an optional finaliser.
 */
#include "writers/mobi.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

#include "model/console.h"
#include "model/profiles.h"
#include "platform/cancel.h"
#include "platform/file_system.h"
#include "platform/misc.h"
#include "platform/subprocess.h"
#include "platform/task_pool.h"
#include "platform/text.h"
#include "writers/dualmetafix.h"

namespace writers::kindle {

namespace fs = std::filesystem;

namespace {

// KindleGen's crash status on Windows (0xC0000409).
constexpr long long kWindowsStackBufferOverrun = 3221226505LL;

// KindleGen's output read as UTF-8 with undecodable bytes dropped.
std::string dropInvalidUtf8(const std::string& in) {
    // Each lead byte fixes the sequence length and the allowed range of the second byte, which
    // rules out overlong forms, surrogates and values above U+10FFFF. A bad or truncated sequence
    // drops only its first byte and resumes at the next one: "\xE0\x80\x41" keeps just "A".
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) { len = 3; lo = 0xA0; }
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) { len = 3; hi = 0x9F; }
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) { len = 4; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) { len = 4; hi = 0x8F; }
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char b = s[i + k];
            ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        }
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            ++i;
        }
    }
    return out;
}

// Strips the CR of Windows line endings and drops the single empty line that a final newline
// leaves.
std::vector<std::string> outputLines(const std::string& output) {
    std::vector<std::string> lines = platform::split(output, "\n");
    for (auto& l : lines)
        if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The log goes next to the EPUB. A write failure is only printed, so it never replaces KindleGen's
// own result.
void writeKindleGenLog(const fs::path& epub, const std::string& output) {
    fs::path log = epub.parent_path() / kindlegenLogName();
    try {
        platform::writeFileAtomically(log, output);
    } catch (const std::exception& e) {
        model::print("Failed to write the KindleGen log " + log.string() + ": " + e.what());
    }
}

}  // namespace

// Uses decimal gigabytes: 3.2e9 bytes gives 2 workers, exactly 2e9 gives 1, and an unknown total
// of 0 also gives 1.
unsigned mobiPoolSize(std::uint64_t totalMemoryBytes) {
    const double gb = static_cast<double>(totalMemoryBytes) / 1'000'000'000.0;
    if (gb <= 2.0) return 1;
    if (gb <= 4.0) return 2;
    return 4;
}

std::string kindlegenLogName() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    // Hyphens stand in for colons, which Windows does not allow in file names. The millisecond
    // suffix separates logs written within the same second.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &tm);
    char millis[8];
    std::snprintf(millis, sizeof millis, "-%03d", static_cast<int>(ms));
    return std::string("kindlegen-log-") + stamp + millis + ".txt";
}

// Lines are read in order. An "Error(" line sets code 1 and builds the error text from the
// warnings seen so far plus that line, and it asks for a log dump. E23026 or E23028 then overrides
// the code. Any positive code ends the scan, while a success line seen first returns code 0 with
// the warnings. If no line decides, the result is -1 with the exit status.
MobiResult classifyKindleGenOutput(long long status, const std::string& output, const fs::path& epub, bool webtoon,
                                   bool* dumpLog) {
    if (dumpLog) *dumpLog = false;
    MobiResult r{0, "", epub, {}};
    for (const std::string& line : outputLines(output)) {
        if (platform::contains(line, "Error(")) {
            r.code = 1;
            std::vector<std::string> parts = r.warnings;
            parts.push_back(line);
            parts.push_back("kindlegen logs dumped");
            r.error = platform::join(parts, "\n\n");
            if (dumpLog) *dumpLog = true;
        }
        // Webtoon books have no cover, so KindleGen's complaint about it is expected.
        if (platform::contains(line, "Warning(") &&
            !(webtoon && platform::contains(line, ":W14016: Cover not specified")))
            r.warnings.push_back(line);
        if (platform::contains(line, ":E23026:")) r.code = 23026;
        if (platform::contains(line, ":E23028:")) r.code = 23028;
        if (r.code > 0) break;
        if (platform::contains(line, ":I1036: Mobi file built successfully") ||
            platform::contains(line, ":I1037: Mobi file built with WARNINGS!"))
            return MobiResult{0, "", epub, r.warnings};
    }
    if (r.code == 0) {
        r.code = -1;
        r.error = status == kWindowsStackBufferOverrun
                      ? "Error 3221226505: Unknown Windows error. Possibly filepath too long?"
                      : "Error " + std::to_string(status);
    }
    return r;
}

// An EPUB at or above kKindleGenMaxEpubBytes is reported with KindleGen's own code 23026 without
// running it. A zero exit status counts as success without reading the output, so no warnings are
// reported for it.
MobiResult makeMOBIWorker(const fs::path& item, bool webtoon, std::stop_token stop) {
    // Failures to read the EPUB or to start KindleGen become failed records rather
    // than missing ones, so the stage stops before the EPUB is deleted by the fix.
    try {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(item, ec);
        if (ec) return {-1, "Cannot read the EPUB file " + item.string() + ": " + ec.message() + ".", item, {}};
        if (size >= kKindleGenMaxEpubBytes) return {23026, "", item, {}};

        platform::Timer timer;
        platform::SubprocessSettings settings;
        settings.mergeStderr = true;
        // A stop, or the first failed volume, ends the KindleGen runs still going at once.
        settings.stop = stop;
        const platform::CompletedProcess p =
            platform::subprocess_run({"kindlegen", "-dont_append_source", "-locale", "en", item.string()}, settings);
        if (p.status == 0) {
            model::print("kindlegen: " + platform::formatSeconds(timer.seconds()) + " sec");
            return {0, "", item, {}};
        }
        const std::string output = dropInvalidUtf8(p.out);
        bool dumpLog = false;
        MobiResult r = classifyKindleGenOutput(p.status, output, item, webtoon, &dumpLog);
        if (dumpLog) writeKindleGenLog(item, output);
        return r;
    } catch (const platform::ProgramNotFound&) {
        return {-1, "KindleGen is missing! It was not found on the search path.", item, {}};
    } catch (const platform::Cancelled& e) {
        // KindleGen writes under the final name: what a killed run left is half a file.
        std::error_code ec;
        // replace_extension changes a copy here; `item` itself still names the EPUB.
        fs::remove(fs::path(item).replace_extension(".mobi"), ec);
        return {-1, e.what(), item, {}};
    } catch (const std::exception& e) {
        return {-1, std::string("KindleGen could not be started: ") + e.what(), item, {}};
    }
}

// Called once per finished item. Any non-zero code cancels the pool, so the runs still going stop
// at once. Warnings are printed, HTML-escaped for the progress window and followed by a blank
// separator message.
void makeMOBIWorkerTick(MobiStage& stage, MobiResult output) {
    stage.results.push_back(output);
    if (output.code != 0 && stage.pool) stage.pool->cancel();
    for (const std::string& w : output.warnings) model::print(w);
    if (model::ProgressSink* sink = stage.sink) {
        sink->progressBarTick("tick");
        if (!output.warnings.empty()) {
            // KindleGen's lines quote file names: text, not markup, in the window.
            for (const std::string& w : output.warnings) sink->addMessage(platform::htmlEscape(w), "warning", false);
            sink->addMessage("", "", false);
        }
        if (!sink->conversionAlive() && stage.pool) stage.pool->cancel();
    }
}

std::vector<MobiResult> makeMOBI(const std::vector<fs::path>& work, const model::ConversionOptions& opt,
                                 model::ProgressSink* qtgui, unsigned workers) {
    // A worker count of 0 means the count is chosen from installed memory.
    if (workers == 0) workers = mobiPoolSize(platform::totalMemoryBytes());
    platform::TaskPool pool(workers, opt.stop);
    MobiStage stage;
    stage.pool = &pool;
    stage.sink = qtgui;
    const bool webtoon = opt.webtoon;
    for (const fs::path& item : work)
        pool.submit([item, webtoon](std::stop_token stop) { return makeMOBIWorker(item, webtoon, stop); },
                    [&stage](MobiResult r) { makeMOBIWorkerTick(stage, std::move(r)); });
    pool.wait();
    // After the pool drains, a stop request becomes an exception instead of a partial result list.
    platform::throwIfStopped(opt.stop);
    return std::move(stage.results);
}

MobiFixResult makeMOBIFix(const model::ConversionOptions& opt, const fs::path& item, const std::string& uuid,
                          const MobiFinaliser& finalize) {
    // A custom-size profile belongs to no group and is therefore a book, not a personal document.
    const bool is_pdoc = model::ProfileData::inProfilesKindlePDOC(opt.profile) && !opt.ebok;
    if (!opt.keep_epub) {
        std::error_code ec;
        fs::remove(item, ec);
        if (ec) return {false, "Cannot delete the EPUB file " + item.string() + ": " + ec.message() + ".", {}};
    }
    fs::path mobi = item;
    mobi.replace_extension(".mobi");
    try {
        // The temporary's constructor performs the whole rewrite of the .mobi, with the uuid used
        // as the ASIN. A failure throws and is turned into a failed result below.
        DualMobiMetaFix(mobi, uuid, is_pdoc);
        fs::path delivered = finalize ? finalize(opt, item) : mobi;
        return {true, "", delivered};
    } catch (const std::exception& e) {
        return {false, e.what(), {}};
    }
}

}  // namespace writers::kindle
