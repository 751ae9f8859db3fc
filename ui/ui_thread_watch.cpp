/*
 * Measures the gap between timer ticks on its own thread and traces a tick that comes too late,
 * which happens once the stall is over.
 */
#include "ui/ui_thread_watch.h"

#include "app/trace.h"

namespace orvalen::ui {

UiThreadWatch::UiThreadWatch(QObject* parent)
    : QObject(parent), last_(std::chrono::steady_clock::now()) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { OnTick(); });
    timer_.start(static_cast<int>(kInterval.count()));
}

void UiThreadWatch::OnTick() {
    const auto now = std::chrono::steady_clock::now();
    const auto late =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - last_) - kInterval;
    last_ = now;
    // A gap of 620 ms is 520 ms late and is traced; one of 600 ms is exactly 500 late and is not.
    if (late > kLateBound) {
        Trace("UI thread: a tick came %lld ms late\n", static_cast<long long>(late.count()));
    }
}

}  // namespace orvalen::ui
