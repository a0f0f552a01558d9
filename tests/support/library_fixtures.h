#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fftest {

// A library of `books` small books in series folders of up to ten ("Series 01/Vol 01.cbz"),
// every fifth book a folder of pages with a chapter folder ("Series 01/Vol 05/" holding
// "Chapter 2/") instead of a CBZ. Every page differs. Returns the books' places in the
// library, in natural order.
std::vector<std::string> writeLibrary(const std::filesystem::path& root, int books, int pages = 2, int width = 240,
                                      int height = 320);

}  // namespace fftest
