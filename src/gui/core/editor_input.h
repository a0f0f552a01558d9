#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace gui {

// What the bulk Volume field asks for: one volume number per file, or the sentence that
// says why the text cannot be used. No numbers and no error: the field was empty.
struct VolumeInput {
    std::vector<long long> volumes;
    std::string error;
};

// Reads "5" (5, 6, 7 ... one per file), "1-10" (a range) or "1, 3, 5" (a list) for
// `count` files.
VolumeInput parseVolumeInput(const std::string& text, std::size_t count);

// The text without blanks at both ends. It is stored as typed: the metadata writer
// escapes it once, as every reader of the file expects.
std::string cleanData(const std::string& text);

}  // namespace gui
