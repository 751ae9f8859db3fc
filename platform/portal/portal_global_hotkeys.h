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
#include <string>

#include "platform/global_hotkey.h"

namespace orvalen::platform::portal {

// The program's id on the desktop: the name of its desktop file (org.orvalen.Orvalen.desktop)
// and its windows' Wayland app id.
inline constexpr char kAppId[] = "org.orvalen.Orvalen";

// Hot keys through the portal on the session bus; nullptr when there is no session bus or no
// portal with GlobalShortcuts answers within timeout. Before anything else the program tells the
// portal its appId (org.freedesktop.host.portal.Registry, where the portal has it): a portal of
// 1.21 and later gives an unsandboxed program no shortcuts without one, and finds the program by
// the installed desktop file of that name. A refusal for want of the id (the registry refused it,
// or the portal says "An app id is required", as for a run from the build tree) is told as
// HotKeyRefusal::kNoAppId.
std::unique_ptr<GlobalHotKeys> CreatePortalGlobalHotKeys(
    GlobalHotKeys::PressHandler onPress,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
    const std::string& appId = kAppId);

}  // namespace orvalen::platform::portal
