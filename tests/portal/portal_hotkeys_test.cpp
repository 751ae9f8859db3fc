// The Wayland hot keys against a stand-in of the desktop portal (python-dbusmock) on a private
// session bus: a bind with the key as its trigger, its activation, a refused bind, no portal.

#include "platform/portal/portal_global_hotkeys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/portal_stand_in.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/test_env.h"

namespace orvalen::platform::portal {
namespace {

using namespace std::chrono_literals;

// Ids that arrived on the backend's thread (presses or refusals).
struct Arrivals {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int> ids;

    std::function<void(int)> Handler() {
        return [this](int id) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ids.push_back(id);
            }
            arrived.notify_all();
        };
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, 20s, [&] { return ids.size() >= count; });
    }
    std::vector<int> Ids() {
        std::lock_guard<std::mutex> lock(mutex);
        return ids;
    }
};

class PortalHotKeysTest : public ::testing::Test {
  protected:
    void StartBus() {
        std::string why;
        ASSERT_TRUE(bus_.Start(orvalen::test::TemporaryRoot() + "/bus", why)) << why;
    }
    void StartPortal() {
        StartBus();
        std::string why;
        ASSERT_TRUE(portal_.Start(bus_, why)) << why;
    }
    // Waits for the portal's sessions to be closed.
    bool WaitNoSessions() {
        for (int i = 0; i < 500 && portal_.OpenSessions() != 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return portal_.OpenSessions() == 0;
    }

    orvalen::test::PrivateSessionBus bus_;
    orvalen::test::PortalStandIn portal_;
};

TEST_F(PortalHotKeysTest, BindsTheKeyAndItsPressesReachTheOwner) {
    ASSERT_NO_FATAL_FAILURE(StartPortal());
    Arrivals presses;
    Arrivals refusals;
    std::unique_ptr<GlobalHotKeys> keys = CreatePortalGlobalHotKeys(presses.Handler());
    ASSERT_NE(keys, nullptr);
    keys->SetRefusalHandler(refusals.Handler());

    ASSERT_TRUE(keys->Register(0x1234, 6));
    EXPECT_FALSE(keys->Register(0x1234, 7));  // the id is taken
    EXPECT_FALSE(keys->Register(0x99, 13));   // no such function key
    ASSERT_TRUE(portal_.WaitBound("switch-4660"));
    EXPECT_EQ(portal_.BoundTrigger("switch-4660"), "F6");

    ASSERT_EQ(portal_.Press("switch-4660"), 1u);
    ASSERT_TRUE(presses.WaitFor(1));
    // A shortcut of another program (not bound by us) reaches no one.
    EXPECT_EQ(portal_.Press("someone-else"), 0u);
    ASSERT_EQ(portal_.Press("switch-4660"), 1u);
    ASSERT_TRUE(presses.WaitFor(2));
    EXPECT_EQ(presses.Ids(), (std::vector<int>{0x1234, 0x1234}));

    // Released: its session is closed, and the id can be had again, with another key.
    ASSERT_TRUE(keys->Unregister(0x1234));
    EXPECT_FALSE(keys->Unregister(0x1234));
    EXPECT_TRUE(WaitNoSessions());
    ASSERT_TRUE(keys->Register(0x1234, 12));
    ASSERT_TRUE(portal_.WaitBound("switch-4660"));
    EXPECT_EQ(portal_.BoundTrigger("switch-4660"), "F12");
    EXPECT_TRUE(refusals.Ids().empty());

    // Ending the keys closes the session.
    keys.reset();
    EXPECT_TRUE(WaitNoSessions());
}

TEST_F(PortalHotKeysTest, ARefusedBindIsToldAndTheIdIsFreeAgain) {
    ASSERT_NO_FATAL_FAILURE(StartPortal());
    for (const std::uint32_t response : {1u, 2u}) {  // the user declined; another failure
        ASSERT_TRUE(portal_.SetBindResponse(response));
        Arrivals presses;
        Arrivals refusals;
        auto keys = CreatePortalGlobalHotKeys(presses.Handler());
        ASSERT_NE(keys, nullptr);
        keys->SetRefusalHandler(refusals.Handler());

        ASSERT_TRUE(keys->Register(7, 8));  // asked; the answer comes later
        ASSERT_TRUE(refusals.WaitFor(1)) << response;
        EXPECT_EQ(refusals.Ids(), std::vector<int>{7});
        EXPECT_FALSE(keys->Unregister(7));  // nothing is held

        ASSERT_TRUE(portal_.SetBindResponse(0));
        ASSERT_TRUE(keys->Register(7, 8));
        ASSERT_TRUE(portal_.WaitBound("switch-7"));
        ASSERT_EQ(portal_.Press("switch-7"), 1u);
        ASSERT_TRUE(presses.WaitFor(1));
        EXPECT_EQ(refusals.Ids().size(), 1u);
    }
}

TEST_F(PortalHotKeysTest, WithoutAPortalThereAreNoKeys) {
    // A session bus without the portal, then none at all.
    ASSERT_NO_FATAL_FAILURE(StartBus());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CreatePortalGlobalHotKeys([](int) {}, 2s), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(CreatePortalGlobalHotKeys([](int) {}, 2s), nullptr);
}

}  // namespace
}  // namespace orvalen::platform::portal
