#include "jobs/book_progress.h"

#include <algorithm>
#include <cctype>

#include "platform/text.h"

namespace jobs {

namespace {

// More would flood a reader of the events without telling it anything new.
constexpr auto kReportEvery = std::chrono::milliseconds(250);

bool isCount(const std::string& command) {
    return !command.empty() &&
           std::all_of(command.begin(), command.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

BookProgress::BookProgress(model::BookEvents& events, model::BookName book, model::ProgressSink* inner,
                           std::stop_token stop)
    : events_(events), book_(std::move(book)), inner_(inner), stop_(std::move(stop)) {}

void BookProgress::progressBarTick(const std::string& command) {
    if (inner_) inner_->progressBarTick(command);
    if (command == "tick") {
        if (!pageStep_) return;
        done_ = std::min(done_ + 1, total_);
        report(done_ == total_);
    } else if (isCount(command)) {
        // The page step announces its pages as the first count after its label; a later
        // count (the busy bar that follows it) is another step's.
        pageStep_ = pagesNext_;
        pagesNext_ = false;
        if (!pageStep_) return;
        total_ = std::stoll(command);
        done_ = 0;
        report(true);
    } else {
        pagesNext_ = platform::endsWith(command, "Processing images");
        pageStep_ = false;
    }
}

void BookProgress::addMessage(const std::string& text, const std::string& icon, bool replace) {
    if (inner_) inner_->addMessage(text, icon, replace);
}

bool BookProgress::conversionAlive() const {
    return !stop_.stop_requested() && (!inner_ || inner_->conversionAlive());
}

void BookProgress::report(bool force) {
    const auto now = Clock::now();
    if (!force && now - lastReport_ < kReportEvery) return;
    lastReport_ = now;
    events_.bookPages(book_, done_, total_);
}

}  // namespace jobs
