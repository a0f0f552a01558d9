#pragma once

#include <filesystem>

namespace sources {

// JPEG byte runs shorter than this are thumbnails or stray markers, not pages.
inline constexpr size_t STRAY_IMAGE_LENGTH_THRESHOLD = 300;

// The legacy PDF reader: finds embedded JPEG streams by scanning the raw bytes of the
// file, without parsing the PDF, and writes them as "jpg0.jpg", "jpg1.jpg", ... in the
// order in which they occur.
class PdfJpgExtract {
public:
    PdfJpgExtract(std::filesystem::path pdf, std::filesystem::path outputFolder);

    // Writes the JPEG files and returns how many were written. Throws std::runtime_error
    // "Didn't find end of stream!" or "Didn't find end of JPG!" for a truncated stream.
    size_t extract();
    const std::filesystem::path& getPath() const { return output_; }

private:
    std::filesystem::path pdf_;
    std::filesystem::path output_;
};

}  // namespace sources
