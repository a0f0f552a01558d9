#pragma once

#include <filesystem>

#include "model/conversion_options.h"

namespace jobs {

// Fills the job's title, authors, series data, summary, chapters and ComicInfo bytes
// from the staged pages and the source.
void getMetadata(model::ConversionOptions& opt, const std::filesystem::path& pagesFolder,
                 const std::filesystem::path& source);

}  // namespace jobs
