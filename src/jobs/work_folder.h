#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "model/conversion_options.h"
#include "model/progress_sink.h"

namespace jobs {

// Stages the source in a new work folder ("OZM-" + random suffix) and returns the
// work folder's root; the pages are in its "OEBPS/Images". With `pagesFolder` given
// (file fusion) that folder itself receives the pages.
std::filesystem::path getWorkFolder(const std::filesystem::path& source, const model::ConversionOptions& opt,
                                    const std::optional<std::filesystem::path>& pagesFolder = std::nullopt);

// The pages folder of a work folder.
std::filesystem::path pagesFolderOf(const std::filesystem::path& workFolder);

// Creates a work folder in the system temporary directory, or beside the source with `tempdir`.
std::filesystem::path createWorkFolder(const std::filesystem::path& source, const model::ConversionOptions& opt);

// Removes stale temporary folders with `prefix` from the system temporary directory;
// the folders of jobs that are still running, in any process, are kept.
void checkPre(const std::string& prefix = "OZM-");

// Deletes non-page files and emptied folders; fails with the "No images detected." text
// when nothing is left.
void removeNonImages(const std::filesystem::path& pagesFolder);

struct SanitizeResult {
    std::map<std::string, std::string> chapterNames;  // new folder name -> old name
    std::filesystem::path cover;                      // the first page, after renaming
    // Every page's new path below the folder ("/"-separated) -> its path before renaming.
    std::map<std::string, std::string> pageSources;
};
// Renames pages to prefix + "-0001" ... in reading order and chapter folders by slugify.
SanitizeResult sanitizeTree(const std::filesystem::path& folder, const model::ConversionOptions& opt,
                            const std::string& prefix = "ozm");

std::string slugify(const std::string& name, const model::ConversionOptions& opt, bool is_natural_sorted);

// Checks every page's header; warns about converted or small pages; fails on corrupt pages.
void detectSuboptimalProcessing(const std::filesystem::path& pagesFolder, const std::string& source,
                                const model::ConversionOptions& opt, model::ProgressSink* sink);

}  // namespace jobs
