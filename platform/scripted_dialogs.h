#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/dialogs.h"

namespace orvalen::platform {

// A dialog service for tests: records every box and answers from a queue of scripted answers.
// Without a scripted answer it answers kIdOk, or kIdTimeout for a box with a time-out.
// Thread-safe.
class ScriptedDialogService : public DialogService {
  public:
    int ShowMessageBox(const MessageBoxRequest& request) override;

    // Queues the answer for the next box that is shown.
    void PushAnswer(int answer);

    // Every box shown so far, in order.
    std::vector<MessageBoxRequest> Requests() const;
    std::size_t Count() const;
    void Clear();

    // Waits until at least count boxes have been shown; false after timeout (real time).
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::deque<int> answers_;
    std::vector<MessageBoxRequest> requests_;
};

}  // namespace orvalen::platform
