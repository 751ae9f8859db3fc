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

// The tip while a link is up: the status text, the address where the text does not name it
// already, and the time connected.
std::wstring TrayTipWithLink(const std::wstring& status, const std::wstring& address,
                             std::uint64_t connectedMs);

}  // namespace orvalen::ui
