/*
 * Turns presses of grabbed function keys into callbacks carrying the caller's id. The factory
 * opens the connection, finds the root window and makes a wake pipe; the object then owns these
 * and runs the thread that reads events. Register and Unregister change the grabs and the key map
 * on the caller's thread, and the event thread looks keycodes up in the same map, all under one
 * mutex. After each change a byte in the pipe makes the thread look at the event queue again.
 */
#include "platform/x11/x11_global_hotkeys.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orvalen::platform::x11 {

namespace {

constexpr xcb_keysym_t kKeysymF1 = 0xFFBE;  // F1 to F12 are consecutive keysyms
constexpr int kFunctionKeys = 12;

// A grab is for one exact set of modifiers: grab the key also with Caps Lock and Num Lock (Mod2
// on common layouts) on, so those locks do not silently disable it.
constexpr std::array<std::uint16_t, 4> kLockVariants = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                        XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

class X11GlobalHotKeys : public GlobalHotKeys {
  public:
    X11GlobalHotKeys(xcb_connection_t* connection, xcb_window_t root, int wakeRead, int wakeWrite,
                     PressHandler onPress)
        : connection_(connection),
          root_(root),
          wakeRead_(wakeRead),
          wakeWrite_(wakeWrite),
          onPress_(std::move(onPress)) {
        thread_ = std::thread([this] { Run(); });
    }

    // The grabs are released while the connection is still open, and the stop flag is set before
    // the wake so that Run sees it on its next round. The join comes before the disconnect because
    // Run uses the connection until it returns. It must not run from the press handler, which is
    // on the thread being joined.
    ~X11GlobalHotKeys() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [id, keycode] : keys_) {
                Ungrab(keycode);
            }
            keys_.clear();
            xcb_flush(connection_);
            stopping_ = true;
        }
        Wake();
        thread_.join();
        xcb_disconnect(connection_);
        ::close(wakeRead_);
        ::close(wakeWrite_);
    }

    bool Register(int id, int functionKey) override {
        if (functionKey < 1 || functionKey > kFunctionKeys) {
            return false;
        }
        bool grabbed = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // F5 is 0xFFBE + 5 - 1 = 0xFFC2.
            const xcb_keycode_t keycode =
                KeycodeOf(static_cast<xcb_keysym_t>(kKeysymF1 + functionKey - 1));
            // The server lets one client grab the same key again, so a key already used under
            // another id has to be caught here; otherwise unregistering one id would release the
            // key for both.
            if (keycode == 0 || keys_.count(id) != 0 || KeyTaken(keycode)) {
                return false;
            }
            grabbed = Grab(keycode);
            if (grabbed) {
                keys_[id] = keycode;
            }
        }
        // Replies read above may have queued events the thread has not seen.
        Wake();
        return grabbed;
    }

    bool Unregister(int id) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = keys_.find(id);
            if (it == keys_.end()) {
                return false;
            }
            Ungrab(it->second);
            keys_.erase(it);
            // xcb only buffers the requests; the flush sends them now, so other programs get the
            // key back at once.
            xcb_flush(connection_);
        }
        Wake();
        return true;
    }

  private:
    // Under mutex_.
    bool KeyTaken(xcb_keycode_t keycode) const {
        for (const auto& [id, used] : keys_) {
            if (used == keycode) {
                return true;
            }
        }
        return false;
    }

    // Under mutex_. All lock variants or none: another client holding any of them refuses the grab.
    bool Grab(xcb_keycode_t keycode) {
        std::vector<xcb_void_cookie_t> cookies;
        for (std::uint16_t modifiers : kLockVariants) {
            // The checked form ties an error to its cookie instead of putting it in the event
            // queue. All four requests go out before the first answer is awaited, which saves
            // round trips.
            cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, modifiers, keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        bool ok = true;
        // Goes on after a failure so that the result of each request is collected.
        for (xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                std::free(error);
                ok = false;
            }
        }
        if (!ok) {
            // Some variants may have been granted. Ungrabbing one that was refused does no harm,
            // as it touches only this client's grabs.
            Ungrab(keycode);
            xcb_flush(connection_);
        }
        return ok;
    }

    // Only queues the requests; the caller flushes.
    void Ungrab(xcb_keycode_t keycode) {
        for (std::uint16_t modifiers : kLockVariants) {
            xcb_ungrab_key(connection_, keycode, root_, modifiers);
        }
    }

    // Under mutex_. 0 when the keyboard has no key for the symbol.
    xcb_keycode_t KeycodeOf(xcb_keysym_t symbol) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const xcb_keycode_t first = setup->min_keycode;
        // Both ends count: keycodes 8 to 255 make 248.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr);
        if (reply == nullptr) {
            return 0;
        }
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
        const int perKey = reply->keysyms_per_keycode;
        xcb_keycode_t found = 0;
        // The table has one row of perKey symbols for each keycode, and the first row holding the
        // symbol in any column wins. With first 8, a match in row 59 is keycode 67. 0 can mean
        // "none" because X keycodes start at 8.
        for (int key = 0; key < count && found == 0 && perKey > 0; ++key) {
            for (int i = 0; i < perKey; ++i) {
                if (symbols[key * perKey + i] == symbol) {
                    found = static_cast<xcb_keycode_t>(first + key);
                    break;
                }
            }
        }
        std::free(reply);
        return found;
    }

    // The result can be ignored: the write fails without blocking when the pipe is full, and then
    // the bytes already in it wake the thread anyway.
    void Wake() {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite_, &byte, 1);
    }

    void Run() {
        pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        while (true) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) {
                    return;
                }
            }
            // The queue is emptied before each poll because xcb may already hold events in memory,
            // for which the descriptor would not become readable.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                // The top bit only marks an event made by a SendEvent request, so it is masked off
                // before the types are compared.
                if ((event->response_type & 0x7F) == XCB_KEY_PRESS) {
                    Pressed(reinterpret_cast<xcb_key_press_event_t*>(event)->detail);
                }
                std::free(event);
            }
            if (xcb_connection_has_error(connection_)) {
                return;  // the display went away: no more presses
            }
            // An interrupted wait starts the round again, with the stop flag first.
            if (::poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[1].revents & POLLIN) {
                char drain[64];
                // The read end does not block, so this ends when the pipe is empty, and several
                // wakes become one round.
                while (::read(wakeRead_, drain, sizeof drain) > 0) {
                }
            }
        }
    }

    void Pressed(xcb_keycode_t keycode) {
        // Stands for "no match", as when the key was unregistered while its press was still
        // queued; only ids from 0 up are reported.
        int id = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [registered, used] : keys_) {
                if (used == keycode) {
                    id = registered;
                }
            }
        }
        // Called with the mutex released, so the handler may itself call Register or Unregister.
        if (id >= 0 && onPress_) {
            onPress_(id);
        }
    }

    xcb_connection_t* const connection_;
    const xcb_window_t root_;
    const int wakeRead_;
    const int wakeWrite_;
    const PressHandler onPress_;
    std::mutex mutex_;
    // Id to keycode. Register keeps both sides unique, so a press matches at most one id.
    std::map<int, xcb_keycode_t> keys_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<GlobalHotKeys> CreateX11GlobalHotKeys(const char* displayName,
                                                      GlobalHotKeys::PressHandler onPress) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName, &screenNumber);
    // xcb_connect reports failure through a connection in an error state, which still has to be
    // disconnected.
    if (connection == nullptr || xcb_connection_has_error(connection)) {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen the display name chose: ":0.1" gives number 1, so one step.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    int wake[2] = {-1, -1};
    // Run's draining loop and Wake both rely on the pipe being non-blocking.
    if (screens.rem == 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<X11GlobalHotKeys>(connection, screens.data->root, wake[0], wake[1],
                                              std::move(onPress));
}

}  // namespace orvalen::platform::x11
