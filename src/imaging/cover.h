#pragma once

#include <filesystem>
#include <string>

#include "imaging/image.h"
#include "model/conversion_options.h"

namespace image {

// The job's cover picture, prepared once per job from the cover page.
class Cover {
public:
    // Opens the picture and prepares it; fails when it cannot be opened.
    Cover(const std::filesystem::path& source, const model::ConversionOptions& opt);

    void process();
    void crop_main_cover();
    // Writes the cover as JPEG at `target`; with tomeid > 0 the mark "tomeid/len_tomes"
    // is drawn on a copy. Throws std::runtime_error("Failed to save cover.") on I/O failure.
    void save_to_folder(const std::filesystem::path& target, int tomeid, int len_tomes = 0) const;
    // Writes the library thumbnail onto a Kindle mounted at `kindlePath`.
    // Throws std::runtime_error("Failed to upload cover.") on I/O failure.
    void saveToKindle(const std::filesystem::path& kindlePath, const std::string& asin) const;

    model::ConversionOptions options;
    std::string source;
    pix::Image image;
    bool smartcover = false;
};

}  // namespace image
