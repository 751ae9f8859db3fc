#pragma once

// Where the dialer's reports enter the session. The remote-access service may report on its own
// thread at any moment, also while the session ends: once closed, the gate drops every report,
// so that nothing reaches a session that is gone. Each report comes with the number of the
// dialer that made it.

#include <functional>
#include <mutex>
#include <utility>

#include "dialer/vpn_link_dialer.h"

namespace orvalen::session {

class ReportGate {
  public:
    void Open(std::function<void(int, DialReport)> forward) {
        std::lock_guard<std::mutex> lock(mutex_);
        forward_ = std::move(forward);
    }
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        forward_ = nullptr;
    }
    void Forward(int dialer, const DialReport& report) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (forward_) {
            forward_(dialer, report);
        }
    }

  private:
    std::mutex mutex_;
    std::function<void(int, DialReport)> forward_;
};

}  // namespace orvalen::session
