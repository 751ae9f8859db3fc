#include "app/trace.h"

#include <cstdarg>
#include <mutex>

namespace orvalen {

void Trace(const char* format, ...) {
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
