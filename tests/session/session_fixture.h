#pragma once

// The switching session on its own, with no window: the development server in process, the
// simulated remote-access service, the program clock a thousand times faster, and an observer that
// records every event on the session's own thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "platform/ras/simulated_ras.h"
#include "session/switch_session.h"

namespace orvalen::session::test {

// Every event the session made, in order.
class EventLog : public SessionObserver {
  public:
    void OnSessionEvent(const SessionEvent& event) override;
    std::vector<SessionEvent> Events() const;
    // Waits (real time) until pred holds over the events so far.
    bool WaitFor(const std::function<bool(const std::vector<SessionEvent>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<SessionEvent> events_;
};

// The events of one type.
template <typename E>
std::vector<E> Of(const std::vector<SessionEvent>& events) {
    std::vector<E> found;
    for (const SessionEvent& e : events) {
        if (const E* match = std::get_if<E>(&e)) {
            found.push_back(*match);
        }
    }
    return found;
}

// The answer to request id among the events, if it came.
std::optional<Answered> AnswerTo(const std::vector<SessionEvent>& events, RequestId id);

// A short name of each event, for comparing sequences: "step1", "state14", "up", "ended:hangup",
// "ended:retry2", "wait:3000", "reconnect", ...
std::string Describe(const SessionEvent& event);
std::vector<std::string> Describe(const std::vector<SessionEvent>& events);

class SessionTest : public ::testing::Test {
  protected:
    SessionTest();
    void SetUp() override;
    void TearDown() override;

    // Starts the session against the server (demo data unless given) and the simulated service.
    void Start(devserver::ServiceData data = DemoData());
    static devserver::ServiceData DemoData();

    // Signs in and waits for the account record; then fetches the dynamic lines.
    void SignIn(const char* name = "demo", const char* password = "demo123");
    void FetchLines(int lineType = 0);
    // Switches and waits for the link (true) or for a link end that gives up.
    bool SwitchAndWaitUp();
    bool WaitForEvent(const std::function<bool(const SessionEvent&)>& match,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::size_t Dials() const { return ras->Dials().size(); }
    // Lets the program run a while (program time).
    static void RunFor(std::chrono::milliseconds programTime);

    SwitchPreferences preferences;
    platform::ras::SimulatedRas::Script script;
    int ioTimeoutMs = 3000;  // the client's wait for an answer
    std::shared_ptr<platform::ras::SimulatedRas> ras;
    // The service the session dials with instead of ras, when set before Start.
    std::shared_ptr<platform::ras::RemoteAccess> remoteAccess;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<SwitchSession> session;
    EventLog log;
    std::string phoneBook;
};

}  // namespace orvalen::session::test
