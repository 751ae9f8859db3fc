// The X11 hot keys on a virtual display of their own (Xvfb): a registered key held by another
// client is refused, and a key press made through XTest reaches the owner with its id.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/x11_global_hotkeys.h"

extern char** environ;

namespace orvalen::platform::x11::test {
namespace {

constexpr xcb_keysym_t kKeysymF1 = 0xFFBE;

// Presses arrive on the backend's thread.
struct Presses {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int> ids;

    GlobalHotKeys::PressHandler Handler() {
        return [this](int id) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ids.push_back(id);
            }
            arrived.notify_all();
        };
    }
    // Waits until count presses arrived; false if they do not within a generous limit.
    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(20),
                                [&] { return ids.size() >= count; });
    }
};

class X11HotKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd,  "-nolisten",
                                         "tcp",  "-screen",    "0", "320x240x24"};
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
            server_ = 0;
            GTEST_SKIP() << "Xvfb cannot be started here";
        }
        // Xvfb writes the display number it chose once it accepts clients.
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&wait, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not report its display";
        display_ = ":" + number;
    }

    void TearDown() override {
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            int status = 0;
            ::waitpid(server_, &status, 0);
        }
    }

    // Presses and releases F<n> on the display, as a keyboard would.
    void PressFunctionKey(int n) {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(c), 0);
        const xcb_setup_t* setup = xcb_get_setup(c);
        const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
        ASSERT_NE(map, nullptr);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t keycode = 0;
        for (int k = 0; k < count * map->keysyms_per_keycode && keycode == 0; ++k) {
            if (syms[k] == kKeysymF1 + static_cast<xcb_keysym_t>(n - 1)) {
                keycode =
                    static_cast<xcb_keycode_t>(setup->min_keycode + k / map->keysyms_per_keycode);
            }
        }
        std::free(map);
        ASSERT_NE(keycode, 0) << "no key for F" << n;
        xcb_test_fake_input(c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_test_fake_input(c, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, root, 0, 0, 0);
        Sync(c);
        xcb_disconnect(c);
    }

    static void Sync(xcb_connection_t* c) {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    pid_t server_ = 0;
    std::string display_;
};

TEST_F(X11HotKeysTest, AGrabbedKeyReachesItsOwnerAndNoOtherClientMayTakeIt) {
    Presses presses;
    std::unique_ptr<GlobalHotKeys> mine =
        CreateX11GlobalHotKeys(display_.c_str(), presses.Handler());
    Presses others;
    std::unique_ptr<GlobalHotKeys> other =
        CreateX11GlobalHotKeys(display_.c_str(), others.Handler());
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(other, nullptr);

    EXPECT_TRUE(mine->Register(5, 8));
    EXPECT_FALSE(mine->Register(5, 9));  // the id is taken
    EXPECT_FALSE(mine->Register(6, 8));  // the key is taken
    EXPECT_FALSE(mine->Register(7, 13));
    EXPECT_FALSE(other->Register(1, 8));  // held by another client
    EXPECT_TRUE(other->Register(1, 9));

    PressFunctionKey(8);
    ASSERT_TRUE(presses.WaitFor(1));
    PressFunctionKey(9);
    ASSERT_TRUE(others.WaitFor(1));
    PressFunctionKey(8);
    ASSERT_TRUE(presses.WaitFor(2));
    EXPECT_EQ(presses.ids, (std::vector<int>{5, 5}));
    EXPECT_EQ(others.ids, (std::vector<int>{1}));

    // Released, the key can be had by the other client.
    EXPECT_TRUE(mine->Unregister(5));
    EXPECT_FALSE(mine->Unregister(5));
    EXPECT_TRUE(other->Register(2, 8));
    PressFunctionKey(8);
    ASSERT_TRUE(others.WaitFor(2));
    EXPECT_EQ(others.ids, (std::vector<int>{1, 2}));

    // Ending the owner releases its keys.
    other.reset();
    EXPECT_TRUE(mine->Register(3, 9));
}

TEST(X11HotKeysWithoutDisplayTest, NoDisplayGivesNoHotKeys) {
    EXPECT_EQ(CreateX11GlobalHotKeys(":4093", [](int) {}), nullptr);
    EXPECT_EQ(CreateX11GlobalHotKeys("not a display", [](int) {}), nullptr);
}

}  // namespace
}  // namespace orvalen::platform::x11::test
