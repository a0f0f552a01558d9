#include "writers/epub_package.h"

#include <stdexcept>

namespace rovev2adura {

void buildEPUB(model::ConversionOptions&, const std::filesystem::path&, std::map<std::string, std::string>, int,
               bool, std::shared_ptr<const image::Cover>, const std::string&, const std::string&, int) {
    throw std::runtime_error("EPUB output is not available yet.");
}

}  // namespace rovev2adura
