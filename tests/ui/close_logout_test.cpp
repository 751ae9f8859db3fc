// Closing while signed in logs out synchronously against a real server.

#include <cstdlib>

#include "devserver/dev_server.h"
#include "rpc/manager_client.h"
#include "tests/ui/main_wnd_fixture.h"

namespace orvalen::ui::test {
namespace {

class CloseLogoutTest : public MainWndTest {
  protected:
    void SetUp() override {
        MainWndTest::SetUp();
        std::string error;
        std::optional<devserver::ServiceData> data =
            devserver::LoadServiceData(ORVALEN_DEMO_DATA, error);
        ASSERT_TRUE(data) << error;
        devserver::DevServer::Options options;
        options.port = 0;
        options.log = false;
        server = std::make_unique<devserver::DevServer>(std::move(*data), options);
        ASSERT_TRUE(server->Start(error)) << error;
        // The window's client goes to this server (a numeric host: nothing is looked up).
        setenv("ORVALEN_SERVER_HOST", "127.0.0.1", 1);
        setenv("ORVALEN_SERVER_PORT", std::to_string(server->Port()).c_str(), 1);
    }
    void TearDown() override {
        MainWndTest::TearDown();
        server.reset();
    }

    std::unique_ptr<devserver::DevServer> server;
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
        ASSERT_EQ(w.m_pManagerClient->userLogin("demo", "demo123", -1, 0, "1.1.0.1"), 0);
        w.m_bLogined = true;
        w.m_hStopHeartBeatEvent = platform::CreateNamedEvent("StopHeartBeatEvent");
        w.AddTrayIcon();

        testing::internal::CaptureStdout();
        w.PostMessage(toolkit::WM_CLOSE, CLOSE_NO_PROMPT, 0);
        Pump();
        const std::string out = testing::internal::GetCapturedStdout();

        EXPECT_NE(out.find(c.trace), std::string::npos) << out;
        EXPECT_EQ(w.m_hStopHeartBeatEvent.load()->TryWait(), c.heartBeatStopped);
        EXPECT_FALSE(w.IsWindow());
        EXPECT_EQ(w.m_pTrayIcon, nullptr);
        if (c.heartBeatStopped) {
            // The server no longer knows the session.
            EXPECT_NE(w.m_pManagerClient->activateHeartbeat(), 0);
        }
        wnd.reset();
    }
}

}  // namespace
}  // namespace orvalen::ui::test
