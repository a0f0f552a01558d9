#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "imaging/image.h"

namespace fftest {

// A deterministic synthetic comic page: a light ground, a margin, panels with dark
// frames and grey "art" drawn from `seed`, and optionally a small page-number mark
// centred below the content.
struct PageSpec {
    int width = 600;
    int height = 900;
    int margin = 40;          // empty border around the panels
    int panelRows = 3;
    bool pageNumber = false;  // a small dark block centred under the content
    bool colour = false;      // RGB art with strong colours
    bool blackGround = false;
    std::uint32_t seed = 1;
};

imaging::Image makePage(const PageSpec& layout);

// Encodes to JPEG (quality 90) or PNG by the file's extension and writes it.
void writePage(const std::filesystem::path& path, const PageSpec& layout);

}  // namespace fftest
