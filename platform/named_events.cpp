/*
 * Lets threads signal one another through a flag guarded by a mutex and a condition variable, and
 * finds such events by name. The flag does not count: two Set calls with no wait between them let
 * one wait through.
 */
#include "platform/named_events.h"

#include <map>

namespace orvalen::platform {

void AutoResetEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    cv_.notify_one();
}

void AutoResetEvent::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

bool AutoResetEvent::Wait(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!timeout) {
        // The predicate covers spurious wakeups and a Set that came before the wait, which then
        // returns at once.
        cv_.wait(lock, [this] { return signalled_; });
    } else if (!cv_.wait_for(lock, *timeout, [this] { return signalled_; })) {
        return false;
    }
    signalled_ = false;
    return true;
}

bool AutoResetEvent::TryWait() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!signalled_) {
        return false;
    }
    signalled_ = false;
    return true;
}

std::shared_ptr<AutoResetEvent> CreateNamedEvent(const std::string& name) {
    if (name.empty()) {
        return std::make_shared<AutoResetEvent>();
    }
    // Like a named kernel object, an event lives while someone holds it; the table only finds it.
    static std::mutex tableMutex;
    static std::map<std::string, std::weak_ptr<AutoResetEvent>> table;
    std::lock_guard<std::mutex> lock(tableMutex);
    // Entries whose event has died are dropped on each named create, so the table does not keep
    // growing with names no longer used.
    for (auto it = table.begin(); it != table.end();) {
        it = it->second.expired() ? table.erase(it) : std::next(it);
    }
    if (auto existing = table[name].lock()) {
        return existing;
    }
    auto created = std::make_shared<AutoResetEvent>();
    table[name] = created;
    return created;
}

}  // namespace orvalen::platform
