#pragma once

// Hot keys on a Wayland desktop: the desktop portal's GlobalShortcuts interface
// (org.freedesktop.portal.GlobalShortcuts on org.freedesktop.portal.Desktop) over the session bus.
// Each registered key gets a session of its own with one shortcut, bound with the key as its
// preferred trigger; the desktop may ask the user first, so the answer comes later: a bind the
// desktop refuses is told to the refusal handler. Presses arrive as the portal's Activated
// signal. The portal's signals are taken from the portal's unique name only (a signal any other
// program sends straight to this one is ignored), and the name is followed when another process
// takes it: the keys are then bound again with it. A session the portal closes, and a portal that
// leaves and cannot be started again, are told to the refusal handler. A thread of its own runs
// the bus connection, so the caller never waits for the desktop.

#include <chrono>
#include <memory>

#include "platform/global_hotkey.h"

namespace orvalen::platform::portal {

// Hot keys through the portal on the session bus; nullptr when there is no session bus or no
// portal with GlobalShortcuts answers within timeout.
std::unique_ptr<GlobalHotKeys> CreatePortalGlobalHotKeys(
    GlobalHotKeys::PressHandler onPress,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace orvalen::platform::portal
