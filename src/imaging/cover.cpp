#include "imaging/cover.h"

#include <stdexcept>

namespace image {

Cover::Cover(const std::filesystem::path& src, const model::ConversionOptions& opt)
    : options(opt), source(src.string()) {
    throw std::runtime_error("Covers are not available yet.");
}
void Cover::process() {}
void Cover::crop_main_cover() {}
void Cover::save_to_folder(const std::filesystem::path&, int, int) const {}
void Cover::saveToKindle(const std::filesystem::path&, const std::string&) const {}

}  // namespace image
