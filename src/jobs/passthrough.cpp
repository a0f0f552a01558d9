#include "jobs/passthrough.h"

#include <stdexcept>

namespace rovev2adura {

std::vector<std::filesystem::path> prepare_passthrough_epub(model::ConversionOptions&, const std::filesystem::path&,
                                                            const std::string&, model::ProgressSink*) {
    throw std::runtime_error("EPUB passthrough is not available yet.");
}

}  // namespace rovev2adura
