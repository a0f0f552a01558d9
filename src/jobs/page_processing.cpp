#include "jobs/page_processing.h"

#include <stdexcept>

namespace rovev2adura {

void imgDirectoryProcessing(model::ConversionOptions&, const std::filesystem::path&, const std::string&,
                            model::ProgressSink*) {
    throw std::runtime_error("Page processing is not available yet.");
}

}  // namespace rovev2adura
