#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/library_books.h"

namespace jobs {

// A file of a book as it was last seen.
struct FileStamp {
    std::string path;         // "/"-separated, relative to the folder that holds the book
    std::uintmax_t size = 0;
    std::int64_t mtime = 0;   // nanoseconds; kUnsureTime when too recent to vouch for the content
    std::string sha256;       // of the content; empty until read
    std::filesystem::path file;  // where it is now; not recorded
};
// A file changed within this moment of its stamp may change again within the same tick of a
// coarse file-system clock without its time showing it: its content is read again next time.
inline constexpr std::int64_t kUnsureTime = -1;

// The files a book is made from, with their sizes and times (contents not read): a file
// and its spreads file, or every file below a folder (clutter, and books of their own,
// left out) and its spreads file. Sorted by path.
std::vector<FileStamp> stampBook(const LibraryBook& book);

// Fills in the content hashes, taking those of files whose size and time are as in
// `known` from there and reading the others, and returns the book's fingerprint: the
// SHA-256 of every file's place and content hash. A stop request ends the reading with
// model::Interrupted.
std::string fingerprintBook(std::vector<FileStamp>& files, const std::vector<FileStamp>& known,
                            std::stop_token stop);

// A book file as recorded: its place below the output folder and its size.
struct RecordedOutput {
    std::string file;
    std::uintmax_t size = 0;
};

// What a book was made from, and what was made.
struct BookRecord {
    std::string source;       // the book's place in its library (written from the book itself)
    std::string fingerprint;  // of its files when it was made
    std::string options;      // SHA-256 of the option record that made it
    std::vector<FileStamp> files;
    std::vector<RecordedOutput> outputs;
};

// The state of the library runs that write into one output folder, kept in its hidden
// folder ".folioforge": one record per book, named after the book's place, so that runs
// (shards) writing into the same folder never write the same file; and a folder for the
// books being made, named the same way.
class LibraryState {
public:
    explicit LibraryState(std::filesystem::path outputFolder);

    const std::filesystem::path& outputFolder() const { return output_; }
    // The file name stem of a book's record and work folders: readable, and unique by the
    // SHA-256 of the place it ends in.
    static std::string bookId(const LibraryBook& book);
    std::filesystem::path recordFile(const LibraryBook& book) const;
    std::filesystem::path workFolder() const;

    // The book's record, or nothing when there is none, it cannot be read, or it belongs
    // to another place. Only the record's head is parsed: the receipt after it is not.
    std::optional<BookRecord> read(const LibraryBook& book) const;
    // Writes the record with the book's receipt, atomically.
    void write(const LibraryBook& book, const BookRecord& record, const nlohmann::json& receipt) const;
    // Rewrites the record's head (new stamps of unchanged content), keeping its receipt.
    void restamp(const LibraryBook& book, const BookRecord& record) const;

private:
    std::filesystem::path output_;
};

}  // namespace jobs
