/*
 * Runs each piece of blocking work on a detached thread and keeps its record in running_ until
 * Finish. Since no thread is joined, that list tells Stop what to wait for. One condition variable
 * signals both a task's end and the stop, so each wait checks its own predicate.
 */
#include "session/session_tasks.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "app/trace.h"
#include "platform/clock.h"

namespace orvalen::session {

namespace {

int CurrentThreadId() {
    return static_cast<int>(::syscall(SYS_gettid));
}

}  // namespace

SessionTasks::~SessionTasks() {
    Stop();
}

bool SessionTasks::Start(const char* label, std::function<void()> body) {
    std::string name = label != nullptr ? label : "(null)";
    std::list<Running>::iterator task;
    {
        // Listed before the thread starts, so that its end always finds its record.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return false;
        }
        // List iterators stay valid while other records come and go, so the task can keep this one
        // until Finish.
        task = running_.insert(running_.end(), Running{std::move(name)});
    }
    try {
        std::thread([this, task, body = std::move(body)] {
            // Traced by the task itself: the one who started it does not wait for it to run.
            Trace("%s _beginthread OK! ThreadID: %d \n", task->label.c_str(), CurrentThreadId());
            // Nothing may leave a task's thread.
            try {
                body();
            } catch (const std::exception& e) {
                Trace("%s ended by an exception: %s\n", task->label.c_str(), e.what());
            } catch (...) {
                Trace("%s ended by an exception\n", task->label.c_str());
            }
            Finish(task);
        }).detach();
    } catch (const std::system_error&) {
        Trace("_beginthread FAILED!\n");
        // No thread will erase this record; left in, it would hold Stop until its bound.
        Finish(task);
        return false;
    }
    return true;
}

void SessionTasks::Finish(std::list<Running>::iterator task) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(task);
    // Notified under the mutex, so that Stop cannot see the list empty and return before changed_
    // has been used.
    changed_.notify_all();
}

bool SessionTasks::Sleep(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate, true when stopping, hence the negation. Another task's end
    // wakes this wait too, but it then sleeps on.
    return !changed_.wait_for(lock, platform::ScaledDuration(d), [this] { return stopping_; });
}

bool SessionTasks::Stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

void SessionTasks::Stop(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Start reads this under the same mutex as it lists a task, so the list can only shrink from
    // here.
    stopping_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, bound, [this] { return running_.empty(); })) {
        for (const Running& task : running_) {
            Trace("%s still running at the end of the session\n", task.label.c_str());
        }
    }
}

std::vector<std::string> SessionTasks::Labels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> labels;
    for (const Running& task : running_) {
        labels.push_back(task.label);
    }
    return labels;
}

// Includes a task already listed whose thread has yet to run.
std::size_t SessionTasks::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_.size();
}

}  // namespace orvalen::session
