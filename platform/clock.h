#pragma once

#include <chrono>

namespace orvalen::platform {

// The program's one clock. Every wait of the program is scaled by a factor read once from
// ORVALEN_TIME_SCALE (default 1), so tests run the real code paths fast. Socket time-outs do not
// go through it.

// The factor; a value that is not a positive finite number is ignored (factor 1).
double TimeScale();

// d multiplied by TimeScale(); at least 1 ms when d is positive, 0 when d is not.
std::chrono::milliseconds ScaledDuration(std::chrono::milliseconds d);

// Sleeps for ScaledDuration(d).
void SleepFor(std::chrono::milliseconds d);

// Program time: how long the program has run, in milliseconds of the program clock (real time
// divided by TimeScale()), counted from an arbitrary start. For durations the program shows or
// compares with its own waits, such as how long a link has been up.
std::chrono::milliseconds ProgramTimeNow();

namespace detail {
// How TimeScale() reads its environment value (nullptr when unset).
double ParseTimeScale(const char* text);
// How ScaledDuration() scales by a given factor.
std::chrono::milliseconds ScaleBy(std::chrono::milliseconds d, double scale);
}  // namespace detail

}  // namespace orvalen::platform
