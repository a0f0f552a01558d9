#include "preflight/scans.h"

#include <algorithm>
#include <optional>
#include <system_error>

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
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && isPageImageExtension(it->path().extension().string()))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

PreflightReport scan_source(const fs::path& source, const std::string& profile,
                            const std::string& output_format, std::stop_token stop) {
    std::error_code ec;
    if (fs::is_directory(source, ec)) return scan_image_tree(source, profile, output_format, stop);
    const std::string name = path_name(source.string());
    if (platform::endsWithNoCase(name, ".epub")) return scan_epub(source, profile, output_format, stop);
    if (platform::endsWithNoCase(name, ".cbz") || platform::endsWithNoCase(name, ".zip"))
        return scan_zip_images(source, profile, output_format, stop);
    PreflightReport report(source.string());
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
    PreflightReport report(source.string());
    const std::vector<fs::path> images = collectImages(source);
    if (images.empty()) {
        report.add("error", "NO_IMAGES", "No supported page images were found.", path_name(source.string()));
        return report;
    }
    // Every image is decoded, so the checks run on all processors; each fills a report of
    // its own and the findings are merged in path order, as a serial scan would list them.
    std::vector<PreflightReport> parts(images.size());
    {
        platform::TaskPool pool(0, stop);
        for (std::size_t i = 0; i < images.size(); ++i) {
            pool.submit(
                [&images, &profile, &output_format, &source, i] {
                    PreflightReport part;
                    _check_image_file(images[i], part, profile, output_format, source);
                    return std::make_pair(i, std::move(part));
                },
                [&parts](std::pair<std::size_t, PreflightReport> done) { parts[done.first] = std::move(done.second); });
        }
        pool.wait();
    }
    platform::throwIfStopped(stop);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < images.size(); ++i) {
        for (const auto& issue : parts[i].issues) report.add(issue.severity, issue.code, issue.message, issue.location);
        report.images_checked += parts[i].images_checked;
        names.push_back(images[i].filename().string());
    }
    _add_png_device_warning(report, names, profile, output_format);
    _add_device_format_warning(report, profile, output_format);
    return report;
}

PreflightReport scan_zip_images(const fs::path& source, const std::string& profile,
                                const std::string& output_format, std::stop_token stop) {
    PreflightReport report(source.string());
    const std::string name = path_name(source.string());
    try {
        ZipReader zip(source);
        if (auto damaged = zip.firstDamagedMember())
            report.add("error", "ZIP_CRC", "The archive contains damaged data.", *damaged);
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < zip.entries().size(); ++i)
            if (!zip.entries()[i].folder && endsWithPageImageExtension(zip.entries()[i].name))
                members.push_back(i);
        if (members.empty()) {
            report.add("error", "NO_IMAGES", "No supported page images were found in the archive.", name);
            return report;
        }
        std::size_t pngCount = 0;
        for (std::size_t index : members) {
            platform::throwIfStopped(stop);
            const std::string& member = zip.entries()[index].name;
            if (platform::endsWithNoCase(member, ".png")) ++pngCount;
            std::optional<MemberBytes> data;
            try {
                data.emplace(zip.readMember(index));
            } catch (const std::exception& e) {
                report.add("error", "IMAGE_READ",
                           "Page image cannot be read: " + util::failureText(e.what()), member);
                continue;
            }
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
