#pragma once

// What the tray shows of the link, decided from the session's events: which of three icons, and
// what the tip adds to the status text while a link is up. Free of Qt, so a table test drives it.

#include <cstdint>
#include <string>

#include "session/session_events.h"

namespace orvalen::ui {

enum class TrayLink {
    None,       // no link, and none coming
    Dialing,    // a connect runs, or a reconnect waits
    Connected,  // a link is up
};

// The tray's link state after event; events that say nothing of the link keep current.
TrayLink TrayLinkAfter(TrayLink current, const session::SessionEvent& event);

// The tray's tip: the program's name, then the link's state. Without a link or while one is dialed,
// "未连接" or "连接中" and under it the last status; with a link up, "已连接" with the time
// connected, and under it the line and the address it gave.
std::wstring TrayTip(TrayLink link, const std::wstring& status, const std::wstring& line,
                     const std::wstring& address, std::uint64_t connectedMs);

}  // namespace orvalen::ui
