#pragma once

#include <stdexcept>
#include <stop_token>

namespace platform {

// A long step gave up because its job was asked to stop. The job driver turns it into
// the job's "Conversion interrupted." warning.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("Conversion interrupted.") {}
};

inline void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Cancelled();
}

}  // namespace platform
