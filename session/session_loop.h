#pragma once

// The session's own thread: it runs every decision of the session, one at a time, in the order
// they were posted, and the session's timers. Nothing posted here may wait for the network or
// sleep; that is what the session's tasks are for.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace orvalen::session {

class SessionLoop {
  public:
    using TimerId = std::uint64_t;

    SessionLoop();
    // Stops the thread; what is still queued is dropped.
    ~SessionLoop();
    SessionLoop(const SessionLoop&) = delete;
    SessionLoop& operator=(const SessionLoop&) = delete;

    // Runs fn on the loop's thread later. Any thread; dropped once stopped.
    void Post(std::function<void()> fn);
    // Runs fn on the loop's thread after delay of program time (scaled as every program wait).
    TimerId PostAfter(std::chrono::milliseconds delay, std::function<void()> fn);
    // A timer that has not fired yet never will. Loop thread.
    void Cancel(TimerId id);
    // Runs fn on the loop's thread and waits for it; in place when called there. After Stop it
    // runs in place: nothing else runs then.
    void RunSync(const std::function<void()>& fn);
    bool InLoop() const;
    // Ends the thread after what it runs now.
    void Stop();

  private:
    using Clock = std::chrono::steady_clock;
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> timers_;
    TimerId nextTimer_ = 1;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace orvalen::session
