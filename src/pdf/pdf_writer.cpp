#include "pdf/pdf_writer.h"

#include <stdexcept>

namespace rovev2adura {

std::filesystem::path buildPDF(const model::ConversionOptions&, const std::filesystem::path&, const std::string&,
                               const std::string&, const std::filesystem::path&) {
    throw std::runtime_error("PDF output is not available yet.");
}

std::string pdfLibraryName() { return "MuPDF"; }

}  // namespace rovev2adura
