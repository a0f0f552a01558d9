#pragma once

#include <exception>
#include <string>
#include <vector>

#include "model/job_record.h"

namespace jobs {

// The sentences every face says about how the books of a run ended.

// A failure's sentence, naming the source it concerns when the sentence does not already.
std::string namingSource(const std::string& source, const std::string& sentence);

// The sentence with what a program it ran printed (a TracedError's trace), for the record
// of the run rather than the screen.
std::string withTrace(const std::string& sentence, const std::exception& e);

// One line per book file a job left: "Wrote /books/Book.cbz", and where a file of the
// planned name was already there, "Wrote /books/Book_ozm0.cbz (Book.cbz was already there,
// so the book took another name)".
std::string writtenLine(const std::string& file, const std::string& takenName = {});
std::vector<std::string> writtenLines(const model::JobRecord& record);

// "1 of 3 books could not be made: Broken.cbz"
std::string failedSourcesLine(const std::vector<std::string>& failed, std::size_t total);

}  // namespace jobs
