/*
 * Runs a real SwitchSession against an in-process server and waits on what it reports. Start wires
 * server, remote-access service and session together and registers the log as observer; from then
 * on the session appends events while the test thread reads them, so the log's mutex guards the
 * only data the two share. The helpers issue a request, then block until a matching event is in
 * the log, with no polling of the session. Describe turns events into short strings for comparing
 * sequences and for failure messages. Start comes before any helper that uses the session.
 */
#include "tests/session/session_fixture.h"

#include <stdlib.h>

#include <cstring>
#include <thread>
#include <type_traits>

#include "platform/clock.h"
#include "rpc/manager_client.h"
#include "tests/support/test_env.h"

namespace orvalen::session::test {

// ---- EventLog -----------------------------------------------------------------------------------

void EventLog::OnSessionEvent(const SessionEvent& event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    changed_.notify_all();
}

// Returns a copy, so callers can walk it while the session goes on appending.
std::vector<SessionEvent> EventLog::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// The predicate is tested before the first wait, so events already recorded can satisfy it at
// once. It runs with mutex_ held and must not call back into this log: the mutex is not recursive.
// On timeout the result is the predicate's last value.
bool EventLog::WaitFor(const std::function<bool(const std::vector<SessionEvent>&)>& pred,
                       std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

void EventLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

std::string Describe(const SessionEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Answered>) {
                static const char* const kOutcomes[] = {"done", "refused", "failed", "ended"};
                // Indexed by the enum's numeric value with no range check, so the names must stay
                // in the order of the outcome values.
                return std::string("answered:") + kOutcomes[static_cast<int>(e.outcome)];
            } else if constexpr (std::is_same_v<E, SignInStarted>) {
                return "signing-in";
            } else if constexpr (std::is_same_v<E, SignInAnswered>) {
                return "signin:" + std::to_string(e.code);
            } else if constexpr (std::is_same_v<E, AccountChecked>) {
                return "account:" + std::to_string(e.code);
            } else if constexpr (std::is_same_v<E, KeepAliveAnswered>) {
                return "keepalive:" + std::to_string(e.code);
            } else if constexpr (std::is_same_v<E, SignedOut>) {
                return "signedout:" + std::to_string(e.code);
            } else if constexpr (std::is_same_v<E, SignedInElsewhere>) {
                return "elsewhere";
            } else if constexpr (std::is_same_v<E, LinesFetched>) {
                return "lines:" + std::to_string(e.code);
            } else if constexpr (std::is_same_v<E, ConnectStepped>) {
                return "step" + std::to_string(e.step);
            } else if constexpr (std::is_same_v<E, DialStateReached>) {
                return "state" + std::to_string(e.state);
            } else if constexpr (std::is_same_v<E, DialFailed>) {
                return "dialfailed:" + std::to_string(e.failure.code);
            } else if constexpr (std::is_same_v<E, DialStarted>) {
                return "dialing";
            } else if constexpr (std::is_same_v<E, LinkUp>) {
                return e.seamless ? "up:seamless" : "up";
            } else if constexpr (std::is_same_v<E, LinkKept>) {
                return "kept";
            } else if constexpr (std::is_same_v<E, LinkEnded>) {
                // A normal end is named by its final flag alone. An abnormal one is named by the
                // decision taken after it, and final is not shown: a Retry with attempt 2 gives
                // "ended:retry2".
                if (!e.abnormal) {
                    return e.final ? "ended" : "ended:switching";
                }
                switch (e.decision.action) {
                    case AfterLinkEnd::NextLine:
                        return "ended:nextline";
                    case AfterLinkEnd::RetryForever:
                        return "ended:always";
                    case AfterLinkEnd::Retry:
                        return "ended:retry" + std::to_string(e.decision.attempt);
                    case AfterLinkEnd::GiveUp:
                        return "ended:giveup";
                    case AfterLinkEnd::Stop:
                        return "ended:stop";
                }
                return "ended:?";
            } else if constexpr (std::is_same_v<E, ReconnectWaiting>) {
                return "wait:" + std::to_string(e.left.count());
            } else if constexpr (std::is_same_v<E, ReconnectStarting>) {
                return "reconnect";
            } else if constexpr (std::is_same_v<E, LinkLost>) {
                return "lost";
            } else if constexpr (std::is_same_v<E, LinkTicked>) {
                return "tick";
            } else if constexpr (std::is_same_v<E, IpStatisticsAnswered>) {
                return "ipstats";
            } else {
                // Catches whatever event type has no branch above. A type added to the variant
                // still compiles and reads "refused" until it gets its own branch.
                return "refused";
            }
        },
        event);
}

std::vector<std::string> Describe(const std::vector<SessionEvent>& events) {
    std::vector<std::string> names;
    for (const SessionEvent& e : events) {
        names.push_back(Describe(e));
    }
    return names;
}

// Returns the first match, so a second answer to the same id goes unnoticed here.
std::optional<Answered> AnswerTo(const std::vector<SessionEvent>& events, RequestId id) {
    for (const Answered& a : Of<Answered>(events)) {
        if (a.id == id) {
            return a;
        }
    }
    return std::nullopt;
}

// ---- SessionTest --------------------------------------------------------------------------------

SessionTest::SessionTest() {
    // Before anything reads the program clock.
    setenv("ORVALEN_TIME_SCALE", "0.001", 1);
}

void SessionTest::SetUp() {
    phoneBook = orvalen::test::TemporaryRoot() + "/cd.pbk";
}

// The session goes first, while the server and the service it uses still exist. Resetting it here
// also matters for the log: log is declared after session, so member destruction would remove the
// observer before the session. The null checks cover tests that never got through Start.
void SessionTest::TearDown() {
    if (session != nullptr) {
        session->Close();
        session.reset();
    }
    if (server != nullptr) {
        server->Stop();
    }
    ras.reset();
    remoteAccess.reset();
}

devserver::ServiceData SessionTest::DemoData() {
    std::string error;
    std::optional<devserver::ServiceData> data =
        devserver::LoadServiceData(ORVALEN_DEMO_DATA, error);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A failed load is reported and the test goes on with empty data.
    EXPECT_TRUE(data.has_value()) << error;
    return data ? *data : devserver::ServiceData{};
}

// Set script, preferences, ioTimeoutMs and remoteAccess before calling this; they are read here.
void SessionTest::Start(devserver::ServiceData data) {
    devserver::DevServer::Options options;
    // Port 0 lets the system pick a free port, so the real number is asked of the server after it
    // has started.
    options.port = 0;
    options.log = false;
    server = std::make_unique<devserver::DevServer>(std::move(data), options);
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
    // A service the test has already put in ras is kept, and script is then not used. One is made
    // even when remoteAccess replaces it, since Dials() reads ras.
    if (ras == nullptr) {
        ras = std::make_shared<platform::ras::SimulatedRas>(script);
    }
    SessionOptions o;
    o.client = std::make_shared<ManagerClient>("127.0.0.1", server->Port(), ioTimeoutMs, 5000);
    o.remoteAccess = remoteAccess != nullptr ? remoteAccess : ras;
    o.phoneBook = phoneBook;
    o.preSharedKey = L"abc";
    session = std::make_unique<SwitchSession>(std::move(o));
    // The events are recorded on the session's own thread.
    session->AddObserver(&log, [](std::function<void()> call) { call(); });
    session->SetPreferences(preferences);
}

void SessionTest::SignIn(const char* name, const char* password) {
    // Widens char by char without decoding, which suits plain ASCII names and passwords.
    session->SignIn(std::wstring(name, name + std::strlen(name)),
                    std::wstring(password, password + std::strlen(password)), false,
                    "[thread]test:Login");
    // Searches the whole log, so an earlier successful account check satisfies it too; call
    // log.Clear() before signing in again.
    ASSERT_TRUE(WaitForEvent([](const SessionEvent& e) {
        const auto* checked = std::get_if<AccountChecked>(&e);
        return checked != nullptr && checked->code == 0;
    })) << ::testing::PrintToString(Describe(log.Events()));
}

void SessionTest::FetchLines(int lineType) {
    // Counted before the request goes out. Counted afterwards, a quick answer could already be
    // included and the wait would look for one more: with 1 fetch logged, this waits for the 2nd.
    const std::size_t before = Of<LinesFetched>(log.Events()).size();
    session->FetchLines(lineType, false, "[thread]test:FetchLines");
    ASSERT_TRUE(log.WaitFor([&](const std::vector<SessionEvent>& events) {
        return Of<LinesFetched>(events).size() > before;
    }));
    ASSERT_EQ(Of<LinesFetched>(log.Events()).back().code, 0);
}

// Counts link-ups as FetchLines counts fetches. Link ends are not looked at, so a switch that
// fails returns false only once the log's default timeout has passed.
bool SessionTest::SwitchAndWaitUp() {
    const std::size_t ups = Of<LinkUp>(log.Events()).size();
    session->Switch("[thread]test:ConnectVPN");
    return log.WaitFor(
        [&](const std::vector<SessionEvent>& events) { return Of<LinkUp>(events).size() > ups; });
}

bool SessionTest::WaitForEvent(const std::function<bool(const SessionEvent&)>& match,
                               std::chrono::milliseconds timeout) {
    return log.WaitFor(
        [&](const std::vector<SessionEvent>& events) {
            // Rescans from the first event at each wake-up, so an event from before the call
            // counts as a match.
            for (const SessionEvent& e : events) {
                if (match(e)) {
                    return true;
                }
            }
            return false;
        },
        timeout);
}

void SessionTest::RunFor(std::chrono::milliseconds programTime) {
    // The 20 ms are real time, added after scaling, as slack for the session's threads. At scale
    // 0.001, 3000 ms of program time becomes 3 ms and the sleep lasts 23 ms, so far more program
    // time passes than was asked for: a lower bound, not an exact one.
    std::this_thread::sleep_for(platform::ScaledDuration(programTime) +
                                std::chrono::milliseconds(20));
}

}  // namespace orvalen::session::test
