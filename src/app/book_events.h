#pragma once

#include <mutex>
#include <ostream>
#include <vector>

#include "model/book_events.h"

namespace app {

class TerminalProgress;

// --progress-json: one JSON object a line for every event (docs/progress-events.md).
class JsonEvents : public model::BookEvents {
public:
    explicit JsonEvents(std::ostream& out) : out_(out) {}

    void bookStart(const model::BookName& book, std::size_t position, std::size_t count) override;
    void bookPages(const model::BookName& book, long long done, long long total) override;
    void bookDone(const model::BookName& book, const std::vector<model::BookFile>& outputs, double seconds) override;
    void bookSkipped(const model::BookName& book, const std::vector<model::BookFile>& outputs) override;
    void bookFailed(const model::BookName& book, const std::string& message) override;
    void summary(const model::BookCounts& counts) override;

private:
    void line(const std::string& text);
    std::ostream& out_;
    std::mutex mutex_;
};

// The console's view of a library run: the terminal's line follows each book, a failed
// book is named with its sentence, and the run ends with a line of counts.
class ConsoleEvents : public model::BookEvents {
public:
    ConsoleEvents(TerminalProgress* line, std::ostream& errors) : line_(line), errors_(errors) {}

    void bookStart(const model::BookName& book, std::size_t position, std::size_t count) override;
    void bookPages(const model::BookName&, long long, long long) override {}
    void bookDone(const model::BookName&, const std::vector<model::BookFile>&, double) override;
    void bookSkipped(const model::BookName&, const std::vector<model::BookFile>&) override {}
    void bookFailed(const model::BookName& book, const std::string& message) override;
    void summary(const model::BookCounts& counts) override;

    // "12 books: 3 made, 8 up to date, 1 failed."
    static std::string summaryLine(const model::BookCounts& counts);

private:
    TerminalProgress* line_;
    std::ostream& errors_;
};

// Passes every event to each of several receivers in turn.
class EventsTee : public model::BookEvents {
public:
    explicit EventsTee(std::vector<model::BookEvents*> to) : to_(std::move(to)) {}

    void bookStart(const model::BookName& b, std::size_t p, std::size_t c) override {
        for (auto* e : to_) e->bookStart(b, p, c);
    }
    void bookPages(const model::BookName& b, long long d, long long t) override {
        for (auto* e : to_) e->bookPages(b, d, t);
    }
    void bookDone(const model::BookName& b, const std::vector<model::BookFile>& o, double s) override {
        for (auto* e : to_) e->bookDone(b, o, s);
    }
    void bookSkipped(const model::BookName& b, const std::vector<model::BookFile>& o) override {
        for (auto* e : to_) e->bookSkipped(b, o);
    }
    void bookFailed(const model::BookName& b, const std::string& m) override {
        for (auto* e : to_) e->bookFailed(b, m);
    }
    void summary(const model::BookCounts& c) override {
        for (auto* e : to_) e->summary(c);
    }

private:
    std::vector<model::BookEvents*> to_;
};

}  // namespace app
