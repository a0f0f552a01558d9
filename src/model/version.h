/*
 * Exposes the version text from the FF_VERSION macro as a compile-time constant string.
 */
#pragma once

namespace model {

inline constexpr const char* kVersion = FF_VERSION;  // "11.0.1"

}  // namespace model
