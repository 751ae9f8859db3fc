/*
 * Runs an Xvfb server as a child process and types on it through the XTest extension. Start must
 * succeed before a key is pressed, since it learns the display name from a pipe that Xvfb writes
 * to. Each key press opens a connection of its own, looks the key up in the server's keyboard
 * mapping and closes the connection again. The destructor ends the server and reaps it.
 */
#include "tests/support/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace orvalen::test {

namespace {

constexpr xcb_keysym_t kKeysymF1 = 0xFFBE;
constexpr xcb_keysym_t kKeysymReturn = 0xFF0D;
constexpr xcb_keysym_t kKeysymSpace = 0x0020;
// Bounds each wait for a byte, not the whole start.
constexpr int kStartWaitMs = 20000;

// A round trip: everything sent before it has been handled by the server.
void Sync(xcb_connection_t* c) {
    // xcb hands over the reply as malloc'd memory, so it is freed here.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

VirtualDisplay::~VirtualDisplay() {
    // Zero means no server was started; kill with 0 would signal the test's own process group.
    if (server_ > 0) {
        ::kill(server_, SIGTERM);
        int status = 0;
        ::waitpid(server_, &status, 0);
    }
}

bool VirtualDisplay::Start(std::string& why, int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0) {
        why = "no pipe";
        return false;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {
        "Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", screen};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int spawned = posix_spawnp(&server_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        // After a failed spawn the id is unspecified, and the destructor must not signal it.
        server_ = 0;
        why = "Xvfb cannot be started here";
        return false;
    }
    // Xvfb writes the display number it chose once it accepts clients.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    // The parent's write end is closed above, so read reports the end of the pipe if Xvfb exits
    // early, instead of waiting out the bound.
    while (::poll(&wait, 1, kStartWaitMs) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        why = "Xvfb did not report its display";
        return false;
    }
    name_ = ":" + number;
    return true;
}

bool VirtualDisplay::PressFunctionKey(int n, std::string& why) const {
    // The function keys have consecutive keysyms: F5 is 0xFFBE + 4 = 0xFFC2.
    return PressKey(kKeysymF1 + static_cast<unsigned>(n - 1), "F" + std::to_string(n), why);
}

bool VirtualDisplay::PressReturn(std::string& why) const {
    return PressKey(kKeysymReturn, "Return", why);
}

bool VirtualDisplay::PressSpace(std::string& why) const {
    return PressKey(kKeysymSpace, "space", why);
}

bool VirtualDisplay::PressKey(unsigned keysym, const std::string& keyName, std::string& why) const {
    xcb_connection_t* c = xcb_connect(name_.c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0) {
        // Even a failed connection is an object that has to be released.
        xcb_disconnect(c);
        why = "cannot reach display " + name_;
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    // Both ends count: keycodes 8 to 255 make 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    xcb_keycode_t keycode = 0;
    if (map != nullptr) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        // The mapping is a flat table with keysyms_per_keycode entries for each keycode. With 7
        // entries and a lowest keycode of 8, a match at k = 15 is keycode 8 + 15 / 7 = 10. The
        // first match ends the search.
        for (int k = 0; k < count * map->keysyms_per_keycode && keycode == 0; ++k) {
            if (syms[k] == keysym) {
                keycode =
                    static_cast<xcb_keycode_t>(setup->min_keycode + k / map->keysyms_per_keycode);
            }
        }
        std::free(map);
    }
    // Zero can stand for no match because X keycodes start at 8.
    if (keycode == 0) {
        xcb_disconnect(c);
        why = "no key for " + keyName;
        return false;
    }
    xcb_test_fake_input(c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, root, 0, 0, 0);
    // The round trip also flushes the two requests, which could otherwise be lost in xcb's buffer
    // on disconnect.
    Sync(c);
    xcb_disconnect(c);
    return true;
}

}  // namespace orvalen::test
