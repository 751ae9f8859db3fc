#pragma once

// A virtual X display of a test's own (Xvfb), and a keyboard on it (XTest), for tests of what
// reaches the desktop: global hot keys, a program started as a user starts it.

#include <sys/types.h>

#include <string>

namespace orvalen::test {

class VirtualDisplay {
  public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Starts Xvfb on a free display with a screen of width x height. False, with the reason in
    // why, when Xvfb is missing or does not come up within a bound.
    bool Start(std::string& why, int width = 320, int height = 240);
    // ":N", once started.
    const std::string& Name() const { return name_; }

    // Presses and releases F<n> on the display, as a keyboard would. False with the reason when
    // the display cannot be reached or has no such key.
    bool PressFunctionKey(int n, std::string& why) const;
    // Presses and releases Return, which reaches the window that has the keyboard focus.
    bool PressReturn(std::string& why) const;
    // The same for Space.
    bool PressSpace(std::string& why) const;

  private:
    bool PressKey(unsigned keysym, const std::string& keyName, std::string& why) const;

    pid_t server_ = 0;
    std::string name_;
};

}  // namespace orvalen::test
