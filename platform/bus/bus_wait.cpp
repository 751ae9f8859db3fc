/*
 * Blocks a bus thread in one poll over the wake-up descriptor and, when there is a bus, the bus's
 * own descriptor, with the bus's next deadline as the time-out. It handles no messages and does
 * not say why it returned, so the caller has to look at both the bus and its own state afterwards.
 */
#include "platform/bus/bus_wait.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace orvalen::platform {

namespace {

constexpr std::uint64_t kMaxWaitMs = 60000;

std::uint64_t MonotonicUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000ULL +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000ULL;
}

}  // namespace

void WaitForBusOrWake(sd_bus* bus, int wakeFd) {
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, 0, 0}};
    int timeout = -1;
    if (bus != nullptr) {
        fds[1].fd = sd_bus_get_fd(bus);
        const int events = sd_bus_get_events(bus);
        fds[1].events = static_cast<short>(events > 0 ? events : POLLIN);
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
            const std::uint64_t nowUsec = MonotonicUsec();
            // The deadline is an absolute monotonic time; the rest is rounded up so poll does not
            // end just before it: 1500 us left gives (1500 + 999) / 1000 = 2 ms.
            timeout = until <= nowUsec ? 0
                                       : static_cast<int>(std::min<std::uint64_t>(
                                             (until - nowUsec + 999) / 1000, kMaxWaitMs));
        }
    }
    const int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(wakeFd, &count, sizeof count);
    }
}

}  // namespace orvalen::platform
