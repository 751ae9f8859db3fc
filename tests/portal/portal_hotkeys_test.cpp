// The Wayland hot keys against a stand-in of the desktop portal (python-dbusmock) on a private
// session bus: a bind with the key as its trigger, its activation, a refused bind, no portal; a
// press forged by another program, a session the portal closes, a portal that restarts or goes.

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

// Ids that arrived on the backend's thread (presses or refusals, with their reasons).
struct Arrivals {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int> ids;
    std::vector<HotKeyRefusal> reasons;

    std::function<void(int)> Handler() {
        return [this](int id) { Take(id); };
    }
    GlobalHotKeys::RefusalHandler RefusalHandler() {
        return [this](int id, HotKeyRefusal why) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                reasons.push_back(why);
            }
            Take(id);
        };
    }
    void Take(int id) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ids.push_back(id);
        }
        arrived.notify_all();
    }
    std::vector<HotKeyRefusal> Reasons() {
        std::lock_guard<std::mutex> lock(mutex);
        return reasons;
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
    keys->SetRefusalHandler(refusals.RefusalHandler());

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
        keys->SetRefusalHandler(refusals.RefusalHandler());

        ASSERT_TRUE(keys->Register(7, 8));  // asked; the answer comes later
        ASSERT_TRUE(refusals.WaitFor(1)) << response;
        EXPECT_EQ(refusals.Ids(), std::vector<int>{7});
        EXPECT_EQ(refusals.Reasons(), std::vector<HotKeyRefusal>{HotKeyRefusal::kDeclined});
        EXPECT_FALSE(keys->Unregister(7));  // nothing is held

        ASSERT_TRUE(portal_.SetBindResponse(0));
        ASSERT_TRUE(keys->Register(7, 8));
        ASSERT_TRUE(portal_.WaitBound("switch-7"));
        ASSERT_EQ(portal_.Press("switch-7"), 1u);
        ASSERT_TRUE(presses.WaitFor(1));
        EXPECT_EQ(refusals.Ids().size(), 1u);
    }
}

TEST_F(PortalHotKeysTest, OnlyThePortalCanPressTheKey) {
    ASSERT_NO_FATAL_FAILURE(StartPortal());
    Arrivals presses;
    auto keys = CreatePortalGlobalHotKeys(presses.Handler());
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(keys->Register(5, 6));
    ASSERT_TRUE(portal_.WaitBound("switch-5"));
    const std::string session = portal_.SessionOf("switch-5");
    ASSERT_NE(session, "");

    // Another program sends the portal's signal, with the right session and shortcut, straight
    // to this one; then the portal presses the key. The forgery arrives first, if at all.
    ASSERT_TRUE(portal_.ForgeActivated(session, "switch-5"));
    ASSERT_EQ(portal_.Press("switch-5"), 1u);
    ASSERT_TRUE(presses.WaitFor(1));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(presses.Ids(), std::vector<int>{5}) << "the forged press was taken";
}

TEST_F(PortalHotKeysTest, ASessionThePortalClosesIsTold) {
    ASSERT_NO_FATAL_FAILURE(StartPortal());
    Arrivals presses;
    Arrivals refusals;
    auto keys = CreatePortalGlobalHotKeys(presses.Handler());
    ASSERT_NE(keys, nullptr);
    keys->SetRefusalHandler(refusals.RefusalHandler());
    ASSERT_TRUE(keys->Register(9, 7));
    ASSERT_TRUE(portal_.WaitBound("switch-9"));

    ASSERT_TRUE(portal_.CloseSession("switch-9"));
    ASSERT_TRUE(refusals.WaitFor(1)) << "the key died without a word";
    EXPECT_EQ(refusals.Ids(), std::vector<int>{9});
    EXPECT_FALSE(keys->Unregister(9)) << "nothing is held";
    ASSERT_TRUE(keys->Register(9, 7)) << "and the id can be had again";
    ASSERT_TRUE(portal_.WaitBound("switch-9"));
}

TEST_F(PortalHotKeysTest, APortalThatIsReplacedIsFollowedAndTheKeysAreBoundAgain) {
    ASSERT_NO_FATAL_FAILURE(StartPortal());
    Arrivals presses;
    Arrivals refusals;
    auto keys = CreatePortalGlobalHotKeys(presses.Handler());
    ASSERT_NE(keys, nullptr);
    keys->SetRefusalHandler(refusals.RefusalHandler());
    ASSERT_TRUE(keys->Register(3, 9));
    ASSERT_TRUE(keys->Register(4, 10));
    ASSERT_TRUE(portal_.WaitBound("switch-3"));
    ASSERT_TRUE(portal_.WaitBound("switch-4"));
    const std::string oldSession = portal_.SessionOf("switch-4");

    // A new portal process takes the name over, with no sessions: the keys are bound with it.
    orvalen::test::PortalStandIn restarted;
    std::string why;
    ASSERT_TRUE(restarted.Start(bus_, why)) << why;
    bool rebound = false;
    for (int i = 0; i < 1000 && !rebound; ++i) {
        const std::string session = restarted.SessionOf("switch-4");
        rebound = !session.empty() && session != oldSession && restarted.WaitBound("switch-3");
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(rebound) << "the keys were not bound with the new portal";
    EXPECT_EQ(restarted.BoundTrigger("switch-4"), "F10");
    ASSERT_EQ(restarted.Press("switch-4"), 1u);
    ASSERT_TRUE(presses.WaitFor(1)) << "the new portal's press is not taken";
    EXPECT_EQ(presses.Ids(), std::vector<int>{4});
    EXPECT_TRUE(refusals.Ids().empty());
}

TEST_F(PortalHotKeysTest, APortalThatIsGoneIsTold) {
    ASSERT_NO_FATAL_FAILURE(StartPortal());
    Arrivals refusals;
    auto keys = CreatePortalGlobalHotKeys([](int) {});
    ASSERT_NE(keys, nullptr);
    keys->SetRefusalHandler(refusals.RefusalHandler());
    ASSERT_TRUE(keys->Register(3, 9));
    ASSERT_TRUE(portal_.WaitBound("switch-3"));

    // Nothing on this bus can start it again.
    portal_.Stop();
    ASSERT_TRUE(refusals.WaitFor(1)) << "the key died without a word";
    EXPECT_EQ(refusals.Ids(), std::vector<int>{3});
}

// A portal that gives keys only to a program it knows by its app id (1.21 and later).
TEST_F(PortalHotKeysTest, TheAppIdIsRegisteredAndWithoutADesktopFileTheRefusalSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(StartPortal());
    ASSERT_TRUE(portal_.RequireAppId(true));
    const std::string desktopFile =
        std::string(std::getenv("XDG_DATA_HOME")) + "/applications/" + kAppId + ".desktop";
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "run from the build tree");
        if (installed) {
            ASSERT_TRUE(orvalen::test::WriteFile(
                desktopFile, "[Desktop Entry]\nType=Application\nName=Orvalen\nExec=orvalen\n"));
        }
        Arrivals presses;
        Arrivals refusals;
        auto keys = CreatePortalGlobalHotKeys(presses.Handler());
        ASSERT_NE(keys, nullptr);
        keys->SetRefusalHandler(refusals.RefusalHandler());
        ASSERT_TRUE(keys->Register(6, 6));
        if (!installed) {
            ASSERT_TRUE(refusals.WaitFor(1));
            EXPECT_EQ(refusals.Reasons(), std::vector<HotKeyRefusal>{HotKeyRefusal::kNoAppId});
            continue;
        }
        ASSERT_TRUE(portal_.WaitBound("switch-6"));
        EXPECT_EQ(portal_.AppIdOf("switch-6"), "org.orvalen.Orvalen");
        ASSERT_EQ(portal_.Press("switch-6"), 1u);
        ASSERT_TRUE(presses.WaitFor(1));
        EXPECT_TRUE(refusals.Ids().empty());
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
