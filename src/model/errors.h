#pragma once

#include <stdexcept>
#include <string>

namespace model {

// A failure the user must read: carries one finished sentence.
class UserWarning : public std::runtime_error {
public:
    explicit UserWarning(const std::string& sentence) : std::runtime_error(sentence) {}
};

// The job stopped because the user (or the interrupt signal of the command line) asked
// it to: a warning like any other, so every face shows its one sentence.
class Interrupted : public UserWarning {
public:
    Interrupted() : UserWarning("Conversion interrupted.") {}
};

// A failure that carries the trace of where it happened (a worker's file and step).
class TracedError : public std::runtime_error {
public:
    TracedError(const std::string& message, std::string trace)
        : std::runtime_error(message), trace_(std::move(trace)) {}
    const std::string& trace() const { return trace_; }

private:
    std::string trace_;
};

// What a worker task returns instead of throwing across the pool.
struct TaskError {
    std::string message;
    std::string trace;
};

}  // namespace model
