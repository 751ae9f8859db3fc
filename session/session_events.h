#pragma once

// What the switching session reports to its observers: one typed event per thing that happened,
// in the order it happened. An observer turns them into what its user sees (the window's texts,
// the command line's lines); none of them carries a text meant for the user except the
// remote-access service's own text of an error code.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "session/account_rule.h"
#include "session/line_fetch.h"
#include "session/reconnect_rule.h"
#include "vpnms_types.h"

namespace orvalen::session {

// The steps of a connect, in the numbering its reports have always used.
enum ConnectStep : int {
    kStepSwitchStarts = 1,
    kStepCheckingUser = 2,
    kStepNoTimeOrTraffic = 3,  // ends the connect
    kStepGoldOnDynamic = 4,    // ends the connect: the account may not use dynamic lines
    kStepDisconnecting = 5,
    kStepReconnecting = 6,
    kStepGettingLine = 7,
    kStepNoLine = 8,  // ends the connect abnormally: a link end with a decision follows
    kStepLineChosen = 9,
    kStepCreatingEntry = 10,
    kStepEntryNotWritten = 11,  // ends the connect abnormally: a link end with a decision follows
    kStepDialStarts = 12,
};

// Why a connect or a link ended abnormally; shown under the outcome.
enum class FailureKind {
    None,
    DialError,        // the service refused the dial or reported an error: code and text
    EntryNotWritten,  // the phone-book entry could not be written: code and text (code may be 0)
    NoLine,           // nothing to dial (no lines, no best server for L2TP, none with the protocol)
    LinkLost,         // the link ended without being asked to
    UserCheckFailed,  // the account could not be checked before the connect
    // The selection has no line that can be dialed with the protocol asked for (an empty search,
    // a province without PPTP lines): nothing to retry until the user chooses again.
    NothingToPick,
    NothingLeft,             // the account has neither time nor traffic left
    DynamicLinesNotAllowed,  // a gold account on the dynamic lines
    SignedInElsewhere,       // the account was signed in elsewhere (code 111)
};

struct Failure {
    FailureKind kind = FailureKind::None;
    std::uint32_t code = 0;
    std::wstring serviceText;  // the remote-access service's text of the code
    // What the user can do about it, as the service knows it ("请安装 network-manager-l2tp");
    // often empty.
    std::wstring cause;
};

// The line a connect chose and how it is named.
struct LineInfo {
    int lineType = 0;  // 0 dynamic, 1 static
    bool l2tp = true;
    std::wstring name;     // the region (or, for PPTP on a dynamic line, the line's shown name)
    std::wstring address;  // the server's address as the service names it; empty for PPTP names
    std::string dialed;    // the host the dial went to
    vpnms::VpnServerPcDisplayInfoStruct server;
};

// ---- Answers to operations -----------------------------------------------------------------

// Each operation's call returns its id; exactly one Answered with that id follows, once the
// operation's own outcome is known.
using RequestId = std::uint64_t;

struct Answered {
    enum class Operation { SignIn, SignOut, FetchLines, Switch, Disconnect };
    enum class Outcome {
        Done,     // signed in or out, lines fetched, the link up, the link work ended
        Refused,  // nothing was done: see refusal
        Failed,   // tried and failed: code and failure say why
        Ended,    // a switch the user (or the session's end) stopped before it was done
    };
    enum class Refusal {
        None,
        Closed,             // the session has ended
        NotSignedIn,        // a switch or fetch needs a sign-in
        AlreadySignedIn,    // a sign-in while another is under way
        Busy,               // a connect, a fetch or a hang-up runs
        NothingToPick,      // the line or protocol asked for cannot be dialed
        SignedInElsewhere,  // the account was signed in elsewhere: the session has ended
    };
    RequestId id = 0;
    Operation operation = Operation::Switch;
    Outcome outcome = Outcome::Done;
    Refusal refusal = Refusal::None;
    int code = 0;     // the server's code, where the operation made a server call
    Failure failure;  // why a switch failed or was refused
    // A fetch's lists (never null with a fetch's Done); not kept by the session when the fetch
    // asked so.
    std::shared_ptr<const LineLists> lists;
};

// ---- Sign-in and the account ---------------------------------------------------------------

// A sign-in began: its login call is on its way (SignInAnswered follows).
struct SignInStarted {};

struct SignInAnswered {
    int code = 0;  // the login's code: 0 signed in, 8 another session is open, ...
};

struct AccountChecked {
    int code = 0;  // the account query's code; the record is the last good one
    vpnms::VpnUserInfoStruct account;
    std::string linkMode;
    AccountVerdict verdict = AccountVerdict::Usable;
    // The record refreshed while a link is up (after a keep-alive), not the check of a sign-in
    // or a connect.
    bool refresh = false;
};

struct KeepAliveAnswered {
    int code = 0;
};

struct SignedOut {
    int code = 0;  // not 0: the server refused, the session stays
};

// The account was signed in elsewhere (code 111 from any call): the session has ended its link
// work and its keep-alive; nothing more will happen.
struct SignedInElsewhere {};

// ---- Line lists ----------------------------------------------------------------------------

struct LinesFetched {
    int code = 0;
    // Provinces whose query failed: their lines are missing from the lists.
    std::vector<std::string> failedProvinces;
    std::shared_ptr<const LineLists> lists;  // never null; empty on failure
};

// ---- Connecting and the link ---------------------------------------------------------------

struct ConnectStepped {
    ConnectStep step = kStepSwitchStarts;
    LineInfo line;  // with kStepLineChosen: the line about to be dialed
    // With kStepNoTimeOrTraffic: UserCheckFailed when the account could not be checked and the
    // last record the server gave has nothing left.
    Failure failure;
};

// A state the dial passed through (not connected or disconnected, which come as LinkUp and
// LinkEnded).
struct DialStateReached {
    std::uint32_t state = 0;
};

// The dial reported an error; its hang-up follows, then a LinkEnded.
struct DialFailed {
    Failure failure;
};

// A dial runs: it can be hung up from now on.
struct DialStarted {};

struct LinkUp {
    LineInfo line;
    // For a switch of a link that was up (or one lost a moment ago): the time without a link
    // as the route, from the old link's last moment to this one's first. 0 for a seamless
    // switch, whose old link carried the traffic until the new one was up.
    std::optional<std::chrono::milliseconds> downtime;
    bool seamless = false;  // the new line was dialed beside the old link
};

// A seamless switch's new line failed while the link stayed up: the switch failed, the link
// (line) is kept and goes on as before.
struct LinkKept {
    LineInfo line;
    Failure failure;
};

// The link (or the connect attempt) has ended and the session decided what follows.
struct LinkEnded {
    // What brought the news: the session's own hang-up, the service's report of a dial or link
    // that ended, or a connect that stopped before dialing.
    enum class Report {
        HangUpDone,
        ServiceDisconnected,
        ConnectStopped
    } report = Report::HangUpDone;
    bool abnormal = false;  // not asked for: the rules below apply
    ReconnectDecision decision;
    std::chrono::milliseconds wait{0};  // before the reconnect, when there is one
    // False when the end is the first half of a switch: the switch goes on at once.
    bool final = true;
    Failure failure;  // why, when abnormal
    // A link was up in the attempt that ended (else it was a connect that never connected).
    bool linkWasUp = false;
};

// While a reconnect waits: the time left, once a second.
struct ReconnectWaiting {
    std::chrono::milliseconds left{0};
    ReconnectDecision decision;
    Failure failure;
};

// A reconnect begins (its connect steps follow).
struct ReconnectStarting {
    ReconnectDecision decision;
};

// The link tick found the link gone; the hang-up and its decision follow.
struct LinkLost {};

// Once a second while the link is up.
struct LinkTicked {
    std::uint32_t durationMs = 0;
    bool autoSwitchDue = false;  // the automatic switch starts now
};

struct IpStatisticsAnswered {
    vpnms::IpStatisticsInfoStruct statistics;
};

// An operation that cannot run now (a fetch or a connect runs).
struct Refused {
    enum class What { Switch, FetchLines } what = What::Switch;
};

using SessionEvent =
    std::variant<Answered, SignInStarted, SignInAnswered, AccountChecked, KeepAliveAnswered,
                 SignedOut, SignedInElsewhere, LinesFetched, ConnectStepped, DialStateReached,
                 DialFailed, DialStarted, LinkUp, LinkKept, LinkEnded, ReconnectWaiting,
                 ReconnectStarting, LinkLost, LinkTicked, IpStatisticsAnswered, Refused>;

class SessionObserver {
  public:
    virtual ~SessionObserver() = default;
    virtual void OnSessionEvent(const SessionEvent& event) = 0;
};

// How an observer's events reach its thread: runs the call there later, in the order given.
using Deliver = std::function<void(std::function<void()>)>;

}  // namespace orvalen::session
