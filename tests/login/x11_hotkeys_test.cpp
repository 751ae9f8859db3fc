// The X11 hot keys on a virtual display of their own (Xvfb): a registered key held by another
// client is refused, and a key press made through XTest reaches the owner with its id.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/x11_global_hotkeys.h"
#include "tests/support/virtual_display.h"

namespace orvalen::platform::x11::test {
namespace {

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
        std::string why;
        if (!display_.Start(why)) {
            GTEST_SKIP() << why;
        }
    }

    void PressFunctionKey(int n) {
        std::string why;
        ASSERT_TRUE(display_.PressFunctionKey(n, why)) << why;
    }

    orvalen::test::VirtualDisplay display_;
};

TEST_F(X11HotKeysTest, AGrabbedKeyReachesItsOwnerAndNoOtherClientMayTakeIt) {
    Presses presses;
    std::unique_ptr<GlobalHotKeys> mine =
        CreateX11GlobalHotKeys(display_.Name().c_str(), presses.Handler());
    Presses others;
    std::unique_ptr<GlobalHotKeys> other =
        CreateX11GlobalHotKeys(display_.Name().c_str(), others.Handler());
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
