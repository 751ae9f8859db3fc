#pragma once

// What the control interface says of the session, and how it takes a caller's words for a line:
// the status and the lines as dictionaries, and a selection named by province, line and protocol
// resolved against the lines the session holds. Pure functions, free of Qt.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control/bus_values.h"
#include "session/line_choice.h"
#include "session/line_fetch.h"
#include "session/switch_session.h"

namespace orvalen::control {

// "signed_out", "signing_in", "signed_in", "connecting", "connected", "disconnecting" (a link is
// hung up, also the one a switch replaces) or "waiting" (a reconnect waits).
const char* StateName(session::SessionStatus::State state);

// The reconnect rule as a caller writes it: "never", "1" to "5" or "always".
std::string ReconnectRuleName(int reconnectTimes);

// The name of a line as "switch --line" takes it: a static line's whole region name (the shown
// region alone is shared by the lines of a city), a dynamic line's shown name.
std::string LineName(const session::LineInfo& line);

// The address of a line's server: the one dialed over PPTP, the server's own over L2TP (a proxy's
// address is not the server's).
std::string LineAddress(const session::LineInfo& line);

Dict StatusDict(const session::SessionStatus& status);
// What the account has left: "time_left_seconds" (u) and "traffic_left_mb" (u), whole units,
// rounded down.
Dict AccountDict(const vpnms::VpnUserInfoStruct& account);
std::vector<Dict> LineDicts(const session::LineLists& lists);

// Why a connect or a link ended, as a key ("dial_error", "entry_not_written", "no_line",
// "link_lost", "user_check_failed"; "" for none) and as a sentence with the code and the
// remote-access service's own text where there are.
const char* FailureKey(session::FailureKind kind);
std::string FailureSentence(const session::Failure& failure);

// A switch's request: where to, and over which protocol.
struct SwitchRequest {
    std::optional<session::LineSelection> selection;  // nothing: the session's own
    std::optional<bool> useL2tp;                      // nothing: as the session has it
};

// Why the session refused or did not complete an operation, in words for a caller.
std::string RefusalSentence(const session::Answered& answered);

// The keys a switch's selection takes: each a string (s), but seamless, a boolean (b).
inline constexpr const char* kSwitchKeys[] = {"province", "line", "protocol", "seamless"};

// Whether a switch's selection is one the interface understands: only kSwitchKeys, each of its
// type, the protocol one of default, l2tp or pptp. otherTypes holds the keys whose values were of a
// type Dict does not carry, with their signature. False, with why naming the key, otherwise.
bool CheckSwitchSelection(const Dict& request, const std::map<std::string, std::string>& otherTypes,
                          std::string& why);

// Resolves "province", "line" and "protocol" of a request against the lists; false, with why in
// words, when a name matches nothing or a value is not understood.
bool ResolveSwitchRequest(const Dict& request, const session::LineLists& lists, SwitchRequest& out,
                          std::string& why);

}  // namespace orvalen::control
