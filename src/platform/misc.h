#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A random (version 4) UUID in its canonical text form.
std::string uuid4();

// A high-resolution wall-clock timer.
class Timer {
public:
    Timer() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// A time in UTC as "YYYY-MM-DDThh:mm:ssZ"; without an argument, the book time.
std::string utcTimestamp();
std::string utcTimestamp(std::int64_t seconds);

// The time given by SOURCE_DATE_EPOCH (seconds since 1970, the reproducible-builds
// convention: decimal digits only), or nothing when it is unset, empty or malformed.
// When set, every time written into a book comes from it.
std::optional<std::int64_t> sourceDateEpoch();

// Why a set SOURCE_DATE_EPOCH is ignored, as a finished sentence; empty when it is
// unset, empty or well-formed.
std::string sourceDateEpochProblem();

// The current time, or the SOURCE_DATE_EPOCH time when it is set, in seconds since 1970.
std::int64_t bookTime();

// The book time moved into what a format can store: [earliest, latest] seconds since
// 1970. `clamped` says that it had to move, which the writer then says.
struct ClampedTime {
    std::int64_t seconds = 0;
    bool clamped = false;
};
ClampedTime bookTimeWithin(std::int64_t earliest, std::int64_t latest);

// Transliterates to ASCII ("Any-Latin; Latin-ASCII").
std::string transliterateToAscii(const std::string& text);

}  // namespace platform
