/*
 * Collects a dial's reports in the order they arrive, each with the thread that delivered it. The
 * notifier appends under the mutex and wakes the waiter, so a test can start a dial, block until
 * it ends and then inspect copies of the records.
 */
#pragma once

// What a dial's notifier received, for the backend's tests against the mock and the real daemon.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ras/remote_access.h"

namespace orvalen::test {
using platform::ras::RasConnState;
using platform::ras::RASCS_Connected;
using platform::ras::RasDialFunc;
}  // namespace orvalen::test

namespace orvalen::test {

struct DialRecord {
    unsigned msg;
    RasConnState state;
    std::uint32_t error;
    std::thread::id thread;
};

class DialRecorder {
  public:
    RasDialFunc Notifier() {
        // The function captures this recorder by pointer, so the recorder must outlive whatever
        // may still call it.
        return [this](unsigned msg, RasConnState state, std::uint32_t error) {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back({msg, state, error, std::this_thread::get_id()});
            changed_.notify_all();
        };
    }
    // Waits for the terminal report (RASCS_Connected or an error).
    bool WaitTerminal(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // All records are searched, so a terminal report that arrived before the wait began counts
        // too. A timeout gives false.
        return changed_.wait_for(lock, timeout, [&] {
            return std::any_of(records_.begin(), records_.end(), [](const DialRecord& r) {
                return r.error != 0 || r.state == RASCS_Connected;
            });
        });
    }
    std::vector<DialRecord> Records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    std::vector<RasConnState> States() {
        std::vector<RasConnState> states;
        // Records() locks and returns a copy; holding the mutex here as well would deadlock.
        for (const DialRecord& r : Records()) {
            states.push_back(r.state);
        }
        return states;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DialRecord> records_;
};

}  // namespace orvalen::test
