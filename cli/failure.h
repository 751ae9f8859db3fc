#pragma once

// How every command says that it failed: a line on standard error for a person and, with --json,
// one JSON object on standard output for a script, in one vocabulary whatever the command:
// {"event": "error", "reason": WORD, "code": N (where there is one), "text": SENTENCE}.

#include <optional>
#include <string>

namespace orvalen::cli {

// Whether the command was given --json (set once by main).
void SetJsonOutput(bool json);
bool JsonOutput();

// The reason words of failures outside the owner's answers.
inline constexpr char kReasonUsage[] = "usage";
inline constexpr char kReasonNoOwner[] = "no_owner";
inline constexpr char kReasonOtherOwner[] = "other_owner";
inline constexpr char kReasonNoSessionBus[] = "no_session_bus";
inline constexpr char kReasonFailed[] = "failed";

struct Failure {
    std::string reason;
    std::string text;
    std::optional<int> code;
    std::string busError;  // the owner's D-Bus error name, when it answered with one
};

// Prints the failure both ways and returns exitCode.
int Fail(int exitCode, const Failure& failure);

// The reason word of an error the owner answered with ("busy" for
// org.orvalen.Orvalen1.Error.Busy, ...), and the error code its message carries ("... (error
// 691: ...)"), if any.
std::string ReasonOfBusError(const std::string& name);
std::optional<int> CodeInMessage(const std::string& message);

}  // namespace orvalen::cli
