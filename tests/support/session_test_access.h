#pragma once

// What tests reach inside a switching session: its connection fields, its events and flags, and
// a report or a fetch brought in as the dialer or a fetch task would bring it. Every call runs on
// the session's own thread and returns once it has.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/named_events.h"
#include "session/switch_session.h"

namespace orvalen::session {

class SwitchSessionTestAccess {
  public:
    struct Fields {
        bool connected = false;
        bool needReconnect = false;
        bool disconnectFinal = true;
        int reconnectTimes = 0;
        int reconnectLeft = 0;
        std::uint32_t linkDurationMs = 0;
        bool useL2tp = true;
        bool signedIn = false;
        bool forceLogin = false;
    };
    struct Change {
        std::optional<bool> connected;
        std::optional<bool> needReconnect;
        std::optional<bool> disconnectFinal;
        std::optional<int> reconnectTimes;
        std::optional<int> reconnectLeft;
        std::optional<std::uint32_t> linkDurationMs;
        std::optional<bool> useL2tp;
        std::optional<bool> signedIn;
    };
    enum class Event { StopHeartBeat, Disconnected };

    static Fields Read(SwitchSession& s);
    static void Write(SwitchSession& s, const Change& change);
    static std::shared_ptr<platform::AutoResetEvent> EventOf(SwitchSession& s, Event which);
    // Makes the event as a sign-in does.
    static void CreateEvent(SwitchSession& s, Event which);
    // A dial report as the dialer hands it on; returns once the session has taken it, and after
    // that runs then on the session's thread (before anything else happens there).
    static void Report(SwitchSession& s, std::uint32_t state, std::uint32_t error,
                       const std::function<void()>& then);
    // A fetch of the lines of lineType made on the calling thread, its outcome handed to the
    // session as a fetch task's is (without the checks an operation makes first).
    static void FetchNow(SwitchSession& s, int lineType);
    // Returns once everything posted to the session before the call has run, and runs then on
    // the session's thread.
    static void Sync(SwitchSession& s, const std::function<void()>& then);
};

}  // namespace orvalen::session
