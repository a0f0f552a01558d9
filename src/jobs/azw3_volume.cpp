/*
 * Turns the result of one AZW3 build into a warning for the user and into per-page records of the
 * job. writeAzw3Volume fills the writer's settings from the conversion options and runs buildAZW3.
 * It then hands the stored images to loweredImagesWarning, which counts the pages that were
 * lowered and names the one that lost most through SourcePageNames. Last, it groups the images by
 * pageKey and rewrites the AZW3 entries of each matching output page in the job record. pageStem
 * and pageKey reduce file names so that the parts of one page meet under one key.
 */
#include "jobs/azw3_volume.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "model/console.h"
#include "model/profiles.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

// The page a file of the book belongs to: its name without extension, page marker and
// Scribe part ("ozm-0018-ozm-x-above.jpg" -> "ozm-0018").
std::string pageStem(const std::string& href) {
    // A marker at position 0 is left alone, so "-ozm-0001" stays whole instead of becoming an
    // empty stem.
    std::string stem = fs::path(href).stem().string();
    if (const auto marker = stem.rfind("-ozm-"); marker != std::string::npos && marker > 0)
        stem.resize(marker);
    return stem;
}

// The two records of a Scribe page cut in two are one page.
std::string pageKey(const std::string& href) {
    // The parent directory stays in the key, so equal stems in different folders remain different
    // pages: "Images/p12-below.jpg" gives "Images/p12".
    std::string stem = fs::path(href).stem().string();
    for (const char* part : {"-above", "-below"})
        if (platform::endsWith(stem, part)) stem.resize(stem.size() - std::string(part).size());
    return (fs::path(href).parent_path() / stem).generic_string();
}

std::string percent(double scale) {
    // Floors to whole percent but never reports less than 1: a scale of 0.456 gives "45 %", and
    // 0.004 gives "1 %" rather than "0 %".
    return std::to_string(std::max(1, static_cast<int>(std::floor(scale * 100.0)))) + " %";
}

}  // namespace

SourcePageNames::SourcePageNames(const std::map<std::string, std::string>& pageSources,
                                 const std::string& coverPage) {
    // emplace keeps the first source seen for a stem. The map is walked in key order, so when two
    // pages share a stem, the one with the smaller page name wins.
    for (const auto& [page, source] : pageSources) byStem_.emplace(fs::path(page).stem().string(), source);
    // When coverPage is not among the pages, cover_ stays empty and the cover is reported by its
    // bare file name.
    if (auto it = pageSources.find(coverPage); it != pageSources.end()) cover_ = it->second;
}

std::string SourcePageNames::operator()(const std::string& href) const {
    const fs::path path(href);
    // The EPUB writer's cover is made from the book's first page.
    if (path.filename() == "cover.jpg" && path.parent_path() == "Images")
        return cover_.empty() ? "cover.jpg" : "the cover (" + cover_ + ")";
    // The lookup goes by pageStem, so a file with a "-ozm-" marker still finds its source page.
    // Any other file falls back to its file name.
    if (auto it = byStem_.find(pageStem(href)); it != byStem_.end()) return it->second;
    return path.filename().string();
}

std::string loweredImagesWarning(const writers::kindle::Azw3Result& result, int limitKiB,
                                 const SourcePageNames& names) {
    std::set<std::string> pages, lowered, scaled;
    bool cover = false;
    const writers::kindle::StoredImage* lowest = nullptr;
    bool lowestIsCover = false;
    double smallest = 1.0;
    for (const auto& image : result.images) {
        // With an empty result.cover no image counts as the cover. The cover is left out of the
        // page total in the message.
        const bool isCover = !result.cover.empty() && image.image == result.cover;
        if (!isCover) pages.insert(pageKey(image.image));
        if (!image.lowered) continue;
        if (isCover)
            cover = true;
        else
            lowered.insert(pageKey(image.image));
        // Only lowered images reach here, so `smallest` is the least scale among lowered images
        // and stays 1.0 when none was scaled.
        if (image.scale < 1.0) {
            scaled.insert(pageKey(image.image));
            smallest = std::min(smallest, image.scale);
        }
        // The page that lost most: the lowest quality, then the smallest scale; a page
        // rather than the cover made from it.
        const bool lower =
            !lowest || image.quality < lowest->quality ||
            (image.quality == lowest->quality &&
             (image.scale < lowest->scale || (image.scale == lowest->scale && lowestIsCover && !isCover)));
        if (lower) {
            lowest = &image;
            lowestIsCover = isCover;
        }
    }
    // `lowest` is set only for lowered images, so a build that lowered nothing yields an empty
    // string and no warning.
    if (!lowest) return {};
    std::string what;
    // Reaching here with no lowered pages means only the cover was lowered. Otherwise it reads,
    // for example, "3 of 40 pages and the cover were".
    if (lowered.empty())
        what = "The cover was";
    else
        what = std::to_string(lowered.size()) + " of " + std::to_string(pages.size()) + " pages" +
               (cover ? " and the cover" : "") + (lowered.size() == 1 && !cover ? " was" : " were");
    std::string text = what + " lowered to fit the AZW3 image limit of " + std::to_string(limitKiB) +
                       " KiB: the lowest JPEG quality used is " + std::to_string(lowest->quality) + ", on " +
                       names(lowest->image);
    if (scaled.size() == 1)
        text += "; 1 page did not fit even at quality " + std::to_string(lowest->quality) +
                " and was scaled down to " + percent(smallest) + " of its width";
    else if (scaled.size() > 1)
        text += "; " + std::to_string(scaled.size()) + " pages did not fit even at quality " +
                std::to_string(lowest->quality) + " and were scaled down, to " + percent(smallest) +
                " of their width at the least";
    return text + ".";
}

void writeAzw3Volume(const model::ConversionOptions& opt, const fs::path& volume, const fs::path& out,
                     const std::string& jp, model::ProgressSink* sink, model::JobRecord* record,
                     const SourcePageNames& names) {
    writers::kindle::Azw3Settings settings;
    // The document type follows the MOBI rule: personal documents unless asked or custom.
    settings.ebok = opt.ebok || !model::ProfileData::inProfilesKindlePDOC(opt.profile);
    const int limitKiB = opt.azw3imagelimit.value_or(model::kAzw3DefaultImageLimitKiB);
    // KiB to bytes: the limit of 1024 becomes 1048576.
    settings.imageLimit = static_cast<std::uintmax_t>(limitKiB) * 1024;
    settings.jpegQuality = opt.jpegquality.value_or(85);
    settings.mozjpeg = opt.mozjpeg;
    // names is captured by reference, which holds for as long as `settings` lives, and that ends
    // with this function.
    settings.pageName = [&names](const std::string& href) { return names(href); };
    settings.stop = opt.stop;
    const writers::kindle::Azw3Result result = writers::kindle::buildAZW3(volume, out, settings);

    if (const std::string warning = loweredImagesWarning(result, limitKiB, names); !warning.empty()) {
        model::print(jp + "Warning: " + warning);
        // The console gets the raw text; the window gets it HTML-escaped.
        if (model::reportsToWindow(sink)) sink->addMessage(platform::htmlEscape(warning), "warning", false);
    }
    if (!record) return;
    // Images are keyed by pageKey of their file name alone, so both halves of a split page gather
    // under one entry.
    std::map<std::string, std::vector<const writers::kindle::StoredImage*>> byPage;
    for (const auto& image : result.images)
        byPage[pageKey(fs::path(image.image).filename().string())].push_back(&image);
    for (auto& [processed, outputs] : record->processed) {
        for (model::OutputPage& page : outputs) {
            const auto it = byPage.find(pageKey(page.file));
            if (it == byPage.end()) continue;
            // Clearing first replaces the entries of an earlier run instead of adding to them.
            // Pages with no matching image keep their list as it was.
            page.azw3.clear();
            for (const auto* image : it->second) {
                model::Azw3ImageRecord r;
                r.file = fs::path(image->image).filename().string();
                r.bytes = image->bytes;
                // An image that was not lowered reports the quality the page's own decisions
                // chose. A lowered one reports the quality the writer fell back to.
                r.quality = image->lowered ? image->quality : page.decisions.quality;
                r.scale = image->scale;
                r.lowered = image->lowered;
                page.azw3.push_back(std::move(r));
            }
        }
    }
}

}  // namespace jobs
