#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvalen::platform {

// An auto-reset event: Set() lets exactly one Wait()/TryWait() through, which resets it.
// Thread-safe.
class AutoResetEvent {
  public:
    void Set();
    void Reset();
    // Waits until signalled (true) or until timeout has passed (false); nullopt waits for ever.
    // The timeout is real time: program waits pass ScaledDuration(...) (platform/clock.h).
    bool Wait(std::optional<std::chrono::milliseconds> timeout);
    // Takes the signal if it is set, without waiting.
    bool TryWait();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

// Events kept by name within the process. A create with the name of an event that still exists
// (someone holds it) returns that same object in whatever state it is; otherwise a new event,
// not signalled. An empty name gives a new unnamed event. Thread-safe.
std::shared_ptr<AutoResetEvent> CreateNamedEvent(const std::string& name);

}  // namespace orvalen::platform
