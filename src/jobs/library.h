#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "jobs/library_books.h"
#include "model/book_events.h"
#include "model/conversion_options.h"
#include "model/progress_sink.h"

namespace jobs {

// One run over whole libraries.
struct LibraryRun {
    std::vector<std::filesystem::path> libraries;  // folders, as given
    std::filesystem::path output;                 // every book is written below it
    std::optional<Shard> shard;                   // only this share of the books
    std::vector<std::string> arguments;           // the command line, for the books' receipts
};

// Converts every book of the libraries that is not up to date into the output folder, at
// its place in its library, each book on its own: one that fails does not stop the
// others. A book is up to date while its files (their contents, read again only when a
// size or time changed) and the resolved options are those it was made from, and its
// books are where they were written. Each book is made in a work folder of its own inside
// the output folder's state folder and moved into place when complete; its record
// (with its receipt) is written only then. A stop request ends the run after the book
// in hand is cleaned up: finished books and their records stay, nothing half-made does.
//
// `raw` is the parsed record (checkOptions runs on it once for the whole run; its
// UserWarning ends the run before any book). Each book's events go to `events`; `console`
// (the terminal's line, or null) follows each job as well. Throws model::UserWarning for
// a library that is not a folder or an output folder that cannot be used.
model::BookCounts runLibrary(const model::ConversionOptions& raw, const LibraryRun& run, model::BookEvents& events,
                             model::ProgressSink* console, std::stop_token stop);

}  // namespace jobs
