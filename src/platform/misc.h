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

// The book time (see bookTime) in UTC as "YYYY-MM-DDThh:mm:ssZ".
std::string utcTimestamp();

// The time given by SOURCE_DATE_EPOCH (seconds since 1970, the reproducible-builds
// convention), or nothing when it is unset or not a whole number of seconds. When set,
// every time written into a book comes from it.
std::optional<std::int64_t> sourceDateEpoch();

// The current time, or the SOURCE_DATE_EPOCH time when it is set, in seconds since 1970.
std::int64_t bookTime();

// Transliterates to ASCII ("Any-Latin; Latin-ASCII").
std::string transliterateToAscii(const std::string& text);

}  // namespace platform
