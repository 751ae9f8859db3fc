#pragma once

// What each connection state of a dial means to the program: the trace line the dial callback
// writes for it, and the status text the main window shows for it. The states that decide
// something (connected, disconnected, and the controller's own "link closed") have no text:
// the window acts on them instead.

#include <cstdint>
#include <optional>
#include <string>

namespace orvalen::dialer {

// The report the controller's hang-up ends with: a value no connection state takes, handled
// like a disconnect.
inline constexpr std::uint32_t LinkClosedState = 1132;

// The trace of a state ("Opening port...\n"); nullptr for a state without one.
const char* RasStateTrace(std::uint32_t state);

// The status text of a state; "请等待连接完成…" for values without a row, nothing for the
// three decisive states (connected, disconnected, LinkClosedState).
std::optional<std::wstring> RasStateStatusText(std::uint32_t state);

}  // namespace orvalen::dialer
