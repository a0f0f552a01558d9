/*
 * Workers take jobs from a shared queue under one mutex, run them with the pool's stop token, and
 * push the returned delivery closure onto a result queue that wait() drains on the calling thread.
 * outstanding_ counts each job from enqueue until its result is delivered or dropped, and wait()
 * returns once that count reaches zero with no results pending. A stop, whether from cancel(), a
 * task's exception or the owner's token, empties the queue, adjusts the count and drops every
 * later result. Destruction unhooks the owner's token, empties the queue and joins every worker.
 */
#include "platform/task_pool.h"

#include <cstdlib>
#include <string>

namespace platform {

namespace {
std::atomic<unsigned> g_defaultWorkers{0};
}

unsigned TaskPool::defaultWorkers() {
    // A value set through setDefaultWorkers wins over FF_WORKERS. stoi accepts a leading number
    // ("4x" gives 4), and text that does not parse is ignored.
    if (unsigned n = g_defaultWorkers.load()) return n;
    if (const char* env = std::getenv("FF_WORKERS")) {
        try {
            int n = std::stoi(env);
            if (n > 0) return static_cast<unsigned>(n);
        } catch (...) {
        }
    }
    unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0, and the pool then gets one worker.
    return hw ? hw : 1;
}

void TaskPool::setDefaultWorkers(unsigned workers) { g_defaultWorkers = workers; }

TaskPool::TaskPool(unsigned workers, std::stop_token stop) {
    if (workers == 0) workers = defaultWorkers();
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { workerLoop(); });
    if (stop.stop_possible())
        onJobStop_.emplace(std::move(stop), std::function<void()>([this] { cancel(); }));
}

TaskPool::~TaskPool() {
    // Destroying the stop_callback waits for a cancel() already running on another thread.
    onJobStop_.reset();  // no cancel() from another thread while the pool goes away
    {
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
        queue_.clear();
    }
    // Running tasks see the stop. Each worker exits when it finds the queue empty while shutting
    // down.
    stop_.request_stop();
    workAvailable_.notify_all();
    for (auto& t : threads_) t.join();
}

void TaskPool::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        // After a stop, new jobs are neither queued nor counted, so wait() is never left waiting
        // for them.
        if (stop_.stop_requested()) return;
        queue_.push_back(std::move(job));
        ++outstanding_;
    }
    workAvailable_.notify_one();
}

void TaskPool::cancel() {
    {
        std::lock_guard lock(mutex_);
        // Running jobs stay counted, and each one subtracts itself when it finishes under the
        // stop.
        outstanding_ -= queue_.size();
        queue_.clear();
    }
    stop_.request_stop();
    // Wakes wait() so it re-checks the count.
    resultAvailable_.notify_all();
}

void TaskPool::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            workAvailable_.wait(lock, [this] { return shuttingDown_ || !queue_.empty(); });
            // Waking with an empty queue happens only on shutdown, which ends this worker.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        std::function<void()> deliver;
        std::exception_ptr error;
        try {
            deliver = job(stop_.get_token());
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            if (error) {
                // Only the first exception is kept, and later ones are discarded.
                if (!firstError_) firstError_ = error;
                outstanding_ -= queue_.size();
                queue_.clear();
                stop_.request_stop();
            }
            // A job that threw also lands here, since the stop was just requested, so its result
            // is dropped.
            if (stop_.stop_requested()) {
                --outstanding_;  // dropped: a cancelled pool delivers nothing more
            } else {
                results_.push_back(std::move(deliver));
            }
        }
        resultAvailable_.notify_all();
    }
}

void TaskPool::wait() {
    for (;;) {
        std::function<void()> deliver;
        {
            std::unique_lock lock(mutex_);
            resultAvailable_.wait(lock, [this] { return !results_.empty() || outstanding_ == 0; });
            if (results_.empty()) break;
            deliver = std::move(results_.front());
            results_.pop_front();
            // The count drops even for results discarded after a stop.
            --outstanding_;
            if (stop_.stop_requested()) continue;
        }
        // The callback runs outside the lock, so it may call submit() or cancel().
        deliver();
    }
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        error = firstError_;
        // Clearing the error means a later wait() does not rethrow it.
        firstError_ = nullptr;
    }
    if (error) {
        cancel();
        std::rethrow_exception(error);
    }
}

}  // namespace platform
