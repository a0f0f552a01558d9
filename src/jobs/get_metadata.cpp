#include "jobs/get_metadata.h"

#include "platform/file_system.h"

namespace rovev2adura {

// Defaults only; ComicInfo and PDF metadata come with the sources.
void getMetadata(model::ConversionOptions& opt, const std::filesystem::path&, const std::filesystem::path& source) {
    opt.comicinfo_chapters.clear();
    opt.comicinfo_xml.reset();
    opt.summary.clear();
    opt.volume.clear();
    opt.number.clear();
    opt.series.clear();
    if (opt.title == "defaulttitle") {
        std::filesystem::path p(platform::stripTrailingSeparators(source.string()));
        opt.title = std::filesystem::is_directory(p) ? p.filename().string() : p.stem().string();
    }
    if (opt.author == "defaultauthor") opt.authors = {"Folioforge"};
    else opt.authors = {opt.author};
}

}  // namespace rovev2adura
