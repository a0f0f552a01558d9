#pragma once

#include <chrono>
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

// Current UTC time as "YYYY-MM-DDThh:mm:ssZ".
std::string utcTimestamp();

// Transliterates to ASCII ("Any-Latin; Latin-ASCII").
std::string transliterateToAscii(const std::string& text);

}  // namespace platform
