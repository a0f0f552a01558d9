/*
 * Name tests for a pages folder: page image extensions, panel-page suffixes and file-system
 * clutter. Only removeClutterFiles touches the disk; it deletes clutter anywhere below a folder.
 */
#include "model/page_files.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace model {

const std::vector<std::string>& pageExtensions() {
    static const std::vector<std::string> extensions = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".jp2", ".avif"};
    return extensions;
}

bool isPageExtension(std::string_view extension) {
    // Only ASCII letters are lowered, so ".JPG" matches ".jpg"; the extension must include its
    // leading dot.
    std::string lower(extension);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto& all = pageExtensions();
    return std::find(all.begin(), all.end(), lower) != all.end();
}

std::string panelPageSuffix(int ordinal) {
    return (ordinal < 10 ? "p0" : "p") + std::to_string(ordinal);
}

bool isPanelPage(std::string_view name) {
    const auto marker = name.rfind("-ozm-");
    if (marker == std::string_view::npos) return false;
    // Only the text after the last marker counts: "0007-ozm-xp01.png" leaves "xp01.png", which is
    // a letter from "abcdx", then "p", then the digits "01", ended by ".", so it is a panel page.
    std::string_view rest = name.substr(marker + 5);
    if (rest.size() < 3 || std::string_view("abcdx").find(rest[0]) == std::string_view::npos || rest[1] != 'p')
        return false;
    std::size_t i = 2;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    return i > 2 && (i == rest.size() || rest[i] == '-' || rest[i] == '.');
}

bool isClutterFile(std::string_view name) { return name.substr(0, 2) == "._" || name == ".DS_Store"; }

void removeClutterFiles(const fs::path& folder) noexcept {
    std::error_code ec;
    // Paths are gathered during the walk and deleted after it, so the directory being iterated is
    // not changed under the iterator.
    std::vector<fs::path> doomed;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code tec;
        if (!it->is_directory(tec) && isClutterFile(it->path().filename().string())) doomed.push_back(it->path());
    }
    for (auto& p : doomed) fs::remove(p, ec);
}

}  // namespace model
