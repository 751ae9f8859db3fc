// "orvalen-cli disconnect": the owner ends its link (or its connect or reconnect wait) for good.

#include <chrono>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/owner_call.h"
#include "cli/report.h"

namespace orvalen::cli {

// Ends with kExitDone only after the owner's Disconnect call succeeds; a bad command line, no
// client or a failed call each return early with the code of the helper that handled it.
int DisconnectCommand(const std::vector<std::string>& arguments) {
    Options options;
    std::string why;
    if (!options.Parse(arguments, {}, {"--json"}, why)) {
        return UsageError(why);
    }
    const bool json = options.Has("--json");
    int exitCode = kExitDone;
    const auto client = ConnectToOwner(exitCode);
    // Without a client, the result is whatever ConnectToOwner left in exitCode.
    if (client == nullptr) {
        return exitCode;
    }
    control::CallFailure failure;
    if (!client->Disconnect(std::chrono::seconds(60), failure)) {
        return CallFailed(failure);
    }
    // Success prints one line either way: a link_down report or the bare word.
    PrintLine(json ? AsJson(Report{"link_down", {{"reason", std::string("disconnected")}}, ""})
                   : "disconnected");
    return kExitDone;
}

}  // namespace orvalen::cli
