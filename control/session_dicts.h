#pragma once

// What the control interface says of the session, and how it takes a caller's words for a line:
// the status and the lines as dictionaries, and a selection named by province, line and protocol
// resolved against the lines the session holds. Pure functions, free of Qt.

#include <optional>
#include <string>
#include <vector>

#include "control/bus_values.h"
#include "session/line_choice.h"
#include "session/line_fetch.h"
#include "session/switch_session.h"

namespace orvalen::control {

// "signed_out", "signed_in", "connecting", "connected" or "waiting".
const char* StateName(session::SessionStatus::State state);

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

// Resolves "province", "line" and "protocol" of a request against the lists; false, with why in
// words, when a name matches nothing or a value is not understood.
bool ResolveSwitchRequest(const Dict& request, const session::LineLists& lists, SwitchRequest& out,
                          std::string& why);

}  // namespace orvalen::control
