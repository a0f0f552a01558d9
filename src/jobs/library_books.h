#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace jobs {

// One book of a library: every archive, PDF or EPUB below the library, and every folder
// that directly holds page images (its subfolders are its chapters, not books).
struct LibraryBook {
    std::filesystem::path library;  // the library folder as given
    std::filesystem::path source;   // absolute
    // "/"-separated place below the library; a library that holds pages itself is a book
    // named after its folder.
    std::string relative;
    bool folder = false;            // a folder of pages, else a file
    // Not empty when the book cannot be made where it would go: the sentence saying why.
    std::string refusal;
};

// An archive, PDF or EPUB, by its extension in any letter case.
bool isBookFile(const std::string& name);

// The books below `library` in the natural order of their places. Hidden files and
// folders (names beginning with ".") are not looked into, nor is `skip` (the output
// folder, when it lies inside the library). Folders that cannot be read are added to
// `unreadable`.
std::vector<LibraryBook> findBooks(const std::filesystem::path& library, const std::filesystem::path& skip,
                                   std::vector<std::filesystem::path>& unreadable);

// Books whose books would take the same name in the output folder (the same place in two
// libraries, or "Vol 1.cbz" beside "Vol 1.pdf"; letter case aside, since shared folders
// often ignore it): the first keeps its place, the others are refused. The outcome does
// not depend on a shard, so every shard refuses the same books.
void refuseClashes(std::vector<LibraryBook>& books);

// A share of a library: the books whose place hashes to `index` modulo `count`.
struct Shard {
    unsigned index = 0;
    unsigned count = 1;
};
// "K/N" with whole numbers 0 <= K < N; nothing for any other text.
std::optional<Shard> parseShard(const std::string& text);
// The share of a book among `count`: the first eight bytes of the SHA-256 of its place
// (the "/"-separated relative path's bytes) read as a big-endian number, modulo `count`.
// Stable across machines, builds and runs.
unsigned shardOf(const std::string& relative, unsigned count);

}  // namespace jobs
