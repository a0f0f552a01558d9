#pragma once

#include <filesystem>

#include "model/conversion_options.h"

namespace jobs {

// Stages a file source (PDF, archive or EPUB) into `pagesFolder`, the "OEBPS/Images"
// folder of `workFolder` (or a given pages folder when `pagesGiven`), and returns the
// work folder to use: `workFolder`, or a new one when the pages had to move
// (single wrapping folder, EPUB page extraction); the folder left behind by such a move
// is deleted. The disk-space check is included. On any failure the work folder (with
// `pagesGiven`: the given pages folder) and any folder made here are deleted, so a
// failed job leaves nothing behind, not even beside the source with `tempdir`.
std::filesystem::path stageFileSource(const std::filesystem::path& source, const model::ConversionOptions& opt,
                                      const std::filesystem::path& workFolder,
                                      const std::filesystem::path& pagesFolder, bool pagesGiven);

}  // namespace jobs
