// SetRunState: what RUNNING locks, what FINISHED unlocks, the texts, the loading animation.

#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>
#include <map>
#include <string>

#include "tests/support/window_fixture.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui::test {
namespace {

// The controls RUNNING disables.
const char* const kLocked[] = {"BtnOfChangeIP",    "BtnOfDisconnect", "CBoxOfAutoChange",
                               "EditOfAutoChange", "ComboOfHotKey",   "ComboOfLineType",
                               "BtnOfRefresh"};
// Controls the run state never touches.
const char* const kUntouched[] = {
    "ComboOfProvince", "ComboOfReconnectTimes", "EditOfSearch", "BtnOfSearch",
    "BtnOfLogOut",     "CBoxOfDefaultType",     "CBoxOfL2TP",   "CBoxOfPPTP",
    "BtnOfLogin",      "EditOfLoginName"};

std::map<std::string, bool> EnabledStates(const TestMainWnd& w) {
    std::map<std::string, bool> states;
    for (const char* name : kLocked) {
        states[name] = toolkit::IsEnabled(w.C(name));
    }
    for (const char* name : kUntouched) {
        states[name] = toolkit::IsEnabled(w.C(name));
    }
    return states;
}

QString NotifyText(const TestMainWnd& w) {
    return toolkit::Text(w.C("LabOfMainNotify"));
}

bool StopLoadingIsSet(TestMainWnd& w) {
    const auto stop = w.Event(WndEvent::StopLoading);
    if (stop == nullptr || !stop->TryWait()) {
        return false;
    }
    stop->Set();  // put back what was looked at
    return true;
}

TEST_F(MainWndTest, RunningLocksExactlyTheNamedControlsOnce) {
    TestMainWnd& w = Open();
    // Controls the run state must leave as they are, in both states.
    toolkit::SetEnabled(w.C("ComboOfProvince"), false);
    toolkit::SetEnabled(w.C("BtnOfLogOut"), false);
    std::map<std::string, bool> expected = EnabledStates(w);

    w.SetRunState(RUNNING, L"正在获取动态线路……");

    for (const char* name : kLocked) {
        expected[name] = false;
    }
    EXPECT_EQ(EnabledStates(w), expected);
    EXPECT_FALSE(toolkit::ListRowsMouseEnabled(w.C("ListOfServers")));
    EXPECT_FALSE(w.IsIdle());
    EXPECT_EQ(NotifyText(w), QStringLiteral("正在获取动态线路……"));
    EXPECT_EQ(w.TrayData().szTip, QStringLiteral("Orvalen\n未连接\n正在获取动态线路……"));
    // A step goes to the tip only: no notification.
    EXPECT_TRUE(w.TrayData().szInfo.isEmpty());

    // The animation runs on its task and its frames reach the loading layout.
    auto* loading = qobject_cast<QWidget*>(w.C("LayOutOfLoading"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.LoadingFrame() >= 3 && loading->styleSheet().contains("img/load"); }));
    EXPECT_EQ(w.RunningTasks(), 1u);

    // A second RUNNING changes the texts only: a control unlocked meanwhile stays so, and no
    // second animation starts.
    toolkit::SetEnabled(w.C("BtnOfRefresh"), true);
    expected["BtnOfRefresh"] = true;
    w.SetRunState(RUNNING, L"正在获取静态线路……");
    EXPECT_EQ(EnabledStates(w), expected);
    EXPECT_EQ(NotifyText(w), QStringLiteral("正在获取静态线路……"));
    EXPECT_EQ(w.TrayData().szTip, QStringLiteral("Orvalen\n未连接\n正在获取静态线路……"));
    EXPECT_EQ(w.RunningTasks(), 1u);

    // FINISHED without a link unlocks the switch controls and stops the animation.
    toolkit::SetText(w.C("LabOfServerInfo"), QStringLiteral("您已使用过1次"));
    toolkit::SetText(w.C("LabOfConnectTime"), QStringLiteral("1分0秒"));
    w.SetRunState(FINISHED, L"获取动态线路完成！");
    for (const char* name : kLocked) {
        expected[name] = std::string(name) != "BtnOfDisconnect";
    }
    EXPECT_EQ(EnabledStates(w), expected);
    EXPECT_TRUE(toolkit::ListRowsMouseEnabled(w.C("ListOfServers")));
    EXPECT_TRUE(w.IsIdle());
    EXPECT_EQ(toolkit::Text(w.C("LabOfServerInfo")), QString());
    EXPECT_EQ(toolkit::Text(w.C("LabOfConnectTime")), QString());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.RunningTasks() == 0; }));

    // A second FINISHED changes the texts only: nothing is enabled, nothing cleared, and the
    // animation is not told to stop again.
    toolkit::SetEnabled(w.C("BtnOfChangeIP"), false);
    expected["BtnOfChangeIP"] = false;
    toolkit::SetText(w.C("LabOfServerInfo"), QStringLiteral("您已使用过2次"));
    w.SetRunState(FINISHED, L"连接已断开！");
    EXPECT_EQ(EnabledStates(w), expected);
    EXPECT_EQ(toolkit::Text(w.C("LabOfServerInfo")), QStringLiteral("您已使用过2次"));
    EXPECT_EQ(NotifyText(w), QStringLiteral("连接已断开！"));
    EXPECT_FALSE(StopLoadingIsSet(w));
}

struct FinishedCase {
    const char* what;
    bool connected;
    bool autoChange;  // CBoxOfAutoChange checked
    bool disconnectFinal;
    std::map<std::string, bool> enabled;  // of the locked controls afterwards
    bool finalAfter;
};

const FinishedCase kFinishedCases[] = {
    {"connected, manual switching",
     true,
     false,
     true,
     {{"BtnOfChangeIP", true},
      {"BtnOfDisconnect", true},
      {"CBoxOfAutoChange", false},
      {"EditOfAutoChange", false},
      {"ComboOfHotKey", false},
      {"ComboOfLineType", false},
      {"BtnOfRefresh", false}},
     true},
    {"connected, automatic switching",
     true,
     true,
     true,
     {{"BtnOfChangeIP", false},
      {"BtnOfDisconnect", true},
      {"CBoxOfAutoChange", false},
      {"EditOfAutoChange", false},
      {"ComboOfHotKey", false},
      {"ComboOfLineType", false},
      {"BtnOfRefresh", false}},
     true},
    {"disconnected for good",
     false,
     false,
     true,
     {{"BtnOfChangeIP", true},
      {"BtnOfDisconnect", false},
      {"CBoxOfAutoChange", true},
      {"EditOfAutoChange", true},
      {"ComboOfHotKey", true},
      {"ComboOfLineType", true},
      {"BtnOfRefresh", true}},
     true},
    {"first half of a switch",
     false,
     false,
     false,
     {{"BtnOfChangeIP", false},
      {"BtnOfDisconnect", false},
      {"CBoxOfAutoChange", false},
      {"EditOfAutoChange", false},
      {"ComboOfHotKey", false},
      {"ComboOfLineType", false},
      {"BtnOfRefresh", false}},
     true},
};

void PrintTo(const FinishedCase& c, std::ostream* os) {
    *os << c.what;
}

class FinishedTest : public MainWndTest, public ::testing::WithParamInterface<FinishedCase> {};

TEST_P(FinishedTest, UnlocksByTheConnectionState) {
    const FinishedCase& c = GetParam();
    TestMainWnd& w = Open();
    toolkit::SetChecked(w.C("CBoxOfAutoChange"), c.autoChange);
    w.SetRunState(RUNNING, L"开始切换IP……");
    w.SetLink({.connected = c.connected, .disconnectFinal = c.disconnectFinal});
    toolkit::SetText(w.C("LabOfConnectTime"), QStringLiteral("5秒"));

    w.SetRunState(FINISHED, L"连接已断开！");

    std::map<std::string, bool> enabled;
    for (const char* name : kLocked) {
        enabled[name] = toolkit::IsEnabled(w.C(name));
    }
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(w.Link().disconnectFinal, c.finalAfter);
    EXPECT_TRUE(toolkit::ListRowsMouseEnabled(w.C("ListOfServers")));
    EXPECT_EQ(toolkit::Text(w.C("LabOfConnectTime")).isEmpty(), !c.connected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.RunningTasks() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(States, FinishedTest, ::testing::ValuesIn(kFinishedCases));

TEST_F(MainWndTest, PendingReconnectKeepsTheSwitchLockedOnceThenUnlocks) {
    TestMainWnd& w = Open();
    w.SetRunState(RUNNING, L"断开连接……");
    w.SetLink({.disconnectFinal = false});
    w.SetRunState(FINISHED, L"连接已断开！");
    EXPECT_FALSE(toolkit::IsEnabled(w.C("BtnOfChangeIP")));

    w.SetRunState(RUNNING, L"正在重连……");
    w.SetRunState(FINISHED, L"连接已断开！");
    EXPECT_TRUE(toolkit::IsEnabled(w.C("BtnOfChangeIP")));
    EXPECT_TRUE(toolkit::IsEnabled(w.C("BtnOfRefresh")));
}

// A switch whose connect stops once its hang-up is done (nothing left, the user's end) ends in
// a second FINISHED without a RUNNING between: that end is the final one and unlocks.
TEST_F(MainWndTest, ASwitchThatStopsAfterItsHangUpUnlocksTheWindow) {
    TestMainWnd& w = Open();
    w.SetRunState(RUNNING, L"断开连接……");
    w.SetLink({.disconnectFinal = false});
    w.SetRunState(FINISHED, L"连接已断开！");
    EXPECT_FALSE(toolkit::IsEnabled(w.C("BtnOfChangeIP")));

    w.SetRunState(FINISHED, L"没有可用时间及流量！");
    for (const char* name : kLocked) {
        EXPECT_EQ(toolkit::IsEnabled(w.C(name)), std::string(name) != "BtnOfDisconnect") << name;
    }
    EXPECT_EQ(NotifyText(w), QStringLiteral("没有可用时间及流量！"));

    // Once unlocked, a further FINISHED is the texts only again.
    toolkit::SetEnabled(w.C("BtnOfChangeIP"), false);
    w.SetRunState(FINISHED, L"连接已断开！");
    EXPECT_FALSE(toolkit::IsEnabled(w.C("BtnOfChangeIP")));
}

// The status line keeps its height from one line to three: the controls under it stay put.
TEST_F(MainWndTest, AStatusOfThreeLinesMovesNothingBelowIt) {
    TestMainWnd& w = OpenShown();
    toolkit::SelectTab(w.C("TabOfMainWnd"), 2);
    auto* below = qobject_cast<QWidget*>(w.C("BtnOfChangeIP"));
    const auto place = [&](const QString& status) {
        toolkit::SetText(w.C("LabOfMainNotify"), status);
        Pump();
        return below->mapTo(&w, QPoint(0, 0));
    };
    const QPoint one = place(QStringLiteral("获取动态线路完成！"));
    EXPECT_EQ(place(QStringLiteral("北京东城\n10.11.1.21")), one);
    EXPECT_EQ(place(QStringLiteral(
                  "连接已断开！\n错误：657 设备类型不存在。\n请安装 network-manager-l2tp")),
              one);
    EXPECT_EQ(place(QString()), one);
}

TEST_F(MainWndTest, LongStatusIsWholeInTheStatusLineAndCutInTheTray) {
    struct Case {
        QString text;
        int tipLength;  // of the status, under the tip's first two lines
        int balloonLength;
    };
    // The tip's 127 units start with "Orvalen\n未连接\n", which leaves 115 for the status.
    const QString tipHead = QStringLiteral("Orvalen\n未连接\n");
    const QString han(300, QChar(u'线'));
    // An emoji (two UTF-16 units) across the 127th unit: the tip or the balloon drops it whole.
    const QString straddlingTip = QString(114, QChar(u'a')) + QString::fromUtf8("😀") + "b";
    const QString straddlingBalloon = QString(254, QChar(u'a')) + QString::fromUtf8("😀") + "b";
    const Case cases[] = {
        {han.left(115), 115, 115}, {han.left(128), 115, 128}, {han.left(200), 115, 200},
        {han, 115, 255},           {straddlingTip, 114, 117}, {straddlingBalloon, 115, 254},
    };
    TestMainWnd& w = Open();
    w.AddTrayIcon();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        w.SetRunState(FINISHED, c.text.toStdWString());
        w.SetTrayStatus(c.text.toStdWString(), c.text.toStdWString());
        EXPECT_EQ(NotifyText(w), c.text);
        EXPECT_EQ(w.TrayData().szTip, tipHead + c.text.left(c.tipLength));
        EXPECT_EQ(w.TrayData().szInfo, c.text.left(c.balloonLength));
        EXPECT_EQ(w.Tray()->toolTip(), tipHead + c.text.left(c.tipLength));
    }
}

}  // namespace
}  // namespace orvalen::ui::test
