/*
 * Turns the book events of a run into output for its two audiences. JsonEvents writes each event
 * as one compact JSON object on its own line, and holds a mutex so that calls from several threads
 * each write a whole line. ConsoleEvents drives the terminal's progress line, writes a failed
 * book's sentence to its error stream and prints a line of counts at the end.
 */
#include "app/book_events.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "app/terminal_progress.h"
#include "model/console.h"

namespace app {

namespace {

using Json = nlohmann::ordered_json;

// Every event object starts with "event", then "library" only when the book has one, then
// "source". The ordered_json type keeps this insertion order in the written line.
Json bookJson(const char* event, const model::BookName& book) {
    Json j = {{"event", event}};
    if (!book.library.empty()) j["library"] = book.library;
    j["source"] = book.source;
    return j;
}

Json filesJson(const std::vector<model::BookFile>& outputs) {
    Json files = Json::array();
    for (const auto& f : outputs) files.push_back({{"file", f.file}, {"size", f.size}});
    return files;
}

// Rounds to whole milliseconds while keeping seconds as the unit: 1.23456 becomes 1234.56, then
// 1235, then 1.235.
double milliseconds(double seconds) { return std::round(seconds * 1000) / 1000; }

}  // namespace

void JsonEvents::line(const std::string& text) {
    std::lock_guard lock(mutex_);
    // A reader follows the run as it goes: every line is flushed at once.
    out_ << text << '\n' << std::flush;
}

void JsonEvents::bookStart(const model::BookName& book, std::size_t position, std::size_t count) {
    Json j = bookJson("book-start", book);
    j["book"] = position;
    j["books"] = count;
    // dump(-1) gives the one-line form. error_handler_t::replace writes a replacement character
    // for invalid UTF-8 in a name or message instead of throwing.
    line(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::bookPages(const model::BookName& book, long long done, long long total) {
    Json j = bookJson("pages", book);
    j["done"] = done;
    j["total"] = total;
    line(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::bookDone(const model::BookName& book, const std::vector<model::BookFile>& outputs, double seconds) {
    Json j = bookJson("book-done", book);
    j["outputs"] = filesJson(outputs);
    j["seconds"] = milliseconds(seconds);
    line(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::bookSkipped(const model::BookName& book, const std::vector<model::BookFile>& outputs) {
    Json j = bookJson("book-skipped", book);
    j["outputs"] = filesJson(outputs);
    line(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::bookFailed(const model::BookName& book, const std::string& message) {
    Json j = bookJson("book-failed", book);
    j["message"] = message;
    line(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::summary(const model::BookCounts& c) {
    const Json j = {{"event", "summary"}, {"books", c.books},           {"done", c.done},
                    {"skipped", c.skipped}, {"failed", c.failed},       {"unfinished", c.unfinished},
                    {"interrupted", c.interrupted}, {"seconds", milliseconds(c.seconds)}};
    line(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void ConsoleEvents::bookStart(const model::BookName&, std::size_t position, std::size_t count) {
    // line_ is null when there is no terminal line. The "[position/count] " prefix, such as
    // "[3/12] ", appears only when the run has more than one book.
    if (line_)
        line_->startJob(count > 1 ? "[" + std::to_string(position) + "/" + std::to_string(count) + "] " : "");
}

void ConsoleEvents::bookDone(const model::BookName&, const std::vector<model::BookFile>&, double) {
    if (line_) line_->finish();
}

void ConsoleEvents::bookFailed(const model::BookName& book, const std::string& message) {
    // The progress line is finished before the sentence is written, so the error does not land on
    // the line the progress occupies.
    if (line_) line_->finish();
    errors_ << book.source << ": " << message << std::endl;
}

// Example: 12 books with 3 done, 8 skipped and 1 failed give "12 books: 3 made, 8 up to date, 1
// failed.". One book with 2 unfinished, interrupted, ends ", 2 not begun (interrupted).".
std::string ConsoleEvents::summaryLine(const model::BookCounts& c) {
    std::string text = std::to_string(c.books) + (c.books == 1 ? " book: " : " books: ") + std::to_string(c.done) +
                       " made, " + std::to_string(c.skipped) + " up to date, " + std::to_string(c.failed) + " failed";
    if (c.unfinished > 0) text += ", " + std::to_string(c.unfinished) + " not begun";
    return text + (c.interrupted ? " (interrupted)." : ".");
}

void ConsoleEvents::summary(const model::BookCounts& counts) { model::print(summaryLine(counts)); }

}  // namespace app
