/*
 * Reports a command's failure as text on stderr and, once SetJsonOutput has turned it on, also as
 * a JSON error report. That switch is shared by the whole process, so it must be set before the
 * Fail call it should affect. The last two functions derive a reason word from a bus error's name
 * and a number from its message.
 */
#include "cli/failure.h"

#include <cstdio>
#include <cstdlib>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/report.h"
#include "control/control_names.h"

namespace orvalen::cli {

namespace {

bool g_json = false;

}  // namespace

void SetJsonOutput(bool json) {
    g_json = json;
}

bool JsonOutput() {
    return g_json;
}

// Hands exitCode back unchanged, so a command can report and return in one statement.
int Fail(int exitCode, const Failure& failure) {
    std::fprintf(stderr, "orvalen-cli: %s\n", failure.text.c_str());
    if (g_json) {
        Report report{"error", {{"reason", failure.reason}}, ""};
        // Tests for presence, not value: a code of 0 is still written.
        if (failure.code) {
            report.fields.emplace_back("code", static_cast<std::int32_t>(*failure.code));
        }
        report.fields.emplace_back("text", failure.text);
        if (!failure.busError.empty()) {
            report.fields.emplace_back("dbus_error", failure.busError);
        }
        PrintLine(AsJson(report));
    }
    return exitCode;
}

int UsageError(const std::string& why) {
    return Fail(kExitUsage, {kReasonUsage, why + " (orvalen-cli --help)", std::nullopt, ""});
}

// Needs an exact name match; both bus timeouts give no_answer, and an unlisted name gives
// kReasonFailed.
std::string ReasonOfBusError(const std::string& name) {
    struct Known {
        const char* name;
        const char* reason;
    };
    static const Known kKnown[] = {
        {control::kErrorBusy, "busy"},
        {control::kErrorNoSuchLine, "no_such_line"},
        {control::kErrorNotSignedIn, "not_signed_in"},
        {control::kErrorSwitchFailed, "switch_failed"},
        {control::kErrorNoWindow, "no_window"},
        {control::kErrorInvalidArgs, "invalid_argument"},
        {control::kErrorAccessDenied, "access_denied"},
        {"org.freedesktop.DBus.Error.NoReply", "no_answer"},
        {"org.freedesktop.DBus.Error.Timeout", "no_answer"},
    };
    for (const Known& known : kKnown) {
        if (name == known.name) {
            return known.reason;
        }
    }
    return kReasonFailed;
}

// Reads the number after the first "(error ": "failed (error 12)" gives 12.
std::optional<int> CodeInMessage(const std::string& message) {
    static const std::string kMark = "(error ";
    const auto at = message.find(kMark);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const char* digits = message.c_str() + at + kMark.size();
    char* end = nullptr;
    const long code = std::strtol(digits, &end, 10);
    // strtol also returns 0 when it finds no digits, so the end pointer tells "(error 0)" from
    // "(error x)".
    if (end == digits) {
        return std::nullopt;
    }
    return static_cast<int>(code);
}

}  // namespace orvalen::cli
