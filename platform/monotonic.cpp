/*
 * Folds the monotonic clock's seconds and nanoseconds into one count: 2 s 5 ns gives 2000000005.
 */
#include "platform/monotonic.h"

#include <time.h>

namespace orvalen::platform {

std::uint64_t MonotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace orvalen::platform
