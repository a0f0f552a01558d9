#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "model/conversion_options.h"

namespace jobs {

// The pages a source lists in its own index, read before it is staged: a folder's
// listing, an archive's member list, a PDF's page count. Clutter and files that are not
// pages by their extension are left out, as staging leaves them out.
struct SourcePageIndex {
    // Each page as the source names it: a path inside the folder or archive, or for a
    // PDF "page N".
    std::vector<std::string> pages;
    bool pdf = false;
};

// Nothing when the source has no index that can be trusted (an archive whose listing
// reports errors, a legacy PDF extraction, an EPUB: its spine is checked while staging).
std::optional<SourcePageIndex> sourcePageIndex(const std::filesystem::path& source,
                                               const model::ConversionOptions& opt,
                                               std::stop_token stop = {});

// The pages of the index that did not reach the staged pages (`pageSources`: staged page
// files mapped to their names as staged). Empty when every page arrived.
std::vector<std::string> missingPages(const SourcePageIndex& index,
                                      const std::map<std::string, std::string>& pageSources);

// "2 of the 6 pages of Book.cbz did not reach the book: "p3.jpg", "p4.jpg"." for `listed`
// pages of which `reached` arrived; up to ten pages are named, then how many more.
std::string missingPagesSentence(const std::string& book, std::size_t listed, std::size_t reached,
                                 const std::vector<std::string>& missing);

}  // namespace jobs
