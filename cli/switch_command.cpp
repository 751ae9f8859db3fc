// "orvalen-cli switch": the owner hangs up and dials another line; returns with the new link (its
// line and address) or with why it failed.

#include <chrono>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/owner_call.h"
#include "cli/report.h"

namespace orvalen::cli {

namespace {

// A switch against a slow server with its reconnects may take minutes; beyond this it has failed.
constexpr std::chrono::seconds kSwitchTimeout{300};

}  // namespace

int SwitchCommand(const std::vector<std::string>& arguments) {
    Options options;
    std::string why;
    if (!options.Parse(arguments, {"--province", "--line", "--protocol"}, {"--json", "--seamless"},
                       why)) {
        return UsageError(why);
    }
    const bool json = options.Has("--json");
    control::Dict selection;
    for (const char* key : {"province", "line", "protocol"}) {
        if (const auto value = options.Value(std::string("--") + key)) {
            selection[key] = *value;
        }
    }
    if (options.Has("--seamless")) {
        // The new line before the old one goes, where the service can hold both.
        selection["seamless"] = true;
    }
    int exitCode = kExitDone;
    const auto client = ConnectToOwner(exitCode);
    if (client == nullptr) {
        return exitCode;
    }
    control::Dict status;
    control::CallFailure failure;
    if (!client->Switch(selection, kSwitchTimeout, status, failure)) {
        return CallFailed(failure);
    }
    Report report{"link_up", {}, ""};
    for (const char* key : {"line", "ip", "protocol", "state"}) {
        if (const auto it = status.find(key); it != status.end()) {
            report.fields.emplace_back(key, it->second);
        }
    }
    PrintLine(json ? AsJson(report) : "link up: " + StatusText(status));
    return kExitDone;
}

}  // namespace orvalen::cli
