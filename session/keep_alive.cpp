/*
 * Hands out numbered login sessions and lets their loops sleep until the number moves on. Begin
 * and End both raise current_, which is all it takes to end the earlier session; Take gives a
 * starting loop its number. One mutex guards all the state.
 */
#include "session/keep_alive.h"

#include <algorithm>

namespace orvalen::session {

std::uint64_t KeepAliveSessions::Begin() {
    std::uint64_t session = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session = ++current_;
        queued_.push_back(session);
    }
    changed_.notify_all();
    return session;
}

void KeepAliveSessions::End() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++current_;
    }
    changed_.notify_all();
}

void KeepAliveSessions::Forget(std::uint64_t session) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(queued_, session);
}

std::optional<std::uint64_t> KeepAliveSessions::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued_.empty()) {
        return std::nullopt;
    }
    // The session may have ended while it waited in the queue; it is still handed out, and
    // IsCurrent then tells the loop.
    const std::uint64_t session = queued_.front();
    queued_.pop_front();
    return session;
}

bool KeepAliveSessions::IsCurrent(std::uint64_t session) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopped_ && current_ == session;
}

bool KeepAliveSessions::Sleep(std::uint64_t session, std::chrono::milliseconds period) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before waiting and after each wake-up, so an already ended session
    // returns at once and a spurious wake-up sleeps on.
    const bool ended =
        changed_.wait_for(lock, period, [&] { return stopped_ || current_ != session; });
    return !ended;
}

void KeepAliveSessions::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

}  // namespace orvalen::session
