#pragma once

// Watches the UI thread from inside: a timer on it that should fire every 100 ms traces
// "UI thread: a tick came N ms late" whenever it fires more than 500 ms late, so that a stall
// (a call that waits on the UI thread) shows in the trace with its length.

#include <QObject>
#include <QTimer>
#include <chrono>

namespace orvalen::ui {

class UiThreadWatch : public QObject {
  public:
    // Starts watching the thread this is made on (the UI thread).
    explicit UiThreadWatch(QObject* parent = nullptr);

    static constexpr std::chrono::milliseconds kInterval{100};
    static constexpr std::chrono::milliseconds kLateBound{500};

  private:
    void OnTick();

    QTimer timer_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace orvalen::ui
