#pragma once

// Diagnostic traces: printf-style lines on standard output, flushed at once so that a trace
// written just before a crash or an exit is not lost. Never pass a password or key.

#include <cstdio>

namespace orvalen {

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Traces are on unless turned off (a command that prints only its own reports, a test that
// runs thousands of operations).
void SetTraceEnabled(bool enabled);

}  // namespace orvalen
