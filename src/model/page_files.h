#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// The page extensions (compared in lower case); any other file in a pages folder is not a page.
const std::vector<std::string>& pageExtensions();  // ".png", ".jpg", ".jpeg", ".gif", ".webp", ".jp2", ".avif"
bool isPageExtension(std::string_view extension);

// File-system clutter that never belongs in a book: resource forks ("._*") and Finder files.
bool isClutterFile(std::string_view name);
// Deletes every clutter file below `folder`; errors are ignored.
void removeClutterFiles(const std::filesystem::path& folder) noexcept;

}  // namespace model
