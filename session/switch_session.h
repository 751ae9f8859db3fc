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
//   connecting(step)   a connect runs: the account check, the line choice, the entry, the dial
//                      (ConnectStepped, DialStateReached)
//   connected          the link is up; the link tick runs once a second (LinkTicked)
//   hanging up         a hang-up runs: the session's own, or the first half of a switch; its end
//                      decides what follows
//   waiting            a reconnect waits before it connects (ReconnectWaiting each second)
//
// Operations and events. Every operation returns at once with its id; exactly one Answered with
// that id follows (done, refused with its reason, failed with its code, or ended), whatever else
// happens. What follows the table comes as events.
//
//   from           operation / event               to                  events
//   signed out     SignIn                          signing in          SignInStarted
//   signing in     the login answers 0             signed in, no link  SignInAnswered(0),
//                                                                      AccountChecked
//   signing in     the login answers another code  signed out          SignInAnswered(code)
//   no link        FetchLines                      fetching
//   waiting        FetchLines                      fetching            LinkEnded (the wait is
//                                                                      dropped)
//   fetching       the fetch ends                  no link             LinesFetched
//   no link,       Switch                          connecting          ConnectStepped...
//     waiting
//   connected      Switch                          hanging up, then    ConnectStepped(5),
//                                                  connecting          LinkEnded (not final)...
//   connected      Switch, seamless, the service   connecting beside   ConnectStepped... (the
//                  holds both links                the link            old link stays up)
//   connecting     the new line is up              connected           LinkUp (downtime 0), the
//     beside                                                           old link is hung up
//   connecting     any failure of the new line     connected (the old  LinkKept; the switch
//     beside       but 691 and 800                 link stays)         fails
//   connecting     691 or 800 (perhaps the         hanging up, then    if that link comes up,
//     beside       service refuses the account a   connecting          every later switch of the
//                  second session)                                     sign-in hangs up first
//   connecting     the dial reports connected      connected           LinkUp
//   connecting     a dial error, or no line, no    hanging up, then    DialFailed, LinkEnded
//                  entry                           no link / waiting /
//                                                  connecting by the rules
//   connecting     nothing left, gold on dynamic   no link             ConnectStepped(3 or 4)
//   connected      the tick finds the link gone    hanging up          LinkLost, LinkEnded
//   connected      the tick: automatic switch due  hanging up, then    ConnectStepped...
//                                                  connecting
//   connected      the keep-alive answers 0        connected           AccountChecked (refresh;
//                                                                      nothing left: hanging up,
//                                                                      then LinkEnded saying so)
//   connecting,    Disconnect                      hanging up, then    one LinkEnded (final, no
//     connected,                                   no link             reconnect)
//     hanging up,
//     waiting
//   any            a call answers 111              signed out, ended   SignedInElsewhere (a link
//                                                                      is hung up: LinkEnded)
//   signed in      SignOut                         signed out          SignedOut (the link is
//                                                                      hung up first)
//   any            Close                           ended               (the link is hung up and
//                                                                      the session signed out)
//   connecting,    Switch, or FetchLines that      (unchanged)         Answered(refused: busy),
//     fetching,    keeps its lists                                     Refused
//     hanging up
//   signed out     Switch, FetchLines              (unchanged)         Answered(refused: not
//                                                                      signed in)
//   signed in      Switch whose line or protocol   (unchanged: the     Answered(refused: nothing
//                  has no line to dial             link stays)         to pick)
//
// The reconnect rules when a link or a connect ends without being asked to: automatic switching
// on connects a newly chosen line; "always" reconnects without end; otherwise the attempts left
// are counted down, then it gives up. A selection that has no line to dial with its protocol
// gives up at once. A reconnect after an attempt that never brought a link up waits first,
// longer each time (3 s doubling to 60 s); a switch asked for by the user starts the count and
// the waits afresh.
//
// A request's own choice. A Switch may carry a choice of line and protocol (SwitchChoice): it
// holds for that switch and the reconnects of its link only; the front end's selection and
// preferences stay as they were, and the next switch without a choice uses them. A FetchLines
// may ask for its lists without the session keeping them (FetchUse::ForCaller): the lists the
// front end shows and switches from stay.
//
// The seamless switch. The two links use two entries in turn, the new one with a lower route
// metric than the old, so that it takes the traffic as soon as it is up; a dial beside a link
// happens only where the service can hold both (RemoteAccess::HoldsTwoLinks), and never after
// the service refused the account a second session in this sign-in. The old link and a failed
// new one are hung up beside the link; no switch starts until that is done.
//
// Invariants (checked after every step of the model-based test of the session):
//   I1  The user's word is final: after Disconnect, SignOut, Close or a 111, once the connect
//       that ran has stopped, no dial starts until the user's next Switch.
//   I2  At most one link, two only while a seamless switch makes its new link, and never two
//       the service cannot hold; no link while signed out, once a sign-out has answered.
//   I3  Every operation is answered once, within a bound (the server's and the dialer's waits).
//   I4  Status() agrees with the table: connected exactly while the service holds our link
//       (after the reports have arrived); an ended user end leaves "no link".
//   I5  The events come in an order the table allows: a LinkUp only after a dial started since
//       the last end, and never between a Disconnect and the next Switch; one final LinkEnded
//       per end the user asked for.
//   I6  Nothing reaches an observer after Close has returned, and no task outlives it.
//
// Threads. Operations may be called from any thread. Every decision runs on the session's own
// thread (its loop); the server calls and the dialer's waits run on the session's tasks, each on a
// thread of its own. An observer receives its events through its Deliver, on the thread that
// Deliver chooses, in the order the session made them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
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
    // Switch a link that is up by dialing the new line beside it and hanging the old one up
    // once the new one carries the traffic, where the service can hold both links.
    bool seamless = false;
};

// A switch's own choice of line and protocol, for that switch and the reconnects of its link.
struct SwitchChoice {
    std::optional<bool> useL2tp;             // nothing: the preferences' protocol
    std::optional<LineSelection> selection;  // nothing: the front end's selection
    // The lists the selection points into; null: the lists the session holds.
    std::shared_ptr<const LineLists> lists;
    std::optional<bool> seamless;  // nothing: the preferences' seamless
};

// Whether a fetch's lists become the session's (the front end's list) or go to the caller only.
enum class FetchUse { Keep, ForCaller };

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

    // After Close an operation does nothing (its answer would come after Close).

    // force: end the account's other session (after the user agreed to).
    RequestId SignIn(std::wstring userName, std::wstring password, bool force, const char* label);
    // Signs in once more with the same name and password, ending the account's other session
    // (after the user agreed to).
    RequestId ConfirmSignIn(const char* label);
    RequestId SignOut(const char* label);
    // lineType 0 dynamic lines, 1 static lines (pptpOnly: those that serve PPTP).
    RequestId FetchLines(int lineType, bool pptpOnly, const char* label,
                         FetchUse use = FetchUse::Keep);
    // Where the next switches go, and how.
    void SetSelection(LineSelection selection);
    void SetPreferences(SwitchPreferences preferences);
    // Takes the preferences and, unless a connect or fetch runs, readies the counters and flags of
    // the connection for a new switch (a switch does this itself; a front end that locks its
    // controls for a switch calls it first).
    void PrepareConnect(SwitchPreferences preferences);
    // Hangs up the link there is (if any) and dials a newly chosen line; the reconnect count and
    // waits start afresh. Refused, with the link left as it is, when the choice (or the front
    // end's selection) has no line to dial. Answered when the link is up or at the first failure.
    RequestId Switch(const char* label, SwitchChoice choice = {});
    // Ends the link, or the connect or the wait there is, for good: no reconnect follows, and
    // none starts until the next Switch. Answered once the end is done.
    RequestId Disconnect(const char* label);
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
        std::uint32_t routeMetric = 0;     // the new link's (0: the service's default)
    };

    // ---- Loop thread ----------------------------------------------------------------------
    void Emit(SessionEvent event);
    // The id of a new request (any thread).
    RequestId NewRequestId() { return ++nextRequest_; }
    // Lists a request as waiting for its answer.
    void Track(RequestId id, Answered::Operation operation);
    // Answers request id (once; a second answer of the same id is dropped).
    void Answer(RequestId id, Answered::Outcome outcome, Answered answer = {});
    void Refuse(RequestId id, Answered::Refusal refusal, Failure failure = {});
    // Why a switch or fetch cannot run for want of a signed-in session, if it cannot.
    std::optional<Answered::Refusal> RefusalWhileNotSignedIn() const;
    // The switch being answered and the disconnects waiting for the end, once that end is known.
    void AnswerSwitch(Answered::Outcome outcome, const Failure& failure = {});
    void AnswerDisconnects();
    void SignInNow(RequestId id, std::wstring userName, std::wstring password, bool force,
                   const char* label);
    // Whether the choice (with the session's own lists and selection where it has none) has a
    // line to dial.
    bool HasLineToPick(const SwitchChoice& choice, bool useL2tp) const;
    // A fetch, a connect, a dial, a hang-up or a sign-out runs.
    bool LinkWorkRuns() const;
    // That, or a link is being hung up beside the link: no switch or fetch starts.
    bool Busy() const;
    void BeginKeepAlive();
    void OnLoginAnswered(int code);
    void OnAccountAnswered(int code, vpnms::VpnUserInfoStruct account, bool refresh = false);
    void OnKeepAliveAnswered(int code);
    void OnLogoutAnswered(RequestId id, int code, bool hadLink);
    void OnLinesFetched(RequestId id, FetchUse use, int code,
                        std::shared_ptr<const LineLists> lists);
    void OnSignedInElsewhere();
    void PrepareConnect();
    void StartConnect(const char* label);
    void OnConnectStep(ConnectStep step, const LineInfo& line, const Failure& failure);
    void OnConnectStopped();
    // A connect that stopped or failed after the user ended it: the end is reported once.
    void EndAskedFor(LinkEnded::Report report);
    void OnDialNotStarted(const Failure& failure);
    void OnDialStarted(std::uint64_t generation);
    void OnDialReport(std::uint32_t state, std::uint32_t error);
    // The link came up or ended: what follows by the rules.
    void LinkChanged(LinkEnded::Report report, bool beside = false);
    void StartHangUp(const char* label);
    // Whether a switch of the link that is up to a line of this protocol can dial beside it.
    bool CanSwitchBeside(bool useL2tp) const;
    // The dialer of the entry that is not dialer's.
    std::shared_ptr<VpnLinkDialer> OtherDialer(const std::shared_ptr<VpnLinkDialer>& dialer) const;
    // The new line failed beside the link that stays: the switch failed, the link is kept. With
    // 691 the service refused the account a second session: the switch is made again, hanging
    // up first, as every later one of this sign-in.
    void NewLineFailedBeside(const Failure& failure);
    // Hangs up a link (or a dial) beside the link and deletes its entry, as a task.
    void RetireLink(std::shared_ptr<VpnLinkDialer> dialer, const char* label);
    void OnLinkRetired(const std::shared_ptr<VpnLinkDialer>& dialer);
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
    enum class LinePick { Chosen, NothingToPick, NoBestServer };
    LinePick ChooseLine(const ConnectInput& in, LineInfo& line, DialTarget& target);
    void DialLine(std::uint64_t generation, const ConnectInput& in, const LineInfo& line,
                  const DialTarget& target);
    // Hangs up, deletes the entry, waits for the link to go, then reports LinkClosedState.
    void HangUpAndReport(const std::shared_ptr<VpnLinkDialer>& dialer);
    // Hangs up and deletes the entry, and waits for the link to go (no report).
    void HangUpAndWait(const std::shared_ptr<VpnLinkDialer>& dialer);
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
    bool signingOut_ = false;  // a sign-out hangs up and logs out
    bool endedElsewhere_ = false;
    bool closed_ = false;
    vpnms::VpnUserInfoStruct account_;
    std::shared_ptr<const LineLists> lists_;
    int lineType_ = 0;  // of the lists fetched last (or being fetched)
    bool fetching_ = false;
    LineSelection selection_;
    SwitchPreferences preferences_;

    // The two dialers, each with its own entry: a seamless switch dials the other one. dialer_
    // is the one of the link (or the connect) the session tracks.
    std::shared_ptr<VpnLinkDialer> dialers_[2];
    std::shared_ptr<VpnLinkDialer> dialer_;
    // While a seamless switch dials: the link that stays up meanwhile, and its line.
    std::shared_ptr<VpnLinkDialer> heldDialer_;
    LineInfo heldLine_;
    std::uint32_t heldMetric_ = 0;
    std::uint32_t routeMetric_ = 0;  // the link's (0: the service's default)
    std::uint32_t dialMetric_ = 0;   // the connect's new link's
    // Links (or dials) being hung up beside the link.
    std::vector<std::shared_ptr<VpnLinkDialer>> retiring_;
    // A user end waits for them: once they are gone, it is reported.
    std::optional<LinkEnded::Report> endAfterRetire_;
    bool secondSessionRefused_ = false;  // switches of this sign-in hang up first
    // A switch made again by hanging up first after its new line failed beside the link with a
    // code a refused second session gives; its link coming up shows the refusal.
    bool fallingBack_ = false;
    // The old link's last moment as the route, for the downtime of the switch that follows.
    std::optional<std::chrono::steady_clock::time_point> routeGoneAt_;
    bool connected_ = false;
    bool useL2tp_ = true;
    std::uint32_t linkDurationMs_ = 0;
    bool needReconnect_ = false;
    int reconnectTimes_ = 0;
    int reconnectLeft_ = 0;
    bool disconnectFinal_ = true;
    bool connectRunning_ = false;  // a connect task runs
    // A hang-up runs: the session's own, or the one a connect makes of the link before it.
    bool hangUpRunning_ = false;
    bool dialRunning_ = false;  // a dial was started and has not ended
    // The user (or a 111) ended the link work: nothing reconnects or dials until the user's
    // next Switch, which alone clears it.
    bool userEnded_ = false;
    // The end since the last connect began has been reported as final.
    bool endReported_ = false;
    bool linkCameUp_ = false;    // the current attempt brought a link up
    SwitchChoice activeChoice_;  // the choice of the switch whose link (or attempts) this is
    std::optional<RequestId> switchRequest_;     // the Switch being answered
    std::vector<RequestId> disconnectRequests_;  // Disconnects answered at the end
    // Every request not yet answered, with its operation: answered as ended at Close.
    std::vector<std::pair<RequestId, Answered::Operation>> pending_;
    std::optional<RequestId> signInRequest_;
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
    std::atomic<RequestId> nextRequest_{0};
    // "VPNDisConnected": set when a hang-up inside a connect has been decided on; "StopHeartBeat":
    // set when the session signs out.
    std::shared_ptr<platform::AutoResetEvent> disconnectedEvent_;
    std::shared_ptr<platform::AutoResetEvent> stopHeartBeatEvent_;
    // Ready once the entries an earlier run left (after a crash) are removed: the first dial
    // waits for it, so that it never meets a profile of a run that is gone.
    std::shared_future<void> leftEntriesRemoved_;
};

}  // namespace orvalen::session
