#pragma once

#include <cstdint>

namespace orvalen::platform {

// CLOCK_MONOTONIC in nanoseconds: for measuring intervals, never for the time of day.
std::uint64_t MonotonicNanos();

}  // namespace orvalen::platform
