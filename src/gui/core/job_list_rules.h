#pragma once

#include <filesystem>
#include <string>
#include <vector>

// What the job list accepts and how it names what it holds.
namespace gui {

// The one form in which a path enters the job list: absolute, with "." and ".."
// resolved, redundant separators merged and no trailing separator, so that "Book/",
// "./Book" and "Book" are one source and a source's parent is its real parent.
// Empty for an empty path.
std::string normalisedSourcePath(const std::string& path);

// The text of a source row: the path's last component (the whole path when it has none).
std::string shortName(const std::string& path);

// The file extensions a source may have: ".pdf", ".epub", ".cbz", ".zip", and with an
// archive program (tar or 7-Zip) also ".cb7", ".7z", ".cbr", ".rar".
std::vector<std::string> acceptedExtensions(bool archivePrograms);

enum class SourceVerdict {
    Folder,       // an existing folder: added
    Accepted,     // an existing file with an accepted extension (any case): added
    Unsupported,  // an existing file of another type: refused with an error line
    Missing,      // nothing there: ignored
};
SourceVerdict judgeSource(const std::string& path, bool archivePrograms);

// True when the folder, or one of the folders it lies in, is the "documents" folder of
// a mounted Kindle (its parent holds "system/thumbnails").
bool isDirectoryOnKindle(const std::string& path);

// The save folder of the partially checked save box: the folder that holds the first
// source, joined with that folder's own name ("Series/vol1.cbz" gives "Series/Series").
std::string besideFolder(const std::string& firstSource);

}  // namespace gui
