#include "app/trace.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace orvalen {

namespace {
std::atomic<bool> traceEnabled{true};
}  // namespace

void SetTraceEnabled(bool enabled) {
    traceEnabled = enabled;
}

void Trace(const char* format, ...) {
    if (!traceEnabled) {
        return;
    }
    // One line at a time even when tasks trace at once.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace orvalen
