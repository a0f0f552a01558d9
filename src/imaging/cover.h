#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "imaging/image.h"
#include "model/conversion_options.h"

namespace imaging {

// The job's cover picture, prepared once per job from the cover page.
class Cover {
public:
    // Opens the picture and prepares it; fails with a model::UserWarning when it cannot
    // be opened.
    Cover(const std::filesystem::path& source, const model::ConversionOptions& opt);
    // The same from the picture's bytes, read beforehand from `source`, which only names it.
    Cover(const std::filesystem::path& source, std::string_view bytes, const model::ConversionOptions& opt);

    void process();
    void crop_main_cover();
    // Writes the cover as JPEG at `target`; with tomeid > 0 the mark "tomeid/len_tomes"
    // is drawn on a copy. Throws std::runtime_error("Failed to save cover.") on I/O failure.
    void save_to_folder(const std::filesystem::path& target, int tomeid, int len_tomes = 0) const;
    // Writes the library thumbnail onto a Kindle mounted at `kindlePath`.
    // Throws std::runtime_error("Failed to upload cover.") on I/O failure.
    void saveToKindle(const std::filesystem::path& kindlePath, const std::string& asin) const;

    // The columns [first, last) that the smart crop keeps of a width x height picture,
    // or absent when it keeps the picture whole.
    static std::optional<std::pair<int, int>> smartCropColumns(int width, int height, bool righttoleft);
    // Where saveToKindle writes the thumbnail of the book `asin`.
    static std::filesystem::path kindleThumbnailPath(const std::filesystem::path& kindlePath, const std::string& asin);

    model::ConversionOptions options;
    std::string source;
    Image image;
    bool smartcover = false;

private:
    // Decodes `bytes`, or the file `src` when none are given, then prepares the picture.
    void open(const std::filesystem::path& src, std::optional<std::string_view> bytes);
};

// Draws the volume mark `text` on a cover: centred on x = w / 2 with its baseline at
// y = 0.85 h, floor(h / 7) pixels high, white (red on colour covers) with a 25-pixel
// black outline. Throws model::UserWarning when no suitable font is installed.
void drawVolumeMark(Image& cover, const std::string& text);

// The sans-serif font file used for volume marks, or absent when none is installed.
std::optional<std::filesystem::path> findVolumeMarkFont();

}  // namespace imaging
