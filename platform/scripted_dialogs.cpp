/*
 * Stands in for the user: each box is logged and answered at once from a first-in, first-out queue
 * under one mutex, so answers must be queued before the box is shown.
 */
#include "platform/scripted_dialogs.h"

namespace orvalen::platform {

int ScriptedDialogService::ShowMessageBox(const MessageBoxRequest& request) {
    int answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        } else {
            // Nothing is waited out: with no answer queued, a timeoutMs of 5000 gives kIdTimeout
            // immediately.
            answer = request.timeoutMs > 0 ? kIdTimeout : kIdOk;
        }
    }
    cv_.notify_all();
    return answer;
}

void ScriptedDialogService::PushAnswer(int answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(answer);
}

std::vector<MessageBoxRequest> ScriptedDialogService::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t ScriptedDialogService::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

// Unused answers go too, and WaitForCount counts from zero again.
void ScriptedDialogService::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    answers_.clear();
}

bool ScriptedDialogService::WaitForCount(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so boxes already logged count.
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

}  // namespace orvalen::platform
