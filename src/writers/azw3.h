#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
    // at the highest quality that fits, and scaled down only when the lowest does not.
    std::uintmax_t imageLimit = 800 * 1024;
    // The quality the pages were saved with: re-encoding a JPEG page starts below it.
    int jpegQuality = 85;
    // The pages were passed through mozjpeg's lossless optimisation: re-encoded ones are too.
    bool mozjpeg = false;
    // How messages name the page of an image or page document (given its path below
    // OEBPS); by that path when unset.
    std::function<std::string(const std::string& href)> pageName;
    // Observed while images are re-encoded; a stop ends the writer with platform::Cancelled.
    std::stop_token stop;
};

// One image record of the book (the thumbnail aside) and how it got there.
struct StoredImage {
    std::string image;                 // path below OEBPS
    std::uintmax_t originalBytes = 0;  // as the EPUB's files hold it
    std::uintmax_t bytes = 0;          // as the book holds it
    bool lowered = false;              // re-encoded to fit the image limit
    int quality = 0;                   // JPEG quality of a lowered image
    double scale = 1.0;                // its width against the original's, below 1 when scaled down
};

struct Azw3Result {
    std::filesystem::path file;
    std::vector<StoredImage> images;  // cover and page images, in record order
    std::string cover;                // the cover's path below OEBPS; empty when a page stands in
    std::size_t pages = 0;
    std::size_t lowered() const;
};

// Writes the book of the unpacked EPUB at `volumeRoot` (the folder holding
// OEBPS/content.opf) to `out`, through a temporary file beside it that is renamed into
// place when complete. A book the format cannot hold (text or file too large, a broken
// package) is refused with a model::UserWarning before anything is written; an image
// is never a reason to refuse one.
Azw3Result buildAZW3(const std::filesystem::path& volumeRoot, const std::filesystem::path& out,
                     const Azw3Settings& settings);

// An image re-encoded as a JPEG of at most `limit` bytes: at the highest quality from
// `highestQuality` down to 10 that fits (a binary search), and only when quality 10
// does not fit, at that quality and the largest size, aspect ratio kept, that does.
// Grey images stay one-channel JPEGs; colour ones keep the encoder's subsampling.
struct Shrunk {
    std::string data;
    int quality = 0;
    double scale = 1.0;
    int width = 0, height = 0;
    int encodes = 0;  // JPEG encodes the search took
};
Shrunk shrinkImage(const std::string& encoded, std::uintmax_t limit, int highestQuality, bool mozjpeg = false);

}  // namespace writers::kindle
