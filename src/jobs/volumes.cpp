#include "jobs/volumes.h"

#include <stdexcept>

namespace rovev2adura {

std::vector<std::filesystem::path> chunk_directory(const model::ConversionOptions&, const std::filesystem::path&) {
    throw std::runtime_error("Volume splitting is not available yet.");
}

}  // namespace rovev2adura
