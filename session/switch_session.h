#pragma once

// SwitchSession: the one owner of everything that switches the public IP. It holds the
// management-server client, the dialer, the line lists, the account record, the keep-alive, the
// selection and the switch preferences, the link and its reconnects. Front ends (the window, the
// command line) call its operations and observe its events; none of them holds any of this state.
//
// States. The session is signed out, signing in, or signed in; signed in, its link is in one of
//
//   no link            nothing runs; a switch or a fetch may start
//   fetching           a line fetch runs (no link can be up)
//   connecting(step)   a connect runs: the old link's hang-up, the account check, the line
//                      choice, the entry, the dial (ConnectStepped, DialStateReached)
//   connected          the link is up; the link tick runs once a second (LinkTicked)
//   hanging up         the session's own hang-up runs; its end decides what follows
//   waiting            a reconnect waits before it connects (ReconnectWaiting each second)
//
// Operations and events (every operation returns at once; what follows comes as events):
//
//   from           operation / event               to                  events
//   signed out     SignIn                          signing in
//   signing in     the login answers 0             signed in, no link  SignInAnswered(0),
//                                                                      AccountChecked
//   signing in     the login answers another code  signed out          SignInAnswered(code)
//   no link        FetchLines                      fetching
//   waiting        FetchLines                      fetching            (the wait is dropped)
//   fetching       the fetch ends                  no link             LinesFetched
//   no link,       Switch                          connecting          ConnectStepped...
//     connected,
//     waiting
//   connecting     the dial reports connected      connected           LinkUp
//   connecting     a dial error, or no line, no    hanging up, then    DialFailed, LinkEnded
//                  entry, no account check         no link / waiting /
//                                                  connecting by the rules
//   connected      the tick finds the link gone    hanging up          LinkLost, LinkEnded
//   connected      the tick: automatic switch due  connecting          ConnectStepped...
//   connected      the keep-alive answers 0        connected           AccountChecked (refresh;
//                                                                      nothing left: hanging up)
//   connecting,    Disconnect                      hanging up, then    LinkEnded (not abnormal,
//     connected,                                   no link             no reconnect)
//     waiting
//   waiting        the wait is over                connecting          ReconnectStarting
//   any            a call answers 111              signed out, ended   SignedInElsewhere
//   signed in      SignOut                         signed out          SignedOut (the link is
//                                                                      hung up first)
//   any            Close                           ended               (the link is hung up and
//                                                                      the session signed out)
//   connecting,    Switch or FetchLines            (unchanged)         Refused
//     fetching,
//     hanging up
//
// The reconnect rules when a link or a connect ends without being asked to: automatic switching
// on connects a newly chosen line; "always" reconnects without end; otherwise the attempts left
// are counted down, then it gives up. A reconnect after an attempt that never brought a link up
// waits first, longer each time (3 s doubling to 60 s); a switch asked for by the user starts
// the count and the waits afresh. An end the user asked for never reconnects.
//
// Threads. Operations may be called from any thread. Every decision runs on the session's own
// thread (its loop); the server calls and the dialer's waits run on the session's tasks, each on a
// thread of its own. An observer receives its events through its Deliver, on the thread that
// Deliver chooses, in the order the session made them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/named_events.h"
#include "platform/ras/remote_access.h"
#include "rpc/manager_client.h"
#include "session/keep_alive.h"
#include "session/line_choice.h"
#include "session/session_events.h"
#include "session/session_loop.h"
#include "session/session_tasks.h"
#include "vpnms_types.h"

namespace orvalen {
class VpnLinkDialer;
}  // namespace orvalen

namespace orvalen::session {
class ReportGate;
struct DialTarget;
}  // namespace orvalen::session

namespace orvalen::session {

// Bounds of the automatic switch's interval, in seconds: shorter would switch before a link
// is of use; a day is the longest anyone asked for, and it fits the window's field.
inline constexpr int kMinAutoSwitchSeconds = 15;
inline constexpr int kMaxAutoSwitchSeconds = 86400;

// How the user wants switches made. Handed in with each change; the session never reads them
// from anywhere else.
struct SwitchPreferences {
    // false: PPTP. Nothing: the protocol of the last switch stays (a choice the front end does
    // not know).
    std::optional<bool> useL2tp = true;
    int reconnectTimes = 0;      // 0 never, 1 to 5 times, 6 always
    bool autoSwitch = false;     // switch by itself every autoSwitchSeconds while connected
    int autoSwitchSeconds = 60;  // within the bounds above
};

struct SessionOptions {
    std::shared_ptr<ManagerClient> client;
    std::shared_ptr<platform::ras::RemoteAccess> remoteAccess;
    std::string phoneBook;      // the private phone book's path
    std::wstring preSharedKey;  // L2TP's IPsec key
};

// What a front end shows of the session at a glance.
struct SessionStatus {
    enum class State {
        SignedOut,
        SigningIn,
        SignedIn,
        Fetching,
        Connecting,
        Connected,
        HangingUp,
        Waiting
    };
    State state = State::SignedOut;
    std::wstring userName;
    std::optional<LineInfo> line;  // the line connected (or being connected)
    std::uint32_t connectedMs = 0;
    int reconnectsLeft = 0;
    std::chrono::milliseconds waitLeft{0};
    std::shared_ptr<const LineLists> lists;
    vpnms::VpnUserInfoStruct account;
    SwitchPreferences preferences;  // as last handed in
    LineSelection selection;
};

class SwitchSession {
  public:
    explicit SwitchSession(SessionOptions options);
    // Ends the session as Close does.
    ~SwitchSession();
    SwitchSession(const SwitchSession&) = delete;
    SwitchSession& operator=(const SwitchSession&) = delete;

    // The observer's events come through deliver until it is removed; both any thread.
    void AddObserver(SessionObserver* observer, Deliver deliver);
    void RemoveObserver(SessionObserver* observer);

    // ---- Operations (any thread; each returns at once) ----------------------------------------
    // label names who asked, for the traces ("[thread]BtnOfLogin:Login").

    // force: end the account's other session (after the user agreed to).
    void SignIn(std::wstring userName, std::wstring password, bool force, const char* label);
    // Signs in once more with the same name and password, ending the account's other session
    // (after the user agreed to).
    void ConfirmSignIn(const char* label);
    void SignOut(const char* label);
    // lineType 0 dynamic lines, 1 static lines (pptpOnly: those that serve PPTP).
    void FetchLines(int lineType, bool pptpOnly, const char* label);
    // Where the next switches go, and how.
    void SetSelection(LineSelection selection);
    void SetPreferences(SwitchPreferences preferences);
    // Takes the preferences and, unless a connect or fetch runs, readies the counters and flags of
    // the connection for a new switch (a switch does this itself; a front end that locks its
    // controls for a switch calls it first).
    void PrepareConnect(SwitchPreferences preferences);
    // Hangs up the link there is (if any) and dials a newly chosen line; the reconnect count and
    // waits start afresh.
    void Switch(const char* label);
    // Ends the link, or the connect or the wait there is, for good: no reconnect follows.
    void Disconnect(const char* label);
    // Ends everything: waits and timers stop, the link is hung up and its entry deleted, the
    // session signed out, the tasks waited for (bounded). Blocks. Any thread but an observer's
    // delivery on the session's own thread.
    void Close();

    // ---- Looking ------------------------------------------------------------------------------
    SessionStatus Status();
    ManagerClient& Client() const { return *options_.client; }
    // The dialer, once the first sign-in made it; null before.
    std::shared_ptr<VpnLinkDialer> Dialer();
    // The labels of the session's tasks running now.
    std::vector<std::string> RunningTasks() const { return tasks_.Labels(); }

  private:
    friend class SwitchSessionTestAccess;

    struct Observer {
        SessionObserver* observer;
        Deliver deliver;
    };

    // What a connect task works from: copies made when it starts.
    struct ConnectInput {
        bool wasConnected = false;
        bool useL2tp = true;
        int lineType = 0;
        std::shared_ptr<const LineLists> lists;
        LineSelection selection;
        std::wstring userName;
        std::wstring password;
        std::shared_ptr<VpnLinkDialer> dialer;
        std::shared_ptr<platform::AutoResetEvent> disconnected;
        vpnms::VpnUserInfoStruct account;  // the last record the server gave
    };

    // ---- Loop thread ----------------------------------------------------------------------
    void Emit(SessionEvent event);
    bool Busy() const;
    void BeginKeepAlive();
    void OnLoginAnswered(int code);
    void OnAccountAnswered(int code, vpnms::VpnUserInfoStruct account, bool refresh = false);
    void OnKeepAliveAnswered(int code);
    void OnLogoutAnswered(int code, bool hadLink);
    void OnLinesFetched(int code, std::shared_ptr<const LineLists> lists);
    void OnSignedInElsewhere();
    void PrepareConnect();
    void StartConnect(const char* label);
    void OnConnectStep(ConnectStep step, const LineInfo& line, const Failure& failure);
    void OnConnectStopped();
    void OnDialNotStarted(const Failure& failure);
    void OnDialStarted(std::uint64_t generation);
    void OnDialReport(std::uint32_t state, std::uint32_t error);
    // The link came up or ended: what follows by the rules.
    void LinkChanged(LinkEnded::Report report);
    void StartHangUp(const char* label);
    void StartReconnect(std::chrono::milliseconds wait, ReconnectDecision decision);
    void OnReconnectTick();
    bool CancelPendingReconnect();
    void StartLinkTick();
    void StopLinkTick();
    void OnLinkTick();
    // Stops the connect, the waits and the tick, and says whether a link (or a connect or a wait)
    // was there to end: for sign-out and close.
    bool EndLinkWork();
    void SetFailure(Failure failure);
    // The remote-access service's text of an error code, and what the user can do about it
    // (any thread).
    std::wstring ServiceErrorText(std::uint32_t code) const;
    std::wstring ServiceErrorCause(std::uint32_t code) const;

    // ---- Task threads ---------------------------------------------------------------------
    void PostStep(ConnectStep step, LineInfo line = {}, Failure failure = {});
    void ConnectTask(std::uint64_t generation, const ConnectInput& in);
    bool ChooseLine(const ConnectInput& in, LineInfo& line, DialTarget& target);
    void DialLine(std::uint64_t generation, const ConnectInput& in, const LineInfo& line,
                  const DialTarget& target);
    // Hangs up, deletes the entry, waits for the link to go, then reports LinkClosedState.
    void HangUpAndReport(const std::shared_ptr<VpnLinkDialer>& dialer);
    void WaitForHungUpLink(const std::shared_ptr<VpnLinkDialer>& dialer);
    bool StillWanted(std::uint64_t generation) const;

    SessionOptions options_;
    // Declared first among what the loop's calls use, so that it is destroyed last.
    std::shared_ptr<ReportGate> reports_;
    SessionLoop loop_;
    SessionTasks tasks_;
    KeepAliveSessions keepAlive_;

    // Observers: changed and read on the loop.
    std::vector<Observer> observers_;

    // ---- Owned by the loop (read by tasks only as copies handed to them) -------------------
    std::wstring userName_;
    std::wstring password_;
    bool forceLogin_ = false;
    bool lastSignInUnanswered_ = false;  // the last login ran out of time waiting for its answer
    bool signingIn_ = false;
    bool signedIn_ = false;
    bool endedElsewhere_ = false;
    bool closed_ = false;
    vpnms::VpnUserInfoStruct account_;
    std::shared_ptr<const LineLists> lists_;
    int lineType_ = 0;  // of the lists fetched last (or being fetched)
    bool fetching_ = false;
    LineSelection selection_;
    SwitchPreferences preferences_;

    std::shared_ptr<VpnLinkDialer> dialer_;
    bool connected_ = false;
    bool useL2tp_ = true;
    std::uint32_t linkDurationMs_ = 0;
    bool needReconnect_ = false;
    int reconnectTimes_ = 0;
    int reconnectLeft_ = 0;
    bool disconnectFinal_ = true;
    bool connectRunning_ = false;  // a connect task runs
    bool hangUpRunning_ = false;   // a hang-up of the session's own runs
    bool dialRunning_ = false;     // a dial was started and has not ended
    bool userEnded_ = false;       // the end now coming was asked for by the user
    bool linkCameUp_ = false;      // the current attempt brought a link up
    Failure lastFailure_;
    LineInfo line_;  // the line dialed last
    ReconnectBackoff backoff_;
    bool reconnectPending_ = false;
    std::chrono::milliseconds reconnectLeftTime_{0};
    ReconnectDecision pendingDecision_;
    SessionLoop::TimerId reconnectTimer_ = 0;
    SessionLoop::TimerId tickTimer_ = 0;
    // The connect that runs stops at its next step once this changes.
    std::atomic<std::uint64_t> generation_{0};
    // "VPNDisConnected": set when a hang-up inside a connect has been decided on; "StopHeartBeat":
    // set when the session signs out.
    std::shared_ptr<platform::AutoResetEvent> disconnectedEvent_;
    std::shared_ptr<platform::AutoResetEvent> stopHeartBeatEvent_;
};

}  // namespace orvalen::session
