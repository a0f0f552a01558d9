#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "model/conversion_options.h"
#include "model/progress_sink.h"

namespace platform {
class TaskPool;
}

namespace writers::kindle {

// Outcome of one KindleGen run.
struct MobiResult {
    // 0 success; 1 KindleGen printed an error line; 23026 EPUB too large (or ":E23026:");
    // 23028 ":E23028:"; -1 failure without a recognised error line.
    int code = 0;
    std::string error;  // empty on success, else the text to show
    std::filesystem::path epub;
    std::vector<std::string> warnings;  // KindleGen's warning lines, in output order
    bool operator==(const MobiResult&) const = default;
};

// Outcome of makeMOBIFix: ok, or the failure's text. `mobi` is where the fixed MOBI
// ended up (the passthrough destination for an EPUB-passthrough job).
struct MobiFixResult {
    bool ok = true;
    std::string error;
    std::filesystem::path mobi;
};

// EPUBs of this size or more are not handed to KindleGen (600 MiB).
inline constexpr std::uintmax_t kKindleGenMaxEpubBytes = 629'145'600;

// KindleGen runs at once for a machine with this much memory: 1 up to 2 GB, 2 up to
// 4 GB, else 4 (GB = 10^9 bytes).
unsigned mobiPoolSize(std::uint64_t totalMemoryBytes);

// Reads the output of a KindleGen run that ended with `status` != 0. `dumpLog` is set
// when an error line asks for the whole output to be kept in a log file.
MobiResult classifyKindleGenOutput(long long status, const std::string& output, const std::filesystem::path& epub,
                                   bool webtoon, bool* dumpLog = nullptr);

// "kindlegen-log-YYYY-MM-DDTHH-MM-SS-mmm.txt" for the current local time.
std::string kindlegenLogName();

// Converts one EPUB with KindleGen; never throws.
MobiResult makeMOBIWorker(const std::filesystem::path& item, bool webtoon, std::stop_token stop = {});

// What one MOBI stage shares between its result callbacks (all on the driving thread).
struct MobiStage {
    std::vector<MobiResult> results;
    platform::TaskPool* pool = nullptr;
    model::ProgressSink* sink = nullptr;
};

// Result callback of one finished run: records it, stops the pool at the first failure
// or when the user asked to stop, and reports warnings.
void makeMOBIWorkerTick(MobiStage& stage, MobiResult output);

// Converts every EPUB of `work` with KindleGen, several at a time. Returns the results
// in the order the runs finished; after the first failure, queued EPUBs get none.
// `workers` == 0 sizes the pool from the machine's memory (tests pass a fixed count).
std::vector<MobiResult> makeMOBI(const std::vector<std::filesystem::path>& work, const model::ConversionOptions& opt,
                                 model::ProgressSink* qtgui, unsigned workers = 0);

// Delivers a fixed MOBI: given the job's options and the EPUB it was made from, moves
// it where it belongs and returns its final path (the passthrough finaliser of the jobs
// layer; the MOBI stays beside the EPUB for an ordinary job).
using MobiFinaliser =
    std::function<std::filesystem::path(const model::ConversionOptions&, const std::filesystem::path& epub)>;

// Deletes the EPUB unless `keep_epub`, rewrites the MOBI's document type and ASIN
// (`uuid`), then hands it to `finalize`. Never throws.
MobiFixResult makeMOBIFix(const model::ConversionOptions& opt, const std::filesystem::path& item,
                          const std::string& uuid, const MobiFinaliser& finalize);

}  // namespace writers::kindle
