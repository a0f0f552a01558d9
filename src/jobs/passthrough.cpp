/*
 * Prepares an EPUB to be turned into MOBI without changing its contents, and places the resulting
 * MOBI afterwards. prepare_passthrough_epub copies the source into a new staging folder, picks the
 * final path with get_passthrough_destination and records it in opt.passthrough_destinations under
 * the staged copy's path. finalize_passthrough_mobi runs once a MOBI sits beside the staged EPUB:
 * it looks that key up, moves the MOBI there and drops the staging folder when it is empty. Both
 * calls must use the same staged path string for the lookup to succeed.
 */
#include "jobs/passthrough.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

#include "jobs/preflight_report.h"
#include "model/console.h"
#include "model/errors.h"
#include "platform/file_system.h"
#include "platform/misc.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "preflight/scans.h"

namespace jobs {

namespace fs = std::filesystem;

namespace {

const char* const kNotAnEpub = "EPUB → MOBI (preserve book) accepts a single .epub file as input.";

// Copies a file with its permissions and access and modification times.
void copyKeepingTimes(const fs::path& from, const fs::path& to) {
    // copy_file throws when `to` already exists; the times are then read with stat and set with
    // utimensat at nanosecond precision, and a failure throws system_error naming the path.
    fs::copy_file(from, to);
    fs::permissions(to, fs::status(from).permissions());
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), from.string());
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0)
        throw std::system_error(errno, std::generic_category(), to.string());
}

bool pathExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

void createFolders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw model::UserWarning("Cannot create the output folder " + folder.string() + ": " + ec.message() + ".");
}

// Moves a file, copying across file systems; the copy is written under a temporary
// name and renamed into place, so the destination never holds half a file.
void moveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // A plain rename works within one file system; only a cross-device error falls back to
    // copying, and any other error is thrown.
    fs::rename(from, to, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link)
        throw std::runtime_error("Cannot move " + from.string() + " to " + to.string() + ": " + ec.message() + ".");
    // If the copy or the final rename fails, the partial file is removed and the destination is
    // left as it was.
    const fs::path partial = platform::partialPathFor(to);
    fs::copy_file(from, partial, ec);
    if (!ec) fs::rename(partial, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw std::runtime_error("Cannot move " + from.string() + " to " + to.string() + ": " + ec.message() + ".");
    }
    fs::remove(from, ec);
}

}  // namespace

std::vector<fs::path> prepare_passthrough_epub(model::ConversionOptions& opt, const fs::path& source,
                                               const std::string& job_progress, model::ProgressSink* sink) {
    std::error_code ec;
    // Requires both an .epub suffix in any case and a regular file, so a folder named "x.epub" is
    // refused.
    if (!platform::endsWithNoCase(source.string(), ".epub") || !fs::is_regular_file(source, ec))
        throw model::UserWarning(kNotAnEpub);
    if (opt.preflight)
        publish_preflight_report(preflight::scan_epub(source, opt.profile, "MOBI-PASSTHROUGH"),
                                 job_progress + "Source EPUB", sink);
    model::print(job_progress + "Preserving EPUB text, layout, navigation, and resources...");

    // With tempdir set, the staging folder goes beside the source; otherwise TempDirGuard gets an
    // empty parent.
    const fs::path parent = opt.tempdir ? fs::absolute(source).parent_path() : fs::path{};
    platform::TempDirGuard staging("OZM-book-", parent);
    const fs::path staged = staging.path() / source.filename();
    copyKeepingTimes(source, staged);
    const fs::path destination = get_passthrough_destination(source, opt.output);
    opt.passthrough_destinations[staged.string()] = destination.string();
    opt.uuid = platform::uuid4();
    // One cover entry with no image, tied to the new UUID.
    opt.covers = {{nullptr, opt.uuid}};
    // Released only after the destination is recorded, so the staged folder stays for the later
    // conversion step.
    staging.release();
    return {staged};
}

fs::path get_passthrough_destination(const fs::path& source, const std::optional<std::string>& requested_output) {
    // Trailing separators are stripped so the stem is taken from the last real component.
    const fs::path src = platform::stripTrailingSeparators(source.string());
    fs::path destination;
    if (requested_output) {
        const fs::path requested = fs::absolute(*requested_output);
        // A requested path ending in .mobi in any case is the file itself and its folder is
        // created; anything else is a folder that is created and receives "<stem>.mobi".
        if (platform::toLower(requested.extension().string()) == ".mobi") {
            destination = requested;
            createFolders(requested.parent_path());
        } else {
            createFolders(requested);
            destination = requested / (src.stem().string() + ".mobi");
        }
    } else {
        destination = fs::absolute(src).replace_extension(".mobi");
    }
    // A taken name becomes "<stem>_forge<n>.mobi" with the smallest free n from 0; e.g. with
    // Book.mobi taken the result is Book_forge0.mobi, and with that taken too, Book_forge1.mobi.
    if (pathExists(destination)) {
        const fs::path folder = destination.parent_path();
        const std::string stem = destination.stem().string();
        for (unsigned long n = 0;; ++n) {
            fs::path candidate = folder / (stem + "_forge" + std::to_string(n) + ".mobi");
            if (!pathExists(candidate)) return candidate;
        }
    }
    return destination;
}

fs::path finalize_passthrough_mobi(const model::ConversionOptions& opt, const fs::path& staged_epub) {
    fs::path mobi = staged_epub;
    mobi.replace_extension(".mobi");
    auto it = opt.passthrough_destinations.find(staged_epub.string());
    // A staged EPUB with no recorded destination is an ordinary one, so its MOBI path is returned
    // and nothing is moved.
    if (it == opt.passthrough_destinations.end()) return mobi;
    const fs::path destination = it->second;
    moveFile(mobi, destination);
    // The staging folder goes once nothing of the book is left in it.
    std::error_code ignored;
    // An is_empty error reads as not empty, so the folder is then kept.
    if (fs::is_empty(staged_epub.parent_path(), ignored)) platform::removeTreeQuietly(staged_epub.parent_path());
    return destination;
}

}  // namespace jobs
