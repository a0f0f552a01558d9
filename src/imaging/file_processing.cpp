#include "imaging/file_processing.h"

#include <exception>
#include <filesystem>

#include "imaging/comic_page.h"
#include "imaging/page_parser.h"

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
        for (auto& entry : parser.payload) {
            if (stop.stop_requested()) return {};
            step = "reading the colours";
            ComicPage page(opt, entry.mode, entry.source, std::move(entry.image), entry.page_background_color,
                           entry.fill);
            auto boundary = [&](const char* next) {
                step = next;
                return stop.stop_requested();
            };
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
            if (boundary("correcting the gamma")) return {};
            page.gammaCorrectImage();
            if (!page.colorOutput) page.convertToGrayscale();
            if (boundary("adjusting the contrast")) return {};
            page.autocontrastImage();
            if (boundary("resizing")) return {};
            page.resizeImage();
            if (boundary("erasing rainbow artifacts")) return {};
            page.optimizeForDisplay(opt.eraserainbow, page.colorOutput);
            if (!page.colorOutput && opt.forcepng) {
                if (boundary("quantizing")) return {};
                if (!opt.noquantize) page.quantizeImage();
                if (opt.format == "PDF" || (opt.profile == "KDX" && opt.format == "CBZ") || opt.pnglegacy)
                    page.convertToGrayscale();
            }
            if (boundary("saving")) return {};
            result.pages.push_back(page.saveToDir());
            result.decisions.push_back(std::move(page.decisions));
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
