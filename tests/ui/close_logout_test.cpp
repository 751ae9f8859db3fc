// Closing while signed in logs out synchronously against a real server.

#include "devserver/dev_server.h"
#include "rpc/manager_client.h"
#include "tests/support/window_fixture.h"

namespace orvalen::ui::test {
namespace {

// Closes a window while its client is signed in to the development server, and checks the logout
// trace, the heartbeat event, the window and the tray icon. Both cases share one server and differ
// in whether UserLogout is made to fail.
class CloseLogoutTest : public MainWndTest {
  protected:
    void SetUp() override {
        MainWndTest::SetUp();
        StartServer();
    }
};

TEST_F(CloseLogoutTest, LogsOutAndStopsTheHeartBeat) {
    struct Case {
        const char* logoutFault;  // nullptr: none
        std::string trace;
        bool heartBeatStopped;
    };
    const Case cases[] = {
        {nullptr, "Logout OK,Return Code is:0\n", true},
        {"code=5", "Logout FAILED,Return Code is:5\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        server->ClearFaults();
        if (c.logoutFault != nullptr) {
            std::string error;
            server->SetFault("UserLogout", *devserver::ParseFault(c.logoutFault, error));
        }
        TestMainWnd& w = Open();
        // This login goes straight through the client, not the window's login page, so the
        // signed-in state, the heartbeat event and the tray icon that the close acts on are set up
        // by hand below.
        ASSERT_EQ(w.Client()->userLogin("demo", "demo123", -1, 0, "1.1.0.1"), 0);
        w.SetSignedIn();
        w.CreateEvent(WndEvent::StopHeartBeat);
        w.AddTrayIcon();

        testing::internal::CaptureStdout();
        w.PostMessage(toolkit::WM_CLOSE, CLOSE_NO_PROMPT, 0);
        // PostMessage only queues the close, so the logout runs inside Pump and its trace must be
        // captured around both calls.
        Pump();
        const std::string out = testing::internal::GetCapturedStdout();

        EXPECT_NE(out.find(c.trace), std::string::npos) << out;
        EXPECT_EQ(w.Event(WndEvent::StopHeartBeat)->TryWait(), c.heartBeatStopped);
        EXPECT_FALSE(w.IsWindow());
        EXPECT_FALSE(w.TrayShown());
        if (c.heartBeatStopped) {
            // The server no longer knows the session.
            EXPECT_NE(w.Client()->activateHeartbeat(), 0);
        }
        wnd.reset();
    }
}

}  // namespace
}  // namespace orvalen::ui::test
