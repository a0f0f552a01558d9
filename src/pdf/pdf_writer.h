#pragma once

#include <filesystem>
#include <string>

#include "model/conversion_options.h"

namespace pdf {

// Writes the pages of one volume (the folder holding OEBPS/Images) as a PDF at
// `output_file` and returns that path.
std::filesystem::path buildPDF(const model::ConversionOptions& opt, const std::filesystem::path& path,
                               const std::string& title, const std::string& job_progress,
                               const std::filesystem::path& output_file);

// The name and version of the PDF library ("MuPDF 1.21.1").
std::string pdfLibraryName();

}  // namespace pdf
