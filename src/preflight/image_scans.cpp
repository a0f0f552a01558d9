/*
 * Picks a scan for a source by what it is: a folder, an EPUB, a CBZ or ZIP archive, or a single
 * page image; any other file gets a DEFERRED_SCAN note. Folder scans go through ImageTreeScan,
 * whose constructor checks every page in parallel, each into its own report, and may leave decodes
 * waiting. A caller resolves waiting pages either with decoded or undecodable, on a ticket found
 * through claim by file identity, or with decode_waiting. finish then merges the per-page reports
 * in path order and adds the device warnings once. Archive members are checked serially in entry
 * order into one report.
 */
#include "preflight/scans.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include <sys/stat.h>

#include "platform/cancel.h"
#include "platform/task_pool.h"
#include "platform/text.h"
#include "preflight/image_checks.h"
#include "preflight/scan_util.h"
#include "preflight/zip_reader.h"

namespace preflight {

namespace fs = std::filesystem;

namespace {

// Every page image at any depth below the folder, sorted by path. Folders that cannot
// be read are passed over: the scan reports on what it can see.
std::vector<fs::path> collectImages(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // An error opening the folder or advancing the walk sets ec and ends the loop, keeping the
    // pages found so far.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        // is_regular_file follows links, so a link to a file counts; a type error makes the entry
        // count as not a file.
        if (it->is_regular_file(typeError) && isPageImageExtension(it->path().extension().string()))
            found.push_back(it->path());
    }
    // Sorting by path fixes page order and so the order of findings in finish.
    std::sort(found.begin(), found.end());
    return found;
}

// The file's (device, inode): what survives a rename within the work folder.
std::optional<std::pair<std::uint64_t, std::uint64_t>> identityOf(const fs::path& file) {
    struct stat st {};
    // A file that cannot be stat'ed has no identity and so cannot be claimed.
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino));
}

}  // namespace

PreflightReport scan_source(const fs::path& source, const std::string& profile,
                            const std::string& output_format, std::stop_token stop) {
    std::error_code ec;
    // A folder wins over any name; after that, the name's suffix decides, in any letter case.
    if (fs::is_directory(source, ec)) return scan_image_tree(source, profile, output_format, stop);
    const std::string name = path_name(source.string());
    if (platform::endsWithNoCase(name, ".epub")) return scan_epub(source, profile, output_format, stop);
    if (platform::endsWithNoCase(name, ".cbz") || platform::endsWithNoCase(name, ".zip"))
        return scan_zip_images(source, profile, output_format, stop);
    PreflightReport report(source.string());
    // A single image is checked without deferral and gets no device warnings.
    if (isPageImageExtension(fs::path(name).extension().string())) {
        _check_image_file(source, report, profile, output_format);
    } else {
        report.add("info", "DEFERRED_SCAN",
                   "This format is scanned after its pages are extracted during conversion.", name);
    }
    return report;
}

PreflightReport scan_image_tree(const fs::path& source, const std::string& profile,
                                const std::string& output_format, std::stop_token stop) {
    // No deferral here, so every page is fully decoded before finish merges the reports.
    return ImageTreeScan(source, profile, output_format, false, stop).finish();
}

ImageTreeScan::ImageTreeScan(const fs::path& folder, const std::string& profile, const std::string& output_format,
                             bool defer_decodes, std::stop_token stop)
    : folder_(folder), profile_(profile), output_format_(output_format) {
    for (fs::path& image : collectImages(folder)) {
        std::string location = path_name(image.string());
        // Lexical, so a page that is a link to elsewhere keeps its place in the folder.
        const fs::path rel = image.lexically_relative(folder);
        if (!rel.empty()) location = rel.generic_string();
        // part starts as an empty report; waiting is set from the check's result below.
        pages_.push_back(Page{std::move(image), std::move(location), PreflightReport(), false});
    }
    // Every image is checked, so the checks run on all processors; each fills a report of
    // its own and the findings are merged in path order, as a serial scan would list them.
    {
        // Each task writes only its own pages_[i], and the vector is not resized while the pool
        // runs. The pool's scope ends before throwIfStopped, so no task still touches pages_ when
        // cancellation throws.
        platform::TaskPool pool(0, stop);
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            pool.submit(
                [this, &profile, &output_format, defer_decodes, i] {
                    Page& page = pages_[i];
                    page.waiting = _check_image_file(page.path, page.part, profile, output_format, folder_,
                                                     defer_decodes);
                    return i;
                },
                [](std::size_t) {});
        }
        pool.wait();
    }
    // On cancellation the constructor throws, so no half-checked scan is returned.
    platform::throwIfStopped(stop);
    // Only waiting pages are indexed. If two paths share an identity, emplace keeps the first in
    // sorted order.
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i].waiting)
            if (auto id = identityOf(pages_[i].path)) identities_.emplace(*id, i);
}

bool ImageTreeScan::blocked() const {
    // An empty folder counts as blocked, as does any page whose report is not ok; a page still
    // waiting does not count as a failure by itself.
    return pages_.empty() ||
           std::any_of(pages_.begin(), pages_.end(), [](const Page& page) { return !page.part.ok(); });
}

// The fallback for unclaimed pages: each waiting page is checked again from scratch without
// deferral. Its header-only findings are cleared first because the full check adds them again.
void ImageTreeScan::decode_waiting(std::stop_token stop) {
    platform::TaskPool pool(0, stop);
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (!pages_[i].waiting) continue;
        pool.submit(
            [this, i] {
                Page& page = pages_[i];
                page.part = PreflightReport();
                _check_image_file(page.path, page.part, profile_, output_format_, folder_);
                page.waiting = false;
                return i;
            },
            [](std::size_t) {});
    }
    pool.wait();
    platform::throwIfStopped(stop);
}

// Maps a file, under any name, back to its page by device and inode; a page already resolved
// yields nothing.
std::optional<std::size_t> ImageTreeScan::claim(const fs::path& file) const {
    const auto id = identityOf(file);
    if (!id) return std::nullopt;
    const auto found = identities_.find(*id);
    if (found == identities_.end() || !pages_[found->second].waiting) return std::nullopt;
    return found->second;
}

void ImageTreeScan::decoded(std::size_t ticket, const std::string& blank_reason) {
    Page& page = pages_.at(ticket);
    // A second verdict for a ticket, or one for a page decode_waiting already finished, is
    // ignored; an out-of-range ticket makes at() throw.
    if (!page.waiting) return;
    _add_blank_finding(page.part, blank_reason, page.location);
    // Counted here because the deferred check returned before counting.
    ++page.part.images_checked;
    page.waiting = false;
}

void ImageTreeScan::undecodable(std::size_t ticket, const std::string& failure) {
    Page& page = pages_.at(ticket);
    if (!page.waiting) return;
    // A page that cannot be decoded reports only that, as in a scan that decodes first.
    page.part = PreflightReport();
    _add_decode_failure(page.part, failure, page.location);
    page.waiting = false;
}

PreflightReport ImageTreeScan::finish() const {
    PreflightReport report(folder_.string());
    // A folder with no pages gets only NO_IMAGES and no device warnings.
    if (pages_.empty()) {
        report.add("error", "NO_IMAGES", "No supported page images were found.", path_name(folder_.string()));
        return report;
    }
    std::vector<std::string> names;
    for (const Page& page : pages_) {
        for (const auto& issue : page.part.issues)
            report.add(issue.severity, issue.code, issue.message, issue.location);
        report.images_checked += page.part.images_checked;
        // Only file names feed the PNG count, judged by extension.
        names.push_back(page.path.filename().string());
    }
    _add_png_device_warning(report, names, profile_, output_format_);
    _add_device_format_warning(report, profile_, output_format_);
    return report;
}

PreflightReport scan_zip_images(const fs::path& source, const std::string& profile,
                                const std::string& output_format, std::stop_token stop) {
    PreflightReport report(source.string());
    const std::string name = path_name(source.string());
    try {
        ZipReader zip(source);
        // A damaged member is reported by its name and the scan goes on.
        if (auto damaged = zip.firstDamagedMember())
            report.add("error", "ZIP_CRC", "The archive contains damaged data.", *damaged);
        std::vector<std::size_t> members;
        // Members are chosen by name suffix in archive order, and folder entries are skipped.
        for (std::size_t i = 0; i < zip.entries().size(); ++i)
            if (!zip.entries()[i].folder && endsWithPageImageExtension(zip.entries()[i].name))
                members.push_back(i);
        if (members.empty()) {
            report.add("error", "NO_IMAGES", "No supported page images were found in the archive.", name);
            return report;
        }
        std::size_t pngCount = 0;
        for (std::size_t index : members) {
            // Cancellation is checked before each member; the Cancelled catch below lets it pass
            // the BAD_ARCHIVE handler.
            platform::throwIfStopped(stop);
            const std::string& member = zip.entries()[index].name;
            // PNGs are counted by name even when their bytes then fail to read.
            if (platform::endsWithNoCase(member, ".png")) ++pngCount;
            std::optional<MemberBytes> data;
            try {
                data.emplace(zip.readMember(index));
            } catch (const std::exception& e) {
                report.add("error", "IMAGE_READ",
                           "Page image cannot be read: " + util::failureText(e.what()), member);
                continue;
            }
            // No deferral for members, so the result is dropped; data keeps the bytes alive for
            // the call.
            _check_image_bytes(data->view(), member, report);
        }
        _add_png_device_warning(report, pngCount, profile, output_format);
        _add_device_format_warning(report, profile, output_format);
    } catch (const platform::Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        report.add("error", "BAD_ARCHIVE", "The archive cannot be opened: " + util::failureText(e.what()),
                   name);
    }
    return report;
}

}  // namespace preflight
