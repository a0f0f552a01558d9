#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// The page extensions (compared in lower case); any other file in a pages folder is not a page.
const std::vector<std::string>& pageExtensions();  // ".png", ".jpg", ".jpeg", ".gif", ".webp", ".jp2", ".avif"
bool isPageExtension(std::string_view extension);

// A panel page is named like the page it was cut from, with "p" and the panel's number
// after the page's marker ("0007-ozm-x" gives "0007-ozm-xp01", "0007-ozm-xp02", ...): it
// sorts right after its page and before the page's next piece, and it is no spread half.
std::string panelPageSuffix(int ordinal);
bool isPanelPage(std::string_view name);

// File-system clutter that never belongs in a book: resource forks ("._*") and Finder files.
bool isClutterFile(std::string_view name);
// Deletes every clutter file below `folder`; errors are ignored.
void removeClutterFiles(const std::filesystem::path& folder) noexcept;

}  // namespace model
