#pragma once

// The session's tasks: the work that waits for the server or the dialer, each on a thread of its
// own, started with a label for the traces ("[thread]<who started it>:<what it does>"). A task
// never touches the session's state; it reports what it found by posting to the session's loop.
// Stop wakes every task that sleeps and waits (bounded) until all have ended.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace orvalen::session {

class SessionTasks {
  public:
    SessionTasks() = default;
    // Stops and waits, as Stop does.
    ~SessionTasks();
    SessionTasks(const SessionTasks&) = delete;
    SessionTasks& operator=(const SessionTasks&) = delete;

    // Starts body on a thread of its own; false (and a trace) when it could not start or the
    // tasks are stopping.
    bool Start(const char* label, std::function<void()> body);
    // Sleeps d of program time; false at once when stopping (the task should then end).
    bool Sleep(std::chrono::milliseconds d);
    bool Stopping() const;
    // No more tasks start; the sleeping ones wake; waits until all have ended or bound has
    // passed (a trace names those still running).
    void Stop(std::chrono::milliseconds bound = std::chrono::seconds(30));

    // The labels of the tasks running now, in start order ("(null)" for none).
    std::vector<std::string> Labels() const;
    std::size_t Count() const;

  private:
    struct Running {
        std::string label;
    };
    void Finish(std::list<Running>::iterator task);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Running> running_;
    bool stopping_ = false;
};

}  // namespace orvalen::session
