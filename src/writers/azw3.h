#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

// KF8 (AZW3) books written by the program itself, for Kindles, from an unpacked Kindle
// EPUB: its page documents, style sheet, images, cover, metadata, spine and table of
// contents.
namespace writers::kindle {

struct Azw3Settings {
    // Document type: "EBOK" instead of "PDOC".
    bool ebok = false;
    // No image record grows beyond this many bytes: larger pages are re-encoded as JPEG
    // at the highest quality that fits.
    std::uintmax_t imageLimit = 127 * 1024;
    // The quality the pages were saved with: re-encoding starts below it.
    int jpegQuality = 85;
    // Observed while images are re-encoded; a stop ends the writer with platform::Cancelled.
    std::stop_token stop;
};

// A page that had to be re-encoded to fit the image limit.
struct ReencodedImage {
    std::string image;  // path below OEBPS
    std::uintmax_t originalBytes = 0;
    std::uintmax_t bytes = 0;
    int quality = 0;
};

struct Azw3Result {
    std::filesystem::path file;
    std::vector<ReencodedImage> reencoded;
    std::size_t pages = 0;
    std::size_t images = 0;  // cover and page images
};

// Writes the book of the unpacked EPUB at `volumeRoot` (the folder holding
// OEBPS/content.opf) to `out`, through a temporary file beside it that is renamed into
// place when complete. A book the format cannot hold (text, image or file too large,
// an image that cannot be brought within the limit, a broken package) is refused with
// a model::UserWarning before anything is written.
Azw3Result buildAZW3(const std::filesystem::path& volumeRoot, const std::filesystem::path& out,
                     const Azw3Settings& settings);

// The highest JPEG quality below `startQuality` (down to a floor) at which `encoded`
// fits `limit` bytes, with the re-encoded bytes; false when even the floor does not fit.
struct Shrunk {
    std::string data;
    int quality = 0;
};
bool shrinkImage(const std::string& encoded, std::uintmax_t limit, int startQuality, Shrunk& result);

}  // namespace writers::kindle
