/*
 * Turns the outcome of talking to the owner into one printed failure and an exit code.
 * ConnectToOwner comes first: it gives a client only when the bus is there and an owner runs, and
 * otherwise has already reported why, so the caller just returns exitCode. A later call that fails
 * goes through CallFailed, which shares the same two reports because the owner can end between
 * that check and the call. StatusText stands apart and words a status for a person.
 */
#include "cli/owner_call.h"

#include <cstdio>

#include "cli/exit_codes.h"
#include "cli/failure.h"
#include "cli/output.h"
#include "cli/report.h"
#include "control/control_names.h"

namespace orvalen::cli {

namespace {

int NoOwner() {
    return Fail(kExitNoOwner, {kReasonNoOwner,
                               "no Orvalen owns the link; start \"orvalen-cli run\" or the window",
                               std::nullopt, ""});
}

// Without a session bus there is no owner to find, and nothing this command can do about it: say
// what the machine lacks.
int NoSessionBus() {
    return Fail(kExitNoSessionBus,
                {kReasonNoSessionBus,
                 "there is no D-Bus session bus to reach the owner of the link on "
                 "(DBUS_SESSION_BUS_ADDRESS, or $XDG_RUNTIME_DIR/bus); install dbus-user-session "
                 "and log in again, and on a machine without logins run \"loginctl enable-linger\" "
                 "once, so that the user's systemd and its bus run from boot",
                 std::nullopt, ""});
}

std::string Text(const control::Dict& dict, const char* key) {
    const auto it = dict.find(key);
    // A missing key reads as empty text, which StatusText takes as a reason to leave out the line
    // or the user.
    return it == dict.end() ? std::string() : control::ToText(it->second);
}

}  // namespace

std::unique_ptr<control::ControlClient> ConnectToOwner(int& exitCode) {
    control::CallFailure failure;
    std::unique_ptr<control::ControlClient> client = control::ControlClient::Connect(failure);
    if (client == nullptr) {
        exitCode = NoSessionBus();
        return nullptr;
    }
    if (!client->OwnerRunning()) {
        exitCode = NoOwner();
        return nullptr;
    }
    return client;
}

int CallFailed(const control::CallFailure& failure) {
    if (failure.kind == control::CallFailure::Kind::NoBus) {
        return NoSessionBus();
    }
    // Only a refusal brings the owner's own error name and message; every other kind left here is
    // reported as no owner.
    if (failure.kind != control::CallFailure::Kind::Refused) {
        return NoOwner();
    }
    // Busy has its own exit code, so that a script can tell "try again" from a real failure.
    const bool busy = failure.name == control::kErrorBusy;
    return Fail(
        busy ? kExitBusy : kExitFailed,
        {ReasonOfBusError(failure.name), failure.message + (busy ? " (busy: try again)" : ""),
         CodeInMessage(failure.message), failure.name});
}

std::string StatusText(const control::Dict& status) {
    const std::string state = Text(status, "state");
    std::string text = state;
    const std::string line = Text(status, "line");
    // With no line the address and protocol are dropped too: state "waiting" with wait_seconds 5
    // gives "waiting, reconnecting in 5 s".
    if (!line.empty()) {
        text += ": " + line + " " + Text(status, "ip") + " (" + Text(status, "protocol") + ")";
    }
    if (state == "connected") {
        text += ", up " + Text(status, "connected_seconds") + " s";
    } else if (state == "waiting") {
        text += ", reconnecting in " + Text(status, "wait_seconds") + " s";
    }
    const std::string user = Text(status, "user");
    if (!user.empty()) {
        text += " [" + user + "]";
    }
    return text;
}

}  // namespace orvalen::cli
