#pragma once

// The keep-alive's sessions, free of Qt. Every login begins a session and ends the one before;
// a logout ends it. One loop runs per session, for as long as its session is the current one;
// its sleeps end early when its session ends or everything stops (the window closing).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace orvalen::session {

class KeepAliveSessions {
  public:
    // Ends the current session and begins another, queued for the loop that will run it.
    std::uint64_t Begin();
    // Ends the current session; no loop is queued.
    void End();
    // Drops a queued session whose loop could not be started.
    void Forget(std::uint64_t session);
    // The oldest queued session, for a loop that starts; nullopt when none is queued.
    std::optional<std::uint64_t> Take();

    bool IsCurrent(std::uint64_t session) const;
    // Sleeps for period; false when, by its end, the session has ended or Stop was called.
    bool Sleep(std::uint64_t session, std::chrono::milliseconds period);
    // Ends every sleep for good.
    void Stop();

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t current_ = 0;
    std::deque<std::uint64_t> queued_;
    bool stopped_ = false;
};

}  // namespace orvalen::session
