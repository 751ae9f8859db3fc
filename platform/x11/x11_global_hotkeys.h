#pragma once

// Hot keys on an X11 desktop: passive key grabs on the root window, read by a thread of its own
// over a display connection of its own, so the user interface never waits for them.

#include <memory>

#include "platform/global_hotkey.h"

namespace orvalen::platform::x11 {

// Hot keys on the display displayName (nullptr: $DISPLAY); nullptr when it cannot be opened.
std::unique_ptr<GlobalHotKeys> CreateX11GlobalHotKeys(const char* displayName,
                                                      GlobalHotKeys::PressHandler onPress);

}  // namespace orvalen::platform::x11
