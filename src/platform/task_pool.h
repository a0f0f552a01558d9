#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform {

// A small pool of worker threads. Tasks are submitted in order and run on the
// workers; each task's result is handed to its callback on the thread that calls
// wait() (the driving thread), one callback at a time, so callbacks are the only
// writers of result maps, error lists and progress sinks and need no locking.
//
// cancel() drops every queued task at once and requests a stop; a running task sees
// the request through its std::stop_token at its next step boundary. Results of
// tasks that finish after a cancel are discarded, and their callbacks never run.
template <class Task, bool TakesStopToken>
struct TaskResult {
    using type = std::invoke_result_t<Task&, std::stop_token>;
};
template <class Task>
struct TaskResult<Task, false> {
    using type = std::invoke_result_t<Task&>;
};

class TaskPool {
public:
    // workers == 0 picks defaultWorkers(). A stop requested on `stop` (the job's stop
    // token) cancels the pool as cancel() does, at once, from whatever thread asks.
    explicit TaskPool(unsigned workers = 0, std::stop_token stop = {});
    ~TaskPool();

    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // The number of workers a pool gets when none is asked for: the number of
    // hardware threads, unless overridden (tests use this) through
    // setDefaultWorkers() or the environment variable FF_WORKERS.
    static unsigned defaultWorkers();
    static void setDefaultWorkers(unsigned workers);  // 0 restores the automatic count

    unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

    // task: R() or R(std::stop_token); onResult: void(R) run on the driving thread.
    template <class Task, class Callback>
    void submit(Task task, Callback onResult) {
        using R = typename TaskResult<Task, std::is_invocable_v<Task&, std::stop_token>>::type;
        enqueue([task = std::move(task), onResult = std::move(onResult)](std::stop_token st) mutable
                    -> std::function<void()> {
            if constexpr (std::is_void_v<R>) {
                if constexpr (std::is_invocable_v<Task&, std::stop_token>) task(st);
                else task();
                return [onResult = std::move(onResult)]() mutable { onResult(); };
            } else {
                R r = [&] {
                    if constexpr (std::is_invocable_v<Task&, std::stop_token>) return task(st);
                    else return task();
                }();
                return [onResult = std::move(onResult), r = std::move(r)]() mutable { onResult(std::move(r)); };
            }
        });
    }

    // Drops queued tasks and asks running tasks to stop. Safe from callbacks and other threads.
    void cancel();
    bool cancelled() const { return stop_.stop_requested(); }

    // Runs callbacks as results arrive until every submitted task has finished or
    // been dropped. Rethrows the first exception that escaped a task (tasks should
    // return their errors as values; this is the safety net).
    void wait();

private:
    using Job = std::function<std::function<void()>(std::stop_token)>;
    void enqueue(Job job);
    void workerLoop();

    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable resultAvailable_;
    std::deque<Job> queue_;
    std::deque<std::function<void()>> results_;
    std::exception_ptr firstError_;
    size_t outstanding_ = 0;  // submitted and not yet delivered or dropped
    bool shuttingDown_ = false;
    std::stop_source stop_;
    std::vector<std::thread> threads_;
    std::optional<std::stop_callback<std::function<void()>>> onJobStop_;
};

}  // namespace platform
