#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

// Which book an event is about: `source` is the source's path relative to its library
// (the source as given when the run has no library), `library` the library folder as
// given (empty without one).
struct BookName {
    std::string library;
    std::string source;
};

// A book file as it lies in its final place.
struct BookFile {
    std::string file;  // absolute path
    std::uintmax_t size = 0;
};

// The counts of a run of books, for its summary.
struct BookCounts {
    std::size_t books = 0;       // the books this run was given (after a shard's choice)
    std::size_t done = 0;        // converted
    std::size_t skipped = 0;     // up to date
    std::size_t failed = 0;      // ended without a book, an interrupted one included
    std::size_t unfinished = 0;  // not begun: the run stopped before them
    bool interrupted = false;    // the run was asked to stop
    double seconds = 0;
};

// What a run of several books reports besides the console lines of each job. The engine
// calls it from the run's driving thread only; the faces render it (a JSON line each,
// the terminal's progress line).
struct BookEvents {
    virtual ~BookEvents() = default;
    // Book `position` (from 1) of `count` begins.
    virtual void bookStart(const BookName& book, std::size_t position, std::size_t count) = 0;
    // Pages processed of the book's total; a few a second at most.
    virtual void bookPages(const BookName& book, long long done, long long total) = 0;
    virtual void bookDone(const BookName& book, const std::vector<BookFile>& outputs, double seconds) = 0;
    // The book is up to date: its source and options are those it was made from.
    virtual void bookSkipped(const BookName& book, const std::vector<BookFile>& outputs) = 0;
    // `message` is the finished sentence the user sees.
    virtual void bookFailed(const BookName& book, const std::string& message) = 0;
    virtual void summary(const BookCounts& counts) = 0;
};

}  // namespace model
