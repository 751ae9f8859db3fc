#pragma once

// System-wide hot keys: a function key with no modifier keys, registered by its owner under an
// id of the owner's choosing. A press anywhere on the desktop calls the owner's handler with the
// id, on the backend's own thread (so the handler should only post).
//
// Which backend serves a desktop is the program's choice (an X11 key grab where there is an X
// display, the desktop portal on Wayland); where there is none, there are no hot keys and
// registration fails.

#include <functional>
#include <memory>

namespace orvalen::platform {

// Why the desktop did not give (or took back) a key.
enum class HotKeyRefusal {
    kDeclined,  // the desktop or its user said no, or the desktop withdrew it
    kNoAppId,   // the desktop gives keys only to a program it knows by its installed desktop file
};

class GlobalHotKeys {
  public:
    using PressHandler = std::function<void(int id)>;
    using RefusalHandler = std::function<void(int id, HotKeyRefusal why)>;

    virtual ~GlobalHotKeys();

    // Registers function key F<functionKey> (1 to 12) for id. False when the key cannot be had
    // (another program holds it, the display refuses), the key number is out of range, or id is
    // already registered.
    virtual bool Register(int id, int functionKey) = 0;
    // Releases the key of id; false when id is not registered.
    virtual bool Unregister(int id) = 0;
    // Where the desktop answers later (it may ask the user), Register's true means "asked"; a
    // refusal then calls handler with the id and why, on the backend's thread, and the id is free
    // again.
    // Backends that answer at once never call it.
    virtual void SetRefusalHandler(RefusalHandler handler);
};

using GlobalHotKeysFactory =
    std::function<std::unique_ptr<GlobalHotKeys>(GlobalHotKeys::PressHandler onPress)>;

// Sets the backend maker the program (or a test) chose; an empty one removes it.
void SetGlobalHotKeysFactory(GlobalHotKeysFactory factory);

// Hot keys made by the factory that was set; nullptr without one.
std::unique_ptr<GlobalHotKeys> CreateGlobalHotKeys(GlobalHotKeys::PressHandler onPress);

}  // namespace orvalen::platform
