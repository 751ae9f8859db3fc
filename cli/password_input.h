#pragma once

// The password of "run --user NAME --password-stdin": one line of standard input. From a terminal
// it is asked for on standard error (standard output is the reports') and not echoed.

#include <atomic>
#include <optional>
#include <string>

namespace orvalen::cli {

// The line without its end; nothing when stop became true before it was read whole (SIGINT at
// the prompt: the run's signals are blocked, so a plain read would never end).
std::optional<std::string> ReadPasswordLine(const std::string& user, const std::atomic<bool>& stop);

}  // namespace orvalen::cli
