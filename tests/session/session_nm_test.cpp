// The switching session dialing through NetworkManager: the backend against the NetworkManager
// stand-in on a private bus.

#include <csignal>

#include "platform/ras/networkmanager_ras.h"
#include "tests/platform/scoped_env.h"
#include "tests/ras_nm/mock_nm.h"
#include "tests/session/session_fixture.h"

namespace orvalen::session::test {
namespace {

using namespace std::chrono_literals;

// NetworkManager that answers nothing for longer than a call may wait has not ended the link:
// the link tick goes on from what its signals told, nothing is hung up or dialed again, and the
// link is still the one up once it answers again.
TEST_F(SessionTest, ANetworkManagerThatAnswersLateLeavesTheLinkUp) {
    orvalen::test::MockNetworkManager standIn;
    ASSERT_TRUE(standIn.Ready());
    const orvalen::test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", standIn.Address());
    remoteAccess = std::make_shared<platform::ras::NetworkManagerRas>(
        platform::ras::NetworkManagerRasOptions{300ms});
    Start();
    SignIn();
    FetchLines();
    ASSERT_TRUE(SwitchAndWaitUp()) << ::testing::PrintToString(Describe(log.Events()));
    log.Clear();

    standIn.Freeze(true);
    // Many link ticks of program time (a second each) while NetworkManager is silent.
    std::this_thread::sleep_for(1500ms);
    standIn.Freeze(false);
    std::this_thread::sleep_for(300ms);

    const std::vector<SessionEvent> events = log.Events();
    EXPECT_GT(Of<LinkTicked>(events).size(), 100u);
    EXPECT_TRUE(Of<LinkLost>(events).empty()) << ::testing::PrintToString(Describe(events));
    EXPECT_TRUE(Of<LinkEnded>(events).empty()) << ::testing::PrintToString(Describe(events));
    const nlohmann::json dump = standIn.Dump();
    EXPECT_EQ(dump["activations"].size(), 1u);
    EXPECT_TRUE(dump["deactivations"].empty());
    EXPECT_EQ(dump["active"].size(), 1u);
    // The session ends before its NetworkManager does.
    session->Close();
    session.reset();
}

}  // namespace
}  // namespace orvalen::session::test
