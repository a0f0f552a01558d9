#include "imaging/file_processing.h"

#include <exception>
#include <filesystem>

#include "imaging/comic_page.h"
#include "imaging/page_parser.h"
#include "model/page_files.h"

namespace imaging {

FileResult imgFileProcessing(const WorkItem& work, std::stop_token stop) {
    FileResult result;
    result.source = (std::filesystem::path(work.folder) / work.file).string();
    const model::ConversionOptions& opt = *work.options;
    std::string step = "opening the page";
    try {
        std::string blankReason;
        ComicPageParser parser({work.folder, work.file}, opt, work.blankTest ? &blankReason : nullptr);
        if (work.blankTest) result.blankReason = blankReason;
        result.truncated = parser.truncated;
        auto boundary = [&](const char* next) {
            step = next;
            return stop.stop_requested();
        };
        // Tones, size, palette and file: the steps every page and every panel page takes.
        auto finish = [&](ComicPage& page) {
            if (boundary("correcting the gamma")) return false;
            page.gammaCorrectImage();
            if (!page.colorOutput) page.convertToGrayscale();
            if (boundary("adjusting the contrast")) return false;
            page.autocontrastImage();
            if (boundary("resizing")) return false;
            page.resizeImage();
            if (boundary("erasing rainbow artifacts")) return false;
            page.optimizeForDisplay(opt.eraserainbow, page.colorOutput);
            if (!page.colorOutput && opt.forcepng) {
                if (boundary("quantizing")) return false;
                if (!opt.noquantize) page.quantizeImage();
                if (opt.format == "PDF" || (opt.profile == "KDX" && opt.format == "CBZ") || opt.pnglegacy)
                    page.convertToGrayscale();
            }
            if (boundary("saving")) return false;
            result.pages.push_back(page.saveToDir());
            result.decisions.push_back(std::move(page.decisions));
            return true;
        };
        // A panel page exists to show its panel as large as the screen allows: it is
        // enlarged to the screen like a page with --upscale, however small the panel.
        model::ConversionOptions panelOptions;
        if (opt.panel_pages) {
            panelOptions = opt;
            panelOptions.upscale = true;
        }
        for (auto& entry : parser.payload) {
            if (stop.stop_requested()) return {};
            step = "reading the colours";
            ComicPage page(opt, entry.mode, entry.source, std::move(entry.image), entry.page_background_color,
                           entry.fill);
            page.placement = std::move(entry.placement);
            // Panels are found on the page as split or turned, at full resolution, and panel
            // pages are cut from it before any crop: a crop takes nothing from a panel.
            std::vector<Image> cuts;
            if (opt.detect_panels) {
                if (boundary("finding the panels")) return {};
                page.detectPanels();
                if (opt.panel_pages && page.panels.size() >= 2) cuts = page.cutPanels();
            }
            if (opt.cropping == 2 && !opt.webtoon) {
                if (boundary("cropping the page number")) return {};
                page.cropPageNumber(opt.croppingp, opt.croppingm);
            }
            if (opt.cropping == 1 && !opt.webtoon) {
                if (boundary("cropping the margins")) return {};
                page.cropMargin(opt.croppingp, opt.croppingm);
            }
            if (opt.interpanelcrop > 0) {
                if (boundary("cropping between panels")) return {};
                page.cropInterPanelEmptySections(opt.interpanelcrop == 1 ? "horizontal" : "both");
            }
            if (!finish(page)) return {};
            const std::string pageFile = result.pages.back().first;
            // Each panel page shows one panel, upright, as a page of its own: its name is the
            // page's own with the panel's number after the marker, so it sorts right after
            // the page. Cropping is not repeated: the cut is the panel's box.
            for (std::size_t k = 0; k < cuts.size(); ++k) {
                step = "making the panel pages";
                const ComicPage::Panel shown = page.panels[k];
                ComicPage panel(panelOptions, "N", entry.source, std::move(cuts[k]), entry.page_background_color,
                                entry.fill, page.color);
                panel.targetPathOrder = page.targetPathOrder + model::panelPageSuffix(static_cast<int>(k) + 1);
                panel.panels = {{0, 0, double(panel.image.width), double(panel.image.height), shown.source}};
                panel.decisions.panelOrdinal = static_cast<int>(k) + 1;
                panel.decisions.panelOf = pageFile;
                if (!finish(panel)) return {};
            }
        }
    } catch (const NotEnoughMemoryError& e) {
        result.pages.clear();
        result.decisions.clear();
        result.error = model::TaskError{"The page \"" + work.file + "\" " + e.what() + ".",
                                        "imgFileProcessing: " + work.file + ", " + step};
    } catch (const std::exception& e) {
        std::string what = e.what();
        std::string message = step == "opening the page"
                                  ? "Cannot read the page \"" + work.file + "\": " + what + (what.ends_with(".") ? "" : ".")
                                  : what + (what.ends_with(".") ? "" : ".") + " (page \"" + work.file + "\", " + step + ")";
        result.pages.clear();
        result.decisions.clear();
        if (work.blankTest && step == "opening the page") result.openFailure = what;
        result.error = model::TaskError{message, "imgFileProcessing: " + work.file + ", " + step};
    }
    return result;
}

}  // namespace imaging
