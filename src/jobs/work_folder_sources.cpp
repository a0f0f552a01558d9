#include "jobs/work_folder_sources.h"

#include "model/errors.h"

namespace rovev2adura {

std::filesystem::path stageFileSource(const std::filesystem::path&, const model::ConversionOptions&,
                                      const std::filesystem::path&, const std::filesystem::path&, bool) {
    throw model::UserWarning("Archive, PDF and EPUB sources are not available yet.");
}

}  // namespace rovev2adura
