#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "imaging/cover.h"
#include "model/conversion_options.h"

namespace rovev2adura {

// Turns one volume folder (the folder holding OEBPS) into an unpacked fixed-layout
// EPUB and appends (cover, opt.uuid) to opt.covers.
void buildEPUB(model::ConversionOptions& opt, const std::filesystem::path& path,
               std::map<std::string, std::string> chapternames, int tomenumber, bool ischunked,
               std::shared_ptr<const image::Cover> cover, const std::string& originalpath,
               const std::string& job_progress, int len_tomes = 0);

}  // namespace rovev2adura
