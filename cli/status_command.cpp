// "orvalen-cli status": what the owner of the link is doing.

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/owner_call.h"
#include "cli/report.h"

namespace orvalen::cli {

// Asks the owner for its status once and prints it as a single line. Each step that fails returns
// its own exit code, and no status is printed then.
int StatusCommand(const std::vector<std::string>& arguments) {
    Options options;
    std::string why;
    if (!options.Parse(arguments, {}, {"--json"}, why)) {
        return UsageError(why);
    }
    const bool json = options.Has("--json");
    int exitCode = kExitDone;
    // Sets exitCode when it returns null, so the code is passed on as it is.
    const auto client = ConnectToOwner(exitCode);
    if (client == nullptr) {
        return exitCode;
    }
    control::Dict status;
    control::CallFailure failure;
    if (!client->GetStatus(status, failure)) {
        return CallFailed(failure);
    }
    Report report;
    for (const auto& [key, value] : status) {
        report.fields.emplace_back(key, value);
    }
    // The report only serves the JSON form; the plain text is made from the dictionary itself.
    PrintLine(json ? AsJson(report) : StatusText(status));
    return kExitDone;
}

}  // namespace orvalen::cli
