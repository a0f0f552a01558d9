#include "jobs/mobi_stage.h"

#include <stdexcept>

namespace rovev2adura {

void commandLineMobiStage(model::ConversionOptions&, const std::vector<std::filesystem::path>&,
                          std::shared_ptr<const image::Cover>, const std::string&) {
    throw std::runtime_error("MOBI output is not available yet.");
}

}  // namespace rovev2adura
