/*
 * Runs queued calls and timers on one thread, with one mutex guarding both. Post and PostAfter add
 * work and wake Run, which takes one call at a time and then looks at everything afresh. Queued
 * calls go before timers that are due, so a timer can fire late but not early.
 */
#include "session/session_loop.h"

#include <future>
#include <memory>

#include "platform/clock.h"

namespace orvalen::session {

// thread_ is the class's last member, so the mutex, queue and timers exist before Run first uses
// them.
SessionLoop::SessionLoop() : thread_([this] { Run(); }) {}

SessionLoop::~SessionLoop() {
    Stop();
}

void SessionLoop::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        queue_.push_back(std::move(fn));
    }
    changed_.notify_all();
}

SessionLoop::TimerId SessionLoop::PostAfter(std::chrono::milliseconds delay,
                                            std::function<void()> fn) {
    const Clock::time_point due = Clock::now() + platform::ScaledDuration(delay);
    TimerId id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return 0;
        }
        id = nextTimer_++;
        timers_.emplace(std::pair{due, id}, std::move(fn));
    }
    // Run may be asleep until a later timer: waiting on one 30 s away, it must wake to see one due
    // in 1 s.
    changed_.notify_all();
    return id;
}

// Id 0, which PostAfter gives once stopped, matches nothing, since ids start at 1.
void SessionLoop::Cancel(TimerId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(timers_, [id](const auto& timer) { return timer.first.second == id; });
}

void SessionLoop::RunSync(const std::function<void()>& fn) {
    // Queued from the loop's own thread, the call could not start until the wait for it ended: a
    // deadlock.
    if (InLoop()) {
        fn();
        return;
    }
    // Shared with the queued call: if the loop stops before running it, the promise goes with it
    // and the wait below ends.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopped_) {
            lock.unlock();
            fn();
            return;
        }
        queue_.push_back([&fn, done] {
            fn();
            done->set_value();
        });
    }
    changed_.notify_all();
    finished.wait();
}

bool SessionLoop::InLoop() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void SessionLoop::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable() && !InLoop()) {
        thread_.join();
    }
}

void SessionLoop::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopped_) {
            break;
        }
        if (!queue_.empty()) {
            std::function<void()> fn = std::move(queue_.front());
            queue_.pop_front();
            // fn may itself call Post or Cancel, which lock this same non-recursive mutex.
            lock.unlock();
            fn();
            lock.lock();
            continue;
        }
        if (!timers_.empty() && timers_.begin()->first.first <= Clock::now()) {
            std::function<void()> fn = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            lock.unlock();
            fn();
            lock.lock();
            continue;
        }
        if (timers_.empty()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, timers_.begin()->first.first);
        }
    }
    // Nothing queued runs once stopped; its captures go with the loop's thread.
    std::deque<std::function<void()>> dropped;
    // Swapped out so that the queued calls' captures are destroyed after the unlock.
    dropped.swap(queue_);
    timers_.clear();
    lock.unlock();
}

}  // namespace orvalen::session
