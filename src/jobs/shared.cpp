/*
 * Holds helpers the conversion jobs share: splitting file names, fitting image sizes, walking and
 * sorting page folders, stripping trace prefixes and HTML, and tidying a work folder's
 * permissions, size and layout. None of them keeps state. The folder helpers use error codes and
 * go on past what they cannot read, except flattenTree, which uses the throwing filesystem calls.
 */
#include "jobs/shared.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "platform/file_system.h"
#include "platform/natural_sort.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace jobs {

std::pair<std::string, std::string> getImageFileName(const std::string& name) {
    // Like splitting off the last extension: a leading dot alone is not an extension.
    size_t slash = name.find_last_of("/\\");
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.find_last_of('.');
    // "a/b.PNG" gives {"a/b", ".png"} and "a.tar.gz" gives {"a.tar", ".gz"}. "dir.v/file" has no
    // extension, because its only dot comes before the base name.
    if (dot == std::string::npos || dot <= base) return {name, ""};
    size_t firstNonDot = name.find_first_not_of('.', base);
    // Leading dots never start an extension: "..x" stays whole, while "..x.png" gives ".png".
    if (firstNonDot == std::string::npos || dot < firstNonDot) return {name, ""};
    return {name.substr(0, dot), platform::toLower(name.substr(dot))};
}

std::pair<int, int> get_contain_resolution(std::pair<int, int> image, std::pair<int, int> size) {
    double r = static_cast<double>(image.first) / image.second;
    double t = static_cast<double>(size.first) / size.second;
    if (r == t) return size;
    // An image of 1000×1500 in a box of 1072×1448 gives r 0.667 and t 0.740, so the height bounds
    // it. The width is 1000/1500×1448 = 965.3, rounded to 965. An image wider than the box (r > t)
    // keeps the full width instead.
    if (r > t) {
        double h = static_cast<double>(image.second) / image.first * size.first;
        return {size.first, static_cast<int>(std::nearbyint(h))};
    }
    double w = static_cast<double>(image.first) / image.second * size.second;
    return {static_cast<int>(std::nearbyint(w)), size.second};
}

void walkSort(std::vector<std::string>& dirs, std::vector<std::string>& files) {
    std::stable_sort(dirs.begin(), dirs.end(), platform::walkSortLess);
    std::stable_sort(files.begin(), files.end(), platform::walkSortLess);
}

std::vector<WalkEntry> walkLevel(const fs::path& folder, int level) {
    std::vector<WalkEntry> out;
    fs::path root(platform::stripTrailingSeparators(folder.string()));
    std::function<void(const fs::path&, int)> visit = [&](const fs::path& dir, int depth) {
        WalkEntry e{dir, {}, {}};
        std::error_code ec;
        // A folder that cannot be listed, or an error partway through, ends its listing with what
        // was read so far.
        for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code tec;
            // is_directory follows symlinks, so a link to a folder is listed and descended into as
            // a folder. An entry whose type cannot be read counts as a file.
            if (it->is_directory(tec)) e.dirs.push_back(it->path().filename().string());
            else e.files.push_back(it->path().filename().string());
        }
        walkSort(e.dirs, e.files);
        // The names are copied because `e` is moved into `out` next. Pushing each folder before
        // recursing puts parents before their subfolders.
        auto dirs = e.dirs;
        out.push_back(std::move(e));
        if (depth >= level) return;
        for (auto& d : dirs) visit(dir / d, depth + 1);
    };
    visit(root, 0);
    return out;
}

std::string OS_SORT_KEY(const std::string& name) { return platform::osSortKey(name); }

std::string sanitizeTrace(const std::string& traceback) {
    std::string out = traceback;
    for (const char* prefix : {FF_SOURCE_PREFIX, "/usr/include/"}) {
        std::string p = prefix;
        if (p.empty()) continue;
        out = platform::replaceAll(out, p, "");
        // Each prefix is removed in its slash form and again with backslashes.
        std::string back = platform::replaceAll(p, "/", "\\");
        out = platform::replaceAll(out, back, "");
    }
    return out;
}

std::string HTMLStripper(const std::string& html) {
    std::string text;
    size_t i = 0;
    while (i < html.size()) {
        char c = html[i];
        if (c == '<') {
            size_t end = html.find('>', i);
            if (end == std::string::npos) break;  // an unfinished tag holds no text
            i = end + 1;
            continue;
        }
        if (c == '&') {
            size_t end = html.find(';', i);
            // A reference counts only when its ';' is at most ten characters on. Unknown names
            // such as "&copy;", and a lone '&', stay as text.
            if (end != std::string::npos && end - i <= 10) {
                std::string ent = html.substr(i + 1, end - i - 1);
                std::string rep;
                if (ent == "amp") rep = "&";
                else if (ent == "lt") rep = "<";
                else if (ent == "gt") rep = ">";
                else if (ent == "quot") rep = "\"";
                else if (ent == "apos") rep = "'";
                else if (ent == "nbsp") rep = "\xC2\xA0";
                else if (!ent.empty() && ent[0] == '#') {
                    long cp = -1;
                    // A number that does not parse leaves cp at -1. That value, zero, and values
                    // past 0x10FFFF all keep the reference as literal text.
                    try {
                        cp = (ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X')) ? std::stol(ent.substr(2), nullptr, 16)
                                                                                 : std::stol(ent.substr(1));
                    } catch (...) {
                    }
                    if (cp > 0 && cp < 0x110000) {
                        auto u = static_cast<uint32_t>(cp);
                        // The code point is encoded as UTF-8: "&#233;" (0xE9) gives the bytes C3
                        // A9.
                        if (u < 0x80) rep = static_cast<char>(u);
                        else if (u < 0x800) { rep += static_cast<char>(0xC0 | (u >> 6)); rep += static_cast<char>(0x80 | (u & 0x3F)); }
                        else if (u < 0x10000) { rep += static_cast<char>(0xE0 | (u >> 12)); rep += static_cast<char>(0x80 | ((u >> 6) & 0x3F)); rep += static_cast<char>(0x80 | (u & 0x3F)); }
                        else { rep += static_cast<char>(0xF0 | (u >> 18)); rep += static_cast<char>(0x80 | ((u >> 12) & 0x3F)); rep += static_cast<char>(0x80 | ((u >> 6) & 0x3F)); rep += static_cast<char>(0x80 | (u & 0x3F)); }
                    }
                }
                if (!rep.empty()) {
                    text += rep;
                    i = end + 1;
                    continue;
                }
            }
        }
        text += c;
        ++i;
    }
    return text;
}

}  // namespace jobs

namespace jobs {

void sanitizePermissions(const fs::path& folder) {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code tec;
        // Symlinks are skipped, because setting permissions through them would change their
        // targets.
        if (it->is_symlink(tec)) continue;
        if (it->is_directory(tec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::replace, tec);
        else fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, tec);
    }
    dot_clean(folder);
}

std::uintmax_t getDirectorySize(const fs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code tec;
        // Only regular files count. A size that cannot be read adds nothing, and an iteration
        // error ends the sum early.
        if (it->is_regular_file(tec)) {
            auto s = it->file_size(tec);
            if (!tec) total += s;
        }
    }
    return total;
}

void flattenTree(const fs::path& folder) {
    // Deepest folders first, so every file moves straight to the top.
    std::vector<fs::path> dirs;
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_directory()) dirs.push_back(e.path());
    // Folders are sorted by component count, deepest first, with ties in path order. Each folder
    // has therefore lost its subfolders by the time it is removed.
    std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
        auto da = std::distance(a.begin(), a.end()), db = std::distance(b.begin(), b.end());
        return da != db ? da > db : a < b;
    });
    for (auto& d : dirs) {
        for (auto& e : fs::directory_iterator(d))
            if (!e.is_directory()) fs::rename(e.path(), folder / e.path().filename());
        fs::remove(d);
    }
}

}  // namespace jobs
