// Login: the remembered login, the two field checks, the server's answers, the account record.

#include <QTest>

#include <algorithm>

#include "app/settings.h"
#include "app/time_text.h"
#include "rpc/manager_client.h"
#include "tests/support/test_env.h"
#include "tests/support/window_fixture.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui::test {
namespace {

// Drives the login window against a test server and checks three sides of each sign-in: what the
// window shows, what the settings keep and which sessions the server holds. Each case starts the
// server before it opens the window, and puts any stored login in the settings before that too,
// since an automatic login runs while the window opens. Login answers arrive asynchronously, so
// the cases wait for a recorded message such as UM_LOGIN_DONE or UM_USERINFO_DONE, or for the
// lines to show, before they read labels and tabs. The fixture's server, dialogs and window are
// shared by the steps of a case, so cases that loop clear the dialogs for each row.
const QString kLoggingIn = QStringLiteral("登录中…");

// Stores the same name and password whatever the two flags are, so a case with a flag at "0" tests
// the flag and not a missing login. Call it before Open(), which reads these settings.
void Remember(const char* rememberPwd, const char* autoLogin) {
    settings::WriteText(settings::kLogin, settings::kRememberPwd, rememberPwd);
    settings::WriteText(settings::kLogin, settings::kAutoLogin, autoLogin);
    settings::WriteText(settings::kLogin, settings::kName, "demo");
    settings::WriteText(settings::kLogin, settings::kPwd, "demo123");
}

TEST_F(SessionTest, RememberedLoginWithAutoLoginSignsInWithoutAClick) {
    StartServer();
    Remember("1", "1");

    TestMainWnd& w = Open();

    EXPECT_EQ(Text("EditOfLoginName"), "demo");
    EXPECT_EQ(Text("EditOfLoginPwd"), "demo123");
    EXPECT_TRUE(toolkit::IsChecked(w.C("CBoxOfRememberPwd")));
    ASSERT_TRUE(WaitFor([this] { return LinesShown(); }));
    EXPECT_TRUE(w.IsSignedIn());
    EXPECT_EQ(Text("LabOfLoginNotify"), "登录成功！");
    EXPECT_EQ(Text("LabOfUserName"), "demo");
    EXPECT_EQ(Text("LabOfUserType"), "钻石用户");
    // Exactly one session: the automatic login ran, and ran once.
    EXPECT_EQ(server->State().Sessions().LiveCount(), 1u);
    // Checking the box stored the login again: the password stays protected in the file.
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), "demo123");
    // ReadText gives the password back in plain form, so only the raw bytes of the file can show
    // that it is not stored that way.
    EXPECT_EQ(orvalen::test::ReadFile(settings::ConfigFilePath()).find("demo123"),
              std::string::npos);
}

TEST_F(SessionTest, AutoLoginWithoutRememberedPasswordDoesNothing) {
    StartServer();
    Remember("0", "1");

    TestMainWnd& w = Open();

    // The automatic login would have set "登录中…" while the window initialised.
    EXPECT_EQ(Text("LabOfLoginNotify"), "欢迎使用PPTP");
    // The settings do hold "demo" and its password here; the fields stay empty because the
    // remember flag is "0".
    EXPECT_EQ(Text("EditOfLoginName"), "");
    EXPECT_EQ(Text("EditOfLoginPwd"), "");
    EXPECT_FALSE(toolkit::IsChecked(w.C("CBoxOfRememberPwd")));
    EXPECT_TRUE(w.RunningLabels().empty());
    EXPECT_EQ(server->State().Sessions().LiveCount(), 0u);
}

TEST_F(SessionTest, EmptyFieldsAreRefusedBeforeAnythingIsSentOrWritten) {
    struct Case {
        const char* name;
        const char* password;
        const char* text;
    };
    // The first row leaves both fields empty and expects the name's text, which fixes the order of
    // the checks: name first, then password.
    const Case cases[] = {
        {"", "", "用户名不能为空！"},
        {"", "demo123", "用户名不能为空！"},
        {"demo", "", "密码不能为空！"},
    };
    StartServer();
    TestMainWnd& w = Open();
    // Checked with empty fields: the remembered login is stored empty.
    toolkit::SetChecked(w.C("CBoxOfRememberPwd"), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ClickLogin(QString::fromUtf8(c.name), QString::fromUtf8(c.password));
        // Read straight after the click with no wait for a message, as a refused login has no
        // server answer to wait for.
        EXPECT_EQ(Text("LabOfLoginNotify"), QString::fromUtf8(c.text));
        EXPECT_TRUE(w.RunningLabels().empty());
        // In the last row the name field holds "demo", so an empty stored name shows that a
        // refused login does not overwrite what ticking the box stored.
        EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kName), "");
        EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), "");
    }
    EXPECT_EQ(server->State().Sessions().LiveCount(), 0u);
}

TEST_F(SessionTest, EveryLoginAnswerShowsItsText) {
    struct Case {
        int code;
        const char* text;
    };
    // The text for every code that has none of its own, whether it lies between known codes (10),
    // above them (111) or below zero (-100).
    const char* const kOther = "请重启本地连接或联系客服！";
    const Case cases[] = {
        {1, "用户名不合法，请重新输入!"},
        {2, "密码为空，请输入"},
        {3, "用户名不存在"},
        {4, "密码错误，请重新输入"},
        {5, "读取数据库用户信息发生错误"},
        {6, "用户未激活，请先激活此用户再登录"},
        {7, "用户未激活，并已经过期;请重新注册！"},
        {8, "继续登录将导致已登录的用户下线！"},  // the question, answered with Cancel
        {9, "当前用户的连接数为0,登录失败！"},
        {12, "登录IP不是有效的IP格式！"},
        {15, "该手机号注册数量已达到限制！"},
        {20, "用户类型错误！"},
        {21, "非包月用户不能以“消耗时间模式”登录！"},
        {22, "用户不存在，请重新注册！"},
        {-1, "网络错误，请检查网络"},
        {-2, "客户端错误，请检查机器环境"},
        {10, kOther},
        {11, kOther},
        {13, kOther},
        {14, kOther},
        {16, kOther},
        {17, kOther},
        {18, kOther},
        {19, kOther},
        {23, kOther},
        {111, kOther},
        {-100, kOther},
    };
    StartServer();
    TestMainWnd& w = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        dialogs.Clear();
        devserver::Fault fault;
        fault.code = c.code;
        // One call uses the fault up, so a row's code cannot leak into the next row's login.
        fault.count = 1;
        server->SetFault("UserLoginWithLinkInfo", fault);
        if (c.code == 8) {
            // Queued before the click because the box opens while the login is being handled.
            // Without it the box would be answered OK and the window would sign in again.
            dialogs.PushAnswer(platform::kIdCancel);
        }
        // One window serves all rows and its message record keeps growing, so each row waits for
        // one more than before: with 3 answers recorded, it waits for the 4th.
        const std::size_t answers = w.CountOf(UM_LOGIN_DONE);

        ClickLogin("demo", "demo123");
        ASSERT_TRUE(WaitFor([&] { return w.CountOf(UM_LOGIN_DONE) == answers + 1; }));

        EXPECT_EQ(w.Last(UM_LOGIN_DONE)->wParam, c.code);
        EXPECT_EQ(w.Last(UM_LOGIN_DONE)->loginNotify, QString::fromUtf8(c.text));
        EXPECT_EQ(dialogs.Count(), c.code == 8 ? 1u : 0u);
        EXPECT_FALSE(w.IsSignedIn());
        EXPECT_EQ(toolkit::SelectedTab(w.C("TabOfMainWnd")), 0);
    }
    // None of them signed in, and code 8 answered with Cancel did not try again.
    EXPECT_EQ(w.CountOf(UM_LOGIN_DONE), std::size(cases));
    EXPECT_EQ(server->State().Sessions().LiveCount(), 0u);
}

// A server that drops the sign-in is the server's (or the network's) side: the user is not told to
// check the computer.
TEST_F(SessionTest, ADroppedSignInBlamesTheServerNotTheComputer) {
    StartServer();
    TestMainWnd& w = Open();
    devserver::Fault dropped;
    // The connection closes in place of an answer, so the code checked below is chosen by the
    // client and not sent by the server.
    dropped.close = true;
    dropped.count = 1;
    server->SetFault("UserLoginWithLinkInfo", dropped);

    ClickLogin("demo", "demo123");
    ASSERT_TRUE(WaitFor([&] { return w.CountOf(UM_LOGIN_DONE) == 1; }));

    EXPECT_EQ(w.Last(UM_LOGIN_DONE)->wParam, kCodeServerNoAnswer);
    EXPECT_EQ(w.Last(UM_LOGIN_DONE)->loginNotify, QStringLiteral("服务器没有及时响应，请稍后重试"));
    EXPECT_FALSE(w.IsSignedIn());
    // The next sign-in, the server serving again, goes through.
    SignIn();
    EXPECT_TRUE(w.IsSignedIn());
}

// Signed in from the keyboard, the focus is where the next action is; a Space then picks a line and
// never presses "注销".
TEST_F(SessionTest, AfterSignInTheFocusIsOnTheLinesAndASpaceDoesNotSignOut) {
    StartServer();
    TestMainWnd& w = OpenShown();
    toolkit::SetText(w.C("EditOfLoginName"), QStringLiteral("demo"));
    toolkit::SetText(w.C("EditOfLoginPwd"), QStringLiteral("demo123"));
    auto* login = qobject_cast<QWidget*>(w.C("BtnOfLogin"));
    // A Space goes to the widget with the focus, so the button must have it before the key is
    // sent.
    login->setFocus(Qt::TabFocusReason);
    Pump();
    QTest::keyClick(login, Qt::Key_Space);
    ASSERT_TRUE(WaitFor([this] { return LinesShown(); }));

    QWidget* focused = w.focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused, w.C("ListOfServers")) << focused->objectName().toStdString();
    // Sent to whatever widget really has the focus, so a focus left on the logout button would
    // show up as a click on it.
    QTest::keyClick(focused, Qt::Key_Space);
    Pump();
    // The click record is checked as well as the session, because a logout finishes later and the
    // window could still count as signed in at this point.
    const std::vector<std::string> clicked = w.Of("click");
    EXPECT_EQ(std::count(clicked.begin(), clicked.end(), "BtnOfLogOut"), 0);
    EXPECT_TRUE(w.IsSignedIn());
    EXPECT_EQ(toolkit::SelectedTab(w.C("TabOfMainWnd")), 2);
}

TEST_F(SessionTest, AnotherSessionOpenAndOkSignsInAgainEndingTheOther) {
    StartServer();
    // A second client signs in directly, without a window, to hold the session that the window's
    // login then collides with.
    ManagerClient other("127.0.0.1", server->Port(), 3000, 3000);
    ASSERT_EQ(other.userLogin("demo", "demo123", -1, 0, "1.1.0.1"), 0);
    TestMainWnd& w = Open();

    SignIn();

    ASSERT_EQ(dialogs.Count(), 1u);
    const platform::MessageBoxRequest box = dialogs.Requests()[0];
    EXPECT_EQ(box.text, L"继续登录将导致已登录的用户下线！");
    EXPECT_EQ(box.caption, L"登录提示");
    EXPECT_EQ(box.buttons, platform::DialogButtons::OkCancel);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_TRUE(w.ForcesLogin());
    // Two answers from one click: the first is 8, which opens the box, and after OK the repeated
    // login gets 0.
    EXPECT_EQ(w.CountOf(UM_LOGIN_DONE, 8), 1u);
    EXPECT_EQ(w.CountOf(UM_LOGIN_DONE, 0), 1u);
    // The other session was ended as signed in elsewhere.
    EXPECT_EQ(other.activateHeartbeat(), 111);
    EXPECT_EQ(server->State().Sessions().LiveCount(), 1u);
}

TEST_F(SessionTest, TheAccountRecordChoosesThePageOrEndsTheProgram) {
    struct Case {
        const char* name;
        int page;                  // -1: the program ends
        const wchar_t* closeText;  // the message before it ends
    };
    const Case cases[] = {
        {"demo", 2, nullptr},   // time left
        {"flow", 2, nullptr},   // traffic left, signed in to use traffic
        {"empty", 1, nullptr},  // neither: the notice page
        {"hours", -1, L"流量已用完但还有可用时间，请重新登录！"},
        {"bytes", -1, L"可用时间为0但还有流量，请重新登录！"},
    };
    StartServer();
    // The passwords and the expected type, time and traffic come from the account data, so the
    // checks follow it when it changes.
    const devserver::ServiceData data = DemoData();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.Clear();
        TestMainWnd& w = Open();
        const devserver::Account* account = data.FindAccount(c.name);
        ASSERT_NE(account, nullptr);
        // Taken before the login, so the closing rows compare with their own starting count and
        // sessions left by earlier rows do not matter.
        const std::size_t sessions = server->State().Sessions().LiveCount();

        ClickLogin(QString::fromUtf8(c.name), QString::fromStdString(account->password));

        if (c.page < 0) {
            ASSERT_TRUE(WaitFor([&] { return !w.IsWindow(); }));
            // One message, and no exit question before the window went.
            ASSERT_EQ(dialogs.Count(), 1u);
            const platform::MessageBoxRequest box = dialogs.Requests()[0];
            EXPECT_EQ(box.text, c.closeText);
            EXPECT_EQ(box.caption, L"提示");
            EXPECT_EQ(box.owner, static_cast<void*>(&w));
            EXPECT_EQ(box.icon, platform::DialogIcon::Information);
            // Closing signed out.
            EXPECT_TRUE(
                WaitFor([&] { return server->State().Sessions().LiveCount() == sessions; }));
        } else {
            // Each row has a new window whose record starts empty, so the count to wait for is 1
            // and not a running total.
            ASSERT_TRUE(WaitFor([&] { return w.CountOf(UM_USERINFO_DONE) == 1; }));
            Pump();
            EXPECT_EQ(toolkit::SelectedTab(w.C("TabOfMainWnd")), c.page);
            EXPECT_EQ(Text("LabOfUserName"), QString::fromUtf8(c.name));
            EXPECT_EQ(Text("LabOfUserType").toStdString(), account->userType);
            // An account with traffic but no time shows its traffic.
            const bool trafficOnly = account->leftTimeMs <= 0 && account->remainTraffic >= 0.001;
            EXPECT_EQ(
                Text("LabOfUserTime"),
                QString::fromStdWString(trafficOnly ? FormatRemainTraffic(account->remainTraffic)
                                                    : FormatRemainTime(account->leftTimeMs)));
            EXPECT_EQ(dialogs.Count(), 0u);
            EXPECT_TRUE(w.IsWindow());
        }
        // The window goes before the next row opens its own; w refers to it and must not be used
        // after this.
        wnd.reset();
        Pump();
    }
}

TEST_F(SessionTest, AFailedAccountQueryKeepsTheLoginPage) {
    StartServer();
    devserver::Fault fault;
    // No count is set, so the query keeps failing however often it is made, while the login call
    // itself still succeeds.
    fault.code = 5;
    server->SetFault("GetUserInfo", fault);
    TestMainWnd& w = Open();

    ClickLogin("demo", "demo123");

    ASSERT_TRUE(WaitFor([&] { return w.CountOf(UM_USERINFO_DONE, 5) == 1; }));
    EXPECT_EQ(w.Last(UM_USERINFO_DONE)->mainNotify, "服务端未知错误，是否为异常退出");
    // No page was chosen, and the signed-in session goes on.
    ASSERT_TRUE(WaitFor([this] { return wnd->IsIdle(); }));
    // Checked only once the window is idle, as a page change still on its way would otherwise be
    // missed.
    EXPECT_EQ(toolkit::SelectedTab(w.C("TabOfMainWnd")), 0);
    EXPECT_TRUE(w.IsWindow());
    EXPECT_TRUE(w.IsSignedIn());
}

}  // namespace
}  // namespace orvalen::ui::test
