// Keep-alive, sign-in elsewhere and logout.

#include <cstdlib>

#include "platform/clock.h"
#include "tests/support/window_fixture.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui::test {
namespace {

const std::string kHeartBeat = "[thread]OnLoginMsg:HeartBeat";

std::size_t Count(const std::vector<std::string>& labels, const std::string& label) {
    return static_cast<std::size_t>(std::count(labels.begin(), labels.end(), label));
}

TEST_F(SessionTest, AKeepAliveAnswering111EndsTheProgramAfterTheTimedNotice) {
    StartServer();
    TestMainWnd& w = Open();
    SignIn();
    dialogs.Clear();

    ASSERT_EQ(server->EndSessionsOf("demo"), 1);

    ASSERT_TRUE(WaitFor([&] { return !w.IsWindow(); }));
    EXPECT_GE(w.CountOf(UM_SESSION_NOTICE, 111), 1u);
    // One self-closing notice, and no exit question.
    ASSERT_EQ(dialogs.Count(), 1u);
    const platform::MessageBoxRequest box = dialogs.Requests()[0];
    EXPECT_EQ(box.text, L"用户已在其它地方登录，程序将在3秒后退出");
    EXPECT_EQ(box.owner, static_cast<void*>(&w));
    EXPECT_EQ(box.timeoutMs, platform::ScaledDuration(std::chrono::milliseconds(3000)).count());
}

TEST_F(SessionTest, OtherKeepAliveCodesAreIgnored) {
    StartServer();
    TestMainWnd& w = Open();
    SignIn();
    const QString status = Text("LabOfMainNotify");
    devserver::Fault fault;
    fault.code = 5;
    server->SetFault("ActivateUserHeartbeat", fault);

    ASSERT_TRUE(WaitFor([&] { return w.CountOf(UM_SESSION_NOTICE, 5) >= 2; }));
    Pump();

    EXPECT_TRUE(w.IsWindow());
    EXPECT_TRUE(w.IsSignedIn());
    EXPECT_EQ(toolkit::SelectedTab(w.C("TabOfMainWnd")), 2);
    EXPECT_EQ(Text("LabOfMainNotify"), status);
    EXPECT_EQ(dialogs.Count(), 0u);
    // The loop goes on.
    EXPECT_EQ(Count(w.RunningLabels(), kHeartBeat), 1u);
}

TEST_F(SessionTest, LogoutReturnsToTheLoginPageAndStopsTheKeepAlive) {
    StartServer();
    TestMainWnd& w = Open();
    SignIn();
    ASSERT_TRUE(WaitFor([&] { return w.CountOf(UM_SESSION_NOTICE, 0) >= 2; }));
    const int rows = toolkit::ListRowCount(w.C("ListOfServers"));

    Click("BtnOfLogOut");

    ASSERT_TRUE(WaitFor([&] { return w.CountOf(UM_LOGOUT_DONE, 0) == 1; }));
    EXPECT_EQ(toolkit::SelectedTab(w.C("TabOfMainWnd")), 0);
    EXPECT_FALSE(w.IsSignedIn());
    EXPECT_EQ(server->State().Sessions().LiveCount(), 0u);
    EXPECT_TRUE(WaitFor([&] { return Count(w.RunningLabels(), kHeartBeat) == 0; }));
    // A logout keeps the lists.
    EXPECT_EQ(toolkit::ListRowCount(w.C("ListOfServers")), rows);
    // The login page starts afresh, without the last sign-in's "登录成功！".
    EXPECT_EQ(Text("LabOfLoginNotify"), QString());
}

TEST_F(SessionTest, AFailedLogoutKeepsTheSession) {
    StartServer();
    TestMainWnd& w = Open();
    SignIn();
    devserver::Fault fault;
    fault.code = 5;
    fault.count = 1;
    server->SetFault("UserLogout", fault);

    Click("BtnOfLogOut");

    ASSERT_TRUE(WaitFor([&] { return w.CountOf(UM_LOGOUT_DONE) == 1; }));
    EXPECT_EQ(w.Last(UM_LOGOUT_DONE)->mainNotify, "退出时服务端未知错误！");
    EXPECT_EQ(toolkit::SelectedTab(w.C("TabOfMainWnd")), 2);
    EXPECT_TRUE(w.IsSignedIn());
    EXPECT_EQ(Count(w.RunningLabels(), kHeartBeat), 1u);
}

// At the real pace: a keep-alive loop sleeps 30 s between its calls, longer than a logout and a
// new login take, so the old loop is asleep through both.
TEST_F(SessionTest, ALoginRightAfterALogoutKeepsOneKeepAliveForTheNewSession) {
    setenv("ORVALEN_TIME_SCALE", "1", 1);
    // The clock's scale is read once a process: in a process that ran another case first it is
    // that case's, and this case (which needs real time) runs only in a process of its own, as
    // CTest runs every case.
    if (platform::TimeScale() != 1.0) {
        GTEST_SKIP() << "the program clock was read before this case, at another scale";
    }
    StartServer();
    TestMainWnd& w = Open();
    SignIn();
    ASSERT_EQ(Count(w.RunningLabels(), kHeartBeat), 1u);

    Click("BtnOfLogOut");
    ASSERT_TRUE(WaitFor([&] { return w.CountOf(UM_LOGOUT_DONE, 0) == 1; }));
    // The logged-out session's loop ends now, not after its sleep.
    ASSERT_TRUE(WaitFor([&] { return Count(w.RunningLabels(), kHeartBeat) == 0; }));

    SignIn();

    // The new session has its loop, and the end of the old one did not end it.
    EXPECT_EQ(w.CountOf(UM_LOGIN_DONE, 0), 2u);
    EXPECT_EQ(Count(w.RunningLabels(), kHeartBeat), 1u);
    Pump();
    EXPECT_EQ(Count(w.RunningLabels(), kHeartBeat), 1u);
}

// Two logins in a row (the login button stays enabled): the first session's loop gives way.
TEST_F(SessionTest, ASecondLoginReplacesTheKeepAliveLoop) {
    StartServer();
    TestMainWnd& w = Open();
    SignIn();

    // The server asks about the open session; the box is answered OK, which signs in again.
    ClickLogin("demo", "demo123");
    ASSERT_TRUE(WaitFor([&] { return w.CountOf(UM_LOGIN_DONE, 0) == 2; }));
    ASSERT_TRUE(WaitFor([this] { return LinesShown(); }));
    EXPECT_TRUE(WaitFor([&] { return Count(w.RunningLabels(), kHeartBeat) == 1; }));
    // The loop that is left keeps the new session alive.
    const std::size_t before = w.CountOf(UM_SESSION_NOTICE, 0);
    EXPECT_TRUE(WaitFor([&] { return w.CountOf(UM_SESSION_NOTICE, 0) >= before + 3; }));
    EXPECT_EQ(Count(w.RunningLabels(), kHeartBeat), 1u);
}

}  // namespace
}  // namespace orvalen::ui::test
