#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "model/book_events.h"
#include "model/progress_sink.h"

namespace jobs {

// The progress sink of one book of a run that reports events: it passes every call on
// to the console's own sink (the terminal's line, or none) and turns the ticks of the
// page step into "pages" events, the first and the last of the step always and a few a
// second between. It follows the job as a console does, not as a window.
class BookProgress : public model::ProgressSink {
public:
    BookProgress(model::BookEvents& events, model::BookName book, model::ProgressSink* inner, std::stop_token stop);

    void progressBarTick(const std::string& command) override;
    void addMessage(const std::string& text, const std::string& icon, bool replace) override;
    bool conversionAlive() const override;
    bool isWindow() const override { return false; }

private:
    using Clock = std::chrono::steady_clock;
    void report(bool force);

    model::BookEvents& events_;
    model::BookName book_;
    model::ProgressSink* inner_;
    std::stop_token stop_;
    bool pagesNext_ = false;  // the page step's label came: its count is next
    bool pageStep_ = false;
    long long done_ = 0, total_ = 0;
    Clock::time_point lastReport_{};
};

}  // namespace jobs
