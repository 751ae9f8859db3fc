#include "cli/owner_call.h"

#include <cstdio>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/report.h"
#include "control/control_names.h"

namespace orvalen::cli {

namespace {

void PrintNoOwner() {
    std::fprintf(
        stderr, "orvalen-cli: no Orvalen owns the link; start \"orvalen-cli run\" or the window\n");
}

// Without a session bus there is no owner to find, and nothing this command can do about it: say
// what the machine lacks.
void PrintNoSessionBus() {
    std::fprintf(stderr,
                 "orvalen-cli: there is no D-Bus session bus to reach the owner of the link on "
                 "(DBUS_SESSION_BUS_ADDRESS, or $XDG_RUNTIME_DIR/bus); install dbus-user-session "
                 "and log in again, and on a machine without logins run \"loginctl enable-linger\" "
                 "once, so that the user's systemd and its bus run from boot\n");
}

std::string Text(const control::Dict& dict, const char* key) {
    const auto it = dict.find(key);
    return it == dict.end() ? std::string() : control::ToText(it->second);
}

}  // namespace

std::unique_ptr<control::ControlClient> ConnectToOwner(int& exitCode) {
    control::CallFailure failure;
    std::unique_ptr<control::ControlClient> client = control::ControlClient::Connect(failure);
    if (client == nullptr) {
        PrintNoSessionBus();
        exitCode = kExitNoSessionBus;
        return nullptr;
    }
    if (!client->OwnerRunning()) {
        PrintNoOwner();
        exitCode = kExitNoOwner;
        return nullptr;
    }
    return client;
}

int CallFailed(const control::CallFailure& failure, bool json) {
    if (failure.kind == control::CallFailure::Kind::NoBus) {
        PrintNoSessionBus();
        return kExitNoSessionBus;
    }
    if (failure.kind != control::CallFailure::Kind::Refused) {
        PrintNoOwner();
        return kExitNoOwner;
    }
    const int exitCode = failure.name == control::kErrorBusy ? kExitBusy : kExitFailed;
    if (json) {
        PrintLine(
            AsJson(Report{"error", {{"reason", failure.name}, {"text", failure.message}}, ""}));
    } else {
        std::fprintf(stderr, "orvalen-cli: %s%s\n", failure.message.c_str(),
                     exitCode == kExitBusy ? " (busy: try again)" : "");
    }
    return exitCode;
}

std::string StatusText(const control::Dict& status) {
    const std::string state = Text(status, "state");
    std::string text = state;
    const std::string line = Text(status, "line");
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
