#pragma once

#include <QThread>
#include <functional>
#include <stop_token>
#include <string>

namespace gui {

// One piece of slow work (files, archives, programs) on a thread of its own, so the
// window keeps answering. Its end reaches the window as the queued `finished` signal,
// like every report from a background thread; a stop request reaches the work through
// its token.
class Task : public QThread {
    Q_OBJECT
public:
    using Work = std::function<void(std::stop_token stop)>;
    explicit Task(Work work, QObject* parent = nullptr) : QThread(parent), work_(std::move(work)) {}
    ~Task() override {
        requestStop();
        wait();
    }

    void requestStop() { stop_.request_stop(); }
    bool stopRequested() const { return stop_.stop_requested(); }
    // The sentence of a failure that escaped the work; empty when it returned.
    const std::string& failure() const { return failure_; }

protected:
    void run() override {
        try {
            work_(stop_.get_token());
        } catch (const std::exception& e) {
            failure_ = e.what();
        } catch (...) {
            failure_ = "The work failed on an unexpected error.";
        }
    }

private:
    Work work_;
    std::stop_source stop_;
    std::string failure_;
};

}  // namespace gui
