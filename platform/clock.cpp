/*
 * Turns one environment value into a factor that is parsed on first use and kept, then applies it
 * in two directions. Waits are multiplied by it and elapsed real time is divided by it, so both
 * stay comparable: at 0.1, a 1000 ms wait sleeps 100 ms and counts as about 1000 ms of program
 * time.
 */
#include "platform/clock.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <thread>

namespace orvalen::platform {

namespace detail {

double ParseTimeScale(const char* text) {
    if (text == nullptr || *text == '\0') {
        return 1.0;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0) {
        return 1.0;
    }
    return value;
}

std::chrono::milliseconds ScaleBy(std::chrono::milliseconds d, double scale) {
    if (d.count() <= 0) {
        return std::chrono::milliseconds(0);
    }
    const double scaled = std::round(static_cast<double>(d.count()) * scale);
    // Keep far from the representable limit so callers may still add to the result.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 4;
    // This check must come before the cast below, since converting a double outside the integer's
    // range is undefined.
    if (scaled >= static_cast<double>(kMax)) {
        return std::chrono::milliseconds(kMax);
    }
    // A short wait can round to zero, as 3 ms at 0.1 does; it is kept at 1 ms.
    if (scaled < 1.0) {
        return std::chrono::milliseconds(1);
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(scaled));
}

}  // namespace detail

double TimeScale() {
    static const double scale = detail::ParseTimeScale(std::getenv("ORVALEN_TIME_SCALE"));
    return scale;
}

std::chrono::milliseconds ScaledDuration(std::chrono::milliseconds d) {
    return detail::ScaleBy(d, TimeScale());
}

void SleepFor(std::chrono::milliseconds d) {
    const auto scaled = ScaledDuration(d);
    if (scaled.count() > 0) {
        std::this_thread::sleep_for(scaled);
    }
}

std::chrono::milliseconds ProgramTimeNow() {
    // The first call fixes the start, so it returns about 0.
    static const auto start = std::chrono::steady_clock::now();
    const std::chrono::duration<double, std::milli> real = std::chrono::steady_clock::now() - start;
    return std::chrono::milliseconds(static_cast<std::int64_t>(real.count() / TimeScale()));
}

}  // namespace orvalen::platform
