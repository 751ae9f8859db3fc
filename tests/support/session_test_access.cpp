/*
 * Reaches into a SwitchSession's private members by running closures on its loop. Read, Write,
 * EventOf, CreateEvent, Report and Sync use RunSync, so their closures may capture locals by
 * reference and the caller sees the result on return. FetchNow differs: its requests run on the
 * calling thread and only the outcome is posted, so a test that needs the lists in place calls
 * Sync afterwards.
 */
#include "tests/support/session_test_access.h"

namespace orvalen::session {

SwitchSessionTestAccess::Fields SwitchSessionTestAccess::Read(SwitchSession& s) {
    Fields f;
    s.loop_.RunSync([&] {
        f.connected = s.connected_;
        f.needReconnect = s.needReconnect_;
        f.disconnectFinal = s.disconnectFinal_;
        f.reconnectTimes = s.reconnectTimes_;
        f.reconnectLeft = s.reconnectLeft_;
        f.linkDurationMs = s.linkDurationMs_;
        f.useL2tp = s.useL2tp_;
        f.signedIn = s.signedIn_;
        f.forceLogin = s.forceLogin_;
    });
    return f;
}

void SwitchSessionTestAccess::Write(SwitchSession& s, const Change& c) {
    s.loop_.RunSync([&] {
        // An empty optional leaves its field as it is: a Change holding only signedIn = true
        // touches none of the other seven.
        auto set = [](auto& field, const auto& value) {
            if (value) {
                field = *value;
            }
        };
        set(s.connected_, c.connected);
        set(s.needReconnect_, c.needReconnect);
        set(s.disconnectFinal_, c.disconnectFinal);
        set(s.reconnectTimes_, c.reconnectTimes);
        set(s.reconnectLeft_, c.reconnectLeft);
        set(s.linkDurationMs_, c.linkDurationMs);
        set(s.useL2tp_, c.useL2tp);
        set(s.signedIn_, c.signedIn);
    });
}

std::shared_ptr<platform::AutoResetEvent> SwitchSessionTestAccess::EventOf(SwitchSession& s,
                                                                           Event which) {
    // The shared pointer is copied on the session's thread, so the caller's event stays alive even
    // if CreateEvent later replaces the session's.
    std::shared_ptr<platform::AutoResetEvent> event;
    s.loop_.RunSync([&] {
        event = which == Event::StopHeartBeat ? s.stopHeartBeatEvent_ : s.disconnectedEvent_;
    });
    return event;
}

void SwitchSessionTestAccess::CreateEvent(SwitchSession& s, Event which) {
    s.loop_.RunSync([&] {
        if (which == Event::StopHeartBeat) {
            s.stopHeartBeatEvent_ = platform::CreateNamedEvent("StopHeartBeatEvent");
        } else {
            s.disconnectedEvent_ = platform::CreateNamedEvent("VPNDisConnected");
        }
    });
}

void SwitchSessionTestAccess::Report(SwitchSession& s, std::uint32_t state, std::uint32_t error,
                                     const std::function<void()>& then) {
    // Both steps share one closure, so no other work of the loop can slip in between the report
    // and then.
    s.loop_.RunSync([&] {
        s.OnDialReport(state, error);
        then();
    });
}

void SwitchSessionTestAccess::FetchNow(SwitchSession& s, int lineType) {
    auto lists = std::make_shared<LineLists>();
    lists->lineType = lineType;
    ManagerLineSource source(s.Client());
    // Zero fetches the dynamic lines, and any other lineType the static ones.
    const int code = lineType == 0
                         ? FetchDynamicLines(source, lists->provinces, lists->dynamicLines)
                         : FetchStaticLines(source, false, lists->provinces, lists->staticLines);
    // The closure runs after this function has returned, so it owns the lists, while s must
    // outlive it.
    s.loop_.Post([&s, code, lists = std::shared_ptr<const LineLists>(std::move(lists))] {
        // No request of anyone's: the answer goes nowhere, the lists become the session's.
        s.OnLinesFetched(0, FetchUse::Keep, code, lists);
    });
}

void SwitchSessionTestAccess::Sync(SwitchSession& s, const std::function<void()>& then) {
    s.loop_.RunSync(then);
}

}  // namespace orvalen::session
