#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "model/conversion_options.h"
#include "model/job_record.h"
#include "model/progress_sink.h"
#include "writers/azw3.h"

namespace jobs {

// Names the pages of a book by their names in the source, as the user knows them:
// built from the renamed pages (path in the pages folder -> path in the source) and the
// cover page.
class SourcePageNames {
public:
    SourcePageNames(const std::map<std::string, std::string>& pageSources, const std::string& coverPage);
    // The source name of the page an image or page document of the book (its path below
    // OEBPS) was made from; its own file name for a page the job made itself.
    std::string operator()(const std::string& href) const;

private:
    std::map<std::string, std::string> byStem_;
    std::string cover_;
};

// The one warning line about an AZW3 book whose images had to be lowered to fit
// `limitKiB`: how many pages, the lowest quality and the page it went to, and how far
// pages were scaled down; empty when no image was lowered. It names no option: the
// window has none.
std::string loweredImagesWarning(const writers::kindle::Azw3Result& result, int limitKiB,
                                 const SourcePageNames& names);

// Writes one volume's AZW3 book from the Kindle EPUB files unpacked in `volume`, says
// which pages were lowered to fit the image limit (on the console and to the sink), and
// for a receipt notes every page image's record in `record`.
void writeAzw3Volume(const model::ConversionOptions& opt, const std::filesystem::path& volume,
                     const std::filesystem::path& out, const std::string& jp, model::ProgressSink* sink,
                     model::JobRecord* record, const SourcePageNames& names);

}  // namespace jobs
