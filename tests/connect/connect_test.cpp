// Switching the IP in the window: against the development server in process and the simulated
// remote-access service, with the program clock a thousand times faster.

#include <QAbstractItemView>
#include <QComboBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/text_convert.h"
#include "dialer/ras_states.h"
#include "dialer/vpn_link_dialer.h"
#include "platform/clock.h"
#include "rpc/manager_client.h"
#include "tests/support/window_fixture.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui::test {
namespace {

using namespace std::chrono_literals;
using platform::ras::SimulatedRas;

// The demo data with every server dialed directly, so that the address shown is the one dialed.
devserver::ServiceData WithoutProxies(devserver::ServiceData data) {
    for (devserver::Province& p : data.provinces) {
        for (devserver::City& c : p.cities) {
            for (devserver::DynamicServer& s : c.servers) {
                s.proxy.reset();
            }
        }
    }
    return data;
}

class ConnectTest : public SessionTest {
  protected:
    // Signed in, with the lines shown.
    TestMainWnd& SignedIn(const char* name = "demo", const char* password = "demo123",
                          devserver::ServiceData data = WithoutProxies(DemoData())) {
        StartServer(std::move(data));
        TestMainWnd& w = shown ? OpenShown() : Open();
        SignIn(QString::fromUtf8(name), QString::fromUtf8(password));
        return w;
    }

    bool ConnectOrDisconnectRuns() {
        const std::vector<std::string> labels = wnd->RunningLabels();
        return std::any_of(labels.begin(), labels.end(), [](const std::string& label) {
            return label.find(":ConnectVPN") != std::string::npos ||
                   label.find(":DisconnectVPNLink") != std::string::npos;
        });
    }
    bool Idle() { return wnd->IsIdle() && !ConnectOrDisconnectRuns(); }
    bool Connected() {
        // The link-up handler runs whole between two looks: its status is shown by then.
        return wnd->Link().connected && Idle();
    }
    std::size_t Dials() const { return ras->Dials().size(); }

    // Clicks the switch button and waits for the new link.
    void SwitchAndWait() {
        const std::size_t before = Dials();
        Click("BtnOfChangeIP");
        ASSERT_TRUE(WaitFor([&] { return Dials() > before && Connected(); }))
            << Text("LabOfMainNotify").toStdString();
    }

    // How often a status text was shown.
    std::size_t Shown(const QString& text) const {
        return static_cast<std::size_t>(
            std::count(wnd->statusTexts.begin(), wnd->statusTexts.end(), text));
    }
    std::size_t ShownStartingWith(const QString& text) const {
        return static_cast<std::size_t>(
            std::count_if(wnd->statusTexts.begin(), wnd->statusTexts.end(),
                          [&](const QString& t) { return t.startsWith(text); }));
    }

    // Whether the status texts showed these, in this order (others may come between).
    bool ShownInOrder(const std::vector<QString>& texts) const {
        auto at = wnd->statusTexts.begin();
        for (const QString& text : texts) {
            at = std::find(at, wnd->statusTexts.end(), text);
            if (at == wnd->statusTexts.end()) {
                return false;
            }
            ++at;
        }
        return true;
    }

    // Lets the program run a while (program time; a thousand times faster in real time).
    static void RunFor(std::chrono::milliseconds programTime) {
        QTest::qWait(static_cast<int>(platform::ScaledDuration(programTime).count()) + 20);
    }

    QString ErrorText(std::uint32_t code) const {
        std::wstring text;
        ras->GetErrorString(code, text);
        return QString::fromStdWString(text);
    }

    // The row of ListOfServers that holds the dynamic line of this province and city (UTF-8).
    int RowOf(const char* province, const char* city) {
        const std::string p = WStringToString(Utf8ToWString(province));
        const std::string c = WStringToString(Utf8ToWString(city));
        QObject* list = wnd->C("ListOfServers");
        for (int row = 0; row < toolkit::ListRowCount(list); ++row) {
            const std::optional<DynamicLine> line =
                wnd->DynamicLineAt(toolkit::ListRowTag(list, row));
            if (line && line->province == p && line->city == c) {
                return row;
            }
        }
        return -1;
    }

    bool shown = false;
};

TEST_F(ConnectTest, ASwitchWhileConnectedHangsUpThenDialsTheNewLineStepByStep) {
    SignedIn();
    SwitchAndWait();
    wnd->received.clear();

    SwitchAndWait();

    struct Step {
        unsigned msg;
        std::intptr_t wParam;
        const char* status;
        const char* tip;  // nullptr: not checked
    };
    const Step expected[] = {
        {UM_CONNECT_PROGRESS, 1, "", "开始切换IP……"},
        {UM_CONNECT_PROGRESS, 5, "", "断开连接……"},
        {UM_RAS_STATE, dialer::LinkClosedState, "连接已断开！", "连接已断开！"},
        {UM_CONNECT_PROGRESS, 6, "", "正在重连……"},
        {UM_CONNECT_PROGRESS, 2, "验证用户……", "正在重连……"},
        {UM_CONNECT_PROGRESS, 7, "获取线路……", "正在重连……"},
        {UM_CONNECT_PROGRESS, 9, "获取线路成功！", "正在重连……"},
        {UM_CONNECT_PROGRESS, 12, "开始连接……", "正在重连……"},
        {UM_CONNECT_PROGRESS, 10, "创建通行证……", "正在重连……"},
        {UM_RAS_STATE, 0, "打开端口…", "正在重连……"},
        {UM_RAS_STATE, 1, "端口已打开", nullptr},
        {UM_RAS_STATE, 2, "连接设备…", nullptr},
        {UM_RAS_STATE, 3, "已连上服务器", nullptr},
        {UM_RAS_STATE, 4, "设备已连接", nullptr},
        {UM_RAS_STATE, 5, "开始认证…", nullptr},
        {UM_RAS_STATE, 14, "认证通过", "正在重连……"},
    };
    std::vector<Received> steps;
    for (const Received& r : wnd->received) {
        if (r.msg == UM_CONNECT_PROGRESS || r.msg == UM_RAS_STATE) {
            steps.push_back(r);
        }
    }
    ASSERT_EQ(steps.size(), std::size(expected) + 1);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].msg, expected[i].msg);
        EXPECT_EQ(steps[i].wParam, expected[i].wParam);
        EXPECT_EQ(steps[i].mainNotify, QString::fromUtf8(expected[i].status));
        if (expected[i].tip != nullptr) {
            EXPECT_EQ(steps[i].trayStatus, QString::fromUtf8(expected[i].tip));
        }
    }
    // Between the two links the switch button stays locked.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        EXPECT_FALSE(steps[i].changeIpEnabled) << steps[i].msg << " " << steps[i].wParam;
    }
    // Finally the new line: its region (cut before "-") and address, on two lines.
    const Received& up = steps.back();
    EXPECT_EQ(up.wParam, platform::ras::RASCS_Connected);
    const QRegularExpression named(QStringLiteral("^([^-\\n]+)\\n(10\\.\\d+\\.\\d+\\.\\d+)$"));
    const QRegularExpressionMatch match = named.match(up.mainNotify);
    ASSERT_TRUE(match.hasMatch()) << up.mainNotify.toStdString();
    EXPECT_EQ(up.trayStatus, up.mainNotify);
    EXPECT_EQ(QString::fromStdWString(ras->Dials().back().phoneNumber), match.captured(2));
    EXPECT_TRUE(toolkit::IsEnabled(wnd->C("BtnOfChangeIP")));
    EXPECT_TRUE(toolkit::IsEnabled(wnd->C("BtnOfDisconnect")));
    // The old link was hung up, once.
    EXPECT_EQ(ras->HangUps(), 1);
}

TEST_F(ConnectTest, ThreeAttemptsAgainstDialsThatAlwaysFailThenStop) {
    SignedIn();
    ras->FailNextDials(platform::ras::ERROR_AUTHENTICATION_FAILURE, -1);
    toolkit::ComboSelect(wnd->C("ComboOfReconnectTimes"), 3);

    Click("BtnOfChangeIP");
    // The dials never connected: the attempts failed, nothing was disconnected.
    const QString given_up = QStringLiteral("连接失败！\n错误：691 ") + ErrorText(691);
    ASSERT_TRUE(WaitFor([&] {
        return Dials() == 4 && Idle() && Text("LabOfMainNotify") == given_up;
    })) << Text("LabOfMainNotify").toStdString();
    RunFor(120s);

    EXPECT_EQ(Dials(), 4u);
    for (const char* attempt :
         {"正在进行第1次重试……", "正在进行第2次重试……", "正在进行第3次重试……"}) {
        EXPECT_EQ(Shown(QString::fromUtf8(attempt)), 1u) << attempt;
    }
    EXPECT_EQ(ShownStartingWith(QStringLiteral("正在进行第4次")), 0u);
    // Each attempt after a failure waited, longer each time, and said why.
    const QString why = QStringLiteral("\n错误：691 ") + ErrorText(691);
    EXPECT_TRUE(ShownInOrder(
        {QStringLiteral("3秒后重试……") + why, QStringLiteral("正在进行第1次重试……"),
         QStringLiteral("6秒后重试……") + why, QStringLiteral("正在进行第2次重试……"),
         QStringLiteral("12秒后重试……") + why, QStringLiteral("正在进行第3次重试……"), given_up}));
    EXPECT_EQ(ShownStartingWith(QStringLiteral("24秒后")), 0u);
    EXPECT_EQ(Text("LabOfMainNotify"), given_up);
    EXPECT_TRUE(toolkit::IsEnabled(wnd->C("BtnOfChangeIP")));
    EXPECT_FALSE(toolkit::IsEnabled(wnd->C("BtnOfDisconnect")));
    EXPECT_TRUE(toolkit::IsEnabled(wnd->C("ComboOfHotKey")));
    EXPECT_FALSE(ras->Entry(wnd->Dialer()->phoneBook(), L"cdvpn").has_value());
}

TEST_F(ConnectTest, WithNeverALostLinkEndsDisconnected) {
    SignedIn();
    toolkit::ComboSelect(wnd->C("ComboOfReconnectTimes"), 0);
    SwitchAndWait();

    ASSERT_TRUE(ras->DropLink());
    ASSERT_TRUE(WaitFor([&] {
        return Idle() &&
               Text("LabOfMainNotify") == QStringLiteral("连接已断开！\n连接中异常断开！");
    })) << Text("LabOfMainNotify").toStdString();
    RunFor(10s);
    EXPECT_EQ(Dials(), 1u);
    EXPECT_FALSE(wnd->Link().connected);
    EXPECT_TRUE(toolkit::IsEnabled(wnd->C("BtnOfChangeIP")));
    EXPECT_FALSE(toolkit::IsEnabled(wnd->C("BtnOfDisconnect")));
}

TEST_F(ConnectTest, AlwaysRetriesWithoutEndAndDisconnectStopsTheRetrying) {
    SignedIn();
    ras->FailNextDials(platform::ras::ERROR_NO_ANSWER, -1);
    toolkit::ComboSelect(wnd->C("ComboOfReconnectTimes"), 6);
    Click("BtnOfChangeIP");

    ASSERT_TRUE(WaitFor([&] { return Dials() >= 4; }));
    // Waiting for the next attempt: "断开连接" ends the retrying.
    ASSERT_TRUE(WaitFor([&] {
        return Text("LabOfMainNotify").contains(QStringLiteral("秒后重试")) &&
               toolkit::IsEnabled(wnd->C("BtnOfDisconnect"));
    }));
    EXPECT_GE(Shown(QStringLiteral("不限次重试……")), 3u);
    Click("BtnOfDisconnect");
    // A reconnect whose wait ran out just before the click may have started its dial: that
    // connect stops, and nothing dials after it.
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    const std::size_t dials = Dials();
    RunFor(200s);

    EXPECT_EQ(Dials(), dials);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Text("LabOfMainNotify"), QStringLiteral("连接已断开！"));
    EXPECT_TRUE(toolkit::IsEnabled(wnd->C("BtnOfChangeIP")));
    EXPECT_FALSE(toolkit::IsEnabled(wnd->C("BtnOfDisconnect")));
}

// With "无缝切换" checked the window's switch keeps the old link until the new one is up, and a new
// line that fails leaves the window connected on the old one, unlocked, saying so.
TEST_F(ConnectTest, ASeamlessSwitchKeepsTheLinkUntilTheNewOneIsUpOrFails) {
    SignedIn();
    toolkit::SetChecked(wnd->C("CBoxOfPPTP"), true);
    toolkit::SetChecked(wnd->C("CBoxOfSeamless"), true);
    SwitchAndWait();
    SwitchAndWait();
    const auto beside = ras->Dials().back();
    EXPECT_FALSE(beside.upBeside.empty());
    ASSERT_TRUE(WaitFor([&] { return ras->LinksUp() == 1; }));
    // Only the first half of an ordered switch says it disconnects.
    EXPECT_EQ(ShownStartingWith(QStringLiteral("断开连接")), 0u);

    const std::size_t dials = Dials();
    ras->FailNextDials(platform::ras::ERROR_NO_ANSWER, 1);
    Click("BtnOfChangeIP");
    ASSERT_TRUE(WaitFor([&] { return Dials() > dials && Connected(); }))
        << Text("LabOfMainNotify").toStdString();
    const QString notice = Text("LabOfMainNotify");
    EXPECT_TRUE(notice.startsWith(QStringLiteral("切换失败，已保持原连接！")))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains(ErrorText(platform::ras::ERROR_NO_ANSWER))) << notice.toStdString();
    EXPECT_TRUE(toolkit::IsEnabled(wnd->C("BtnOfChangeIP")));
    RunFor(5s);
    EXPECT_EQ(Dials(), dials + 1);
    EXPECT_TRUE(ras->LinkUp());
}

TEST_F(ConnectTest, WithAutomaticSwitchingALostLinkConnectsTheNextLineUncounted) {
    settings::WriteText(settings::kUser, settings::kAutoChangeIp, "1");
    settings::WriteText(settings::kUser, settings::kAutoChangeIpTime, "600");
    SignedIn();
    toolkit::ComboSelect(wnd->C("ComboOfReconnectTimes"), 0);
    ASSERT_EQ(Text("BtnOfChangeIP"), QStringLiteral("自动换IP"));
    SwitchAndWait();

    ASSERT_TRUE(ras->DropLink());
    ASSERT_TRUE(WaitFor([&] { return Dials() == 2 && Connected(); }));
    EXPECT_EQ(Shown(QStringLiteral("连接下一条线路……")), 1u);
    EXPECT_EQ(ShownStartingWith(QStringLiteral("正在进行第")), 0u);
    // A link that was up is replaced at once.
    EXPECT_EQ(ShownStartingWith(QStringLiteral("3秒后重试")), 0u);
    // Connected with automatic switching: the switch button stays off.
    EXPECT_FALSE(toolkit::IsEnabled(wnd->C("BtnOfChangeIP")));
}

TEST_F(ConnectTest, TheAutomaticSwitchComesOnceTheLinkIsUpLongerThanTheInterval) {
    UseManualClock();
    settings::WriteText(settings::kUser, settings::kAutoChangeIp, "1");
    settings::WriteText(settings::kUser, settings::kAutoChangeIpTime, "15");
    SignedIn();
    SwitchAndWait();

    manualNow += 14000;
    ASSERT_TRUE(WaitFor([&] { return Text("LabOfConnectTime") == QStringLiteral("14秒"); }));
    RunFor(5s);
    EXPECT_EQ(Dials(), 1u);

    manualNow += 1000;
    ASSERT_TRUE(WaitFor([&] { return Dials() == 2 && Connected(); }));
    // Switched by the tick: hung up once, no link lost on the way.
    EXPECT_EQ(ras->HangUps(), 1);
    EXPECT_EQ(ShownStartingWith(QStringLiteral("连接下一条线路")), 0u);
}

TEST_F(ConnectTest, ASuccessfulReconnectRestoresTheAttempts) {
    SignedIn();
    toolkit::ComboSelect(wnd->C("ComboOfReconnectTimes"), 3);
    ras->FailNextDials(platform::ras::ERROR_AUTHENTICATION_FAILURE, 1);

    Click("BtnOfChangeIP");
    ASSERT_TRUE(WaitFor([&] { return Dials() == 2 && Connected(); }));
    EXPECT_EQ(Shown(QStringLiteral("正在进行第1次重试……")), 1u);
    EXPECT_EQ(wnd->Link().reconnectLeft, 3);
}

TEST_F(ConnectTest, DisconnectDuringALinkEndsItForGood) {
    settings::WriteText(settings::kUser, settings::kAutoChangeIp, "1");
    settings::WriteText(settings::kUser, settings::kAutoChangeIpTime, "600");
    SignedIn();
    toolkit::ComboSelect(wnd->C("ComboOfReconnectTimes"), 6);
    SwitchAndWait();

    Click("BtnOfDisconnect");
    ASSERT_TRUE(WaitFor([&] {
        return Idle() && !wnd->Link().connected &&
               Text("LabOfMainNotify") == QStringLiteral("连接已断开！");
    }));
    RunFor(10s);

    EXPECT_EQ(Dials(), 1u);
    EXPECT_FALSE(ras->LinkUp());
    EXPECT_FALSE(toolkit::IsChecked(wnd->C("CBoxOfAutoChange")));
    EXPECT_EQ(settings::ReadText(settings::kUser, settings::kAutoChangeIp), "0");
    EXPECT_EQ(Text("BtnOfChangeIP"), QStringLiteral("切换IP"));
    EXPECT_TRUE(toolkit::IsEnabled(wnd->C("BtnOfChangeIP")));
    EXPECT_FALSE(ras->Entry(wnd->Dialer()->phoneBook(), L"cdvpn").has_value());
}

TEST_F(ConnectTest, L2tpToAProxyLineDialsTheProxyWithItsKeyAsRealm) {
    devserver::ServiceData data = DemoData();
    // 天津河西 keeps only its proxied server.
    devserver::City& city = data.provinces[1].cities[1];
    ASSERT_EQ(city.name, "河西");
    std::erase_if(city.servers, [](const devserver::DynamicServer& s) { return !s.proxy; });
    ASSERT_EQ(city.servers.size(), 1u);
    SignedIn("demo", "demo123", data);

    const int row = RowOf("天津", "河西");
    ASSERT_GE(row, 0);
    toolkit::ListSelectRow(wnd->C("ListOfServers"), row);
    SwitchAndWait();

    const SimulatedRas::DialRecord dial = ras->Dials().back();
    EXPECT_EQ(WStringToUtf8(dial.phoneNumber), city.servers[0].proxy->ip);
    // The realm is the proxy's key, with the dynamic line's link-mode suffix (demo signs in
    // with link mode 1).
    EXPECT_EQ(WStringToUtf8(dial.userName), "demo@" + city.servers[0].proxy->key + "_1");
    EXPECT_EQ(dial.vpnStrategy, platform::ras::VS_L2tpOnly);
    // The line is still named by the server's own address.
    EXPECT_EQ(Text("LabOfMainNotify"),
              QStringLiteral("天津河西\n") + QString::fromStdString(city.servers[0].ip));
}

TEST_F(ConnectTest, PptpOnADynamicLineDialsTheLinesPptpAddressAndShowsItsName) {
    SignedIn();
    toolkit::SetChecked(wnd->C("CBoxOfPPTP"), true);
    const int row = RowOf("北京", "东城");
    ASSERT_GE(row, 0);
    toolkit::ListSelectRow(wnd->C("ListOfServers"), row);
    SwitchAndWait();

    const SimulatedRas::DialRecord dial = ras->Dials().back();
    EXPECT_EQ(dial.phoneNumber, L"172.20.11.1");
    EXPECT_EQ(dial.userName, L"demo");
    EXPECT_EQ(dial.vpnStrategy, platform::ras::VS_PptpOnly);
    EXPECT_EQ(Text("LabOfMainNotify"), QStringLiteral("北京东城"));
}

// A gold account may use the static lines only: it lands on them, with the line type shown, and
// connects at the first click. The dynamic lines, chosen by hand, say why they cannot be used.
TEST_F(ConnectTest, AGoldAccountLandsOnTheStaticLinesAndConnects) {
    TestMainWnd& w = SignedIn("gold", "gold123");
    QObject* lineType = w.C("ComboOfLineType");
    ASSERT_TRUE(
        WaitFor([&] { return LinesShown() && toolkit::ComboSelectedIndex(lineType) == 1; }));
    EXPECT_TRUE(qobject_cast<QWidget*>(lineType)->isVisibleTo(&w));
    EXPECT_EQ(Text("ListHeadOfName"), QStringLiteral("名称"));
    EXPECT_EQ(Text("LabOfMainNotify"), QStringLiteral("获取静态线路完成！"));
    SwitchAndWait();
    EXPECT_TRUE(Text("LabOfMainNotify").contains(QLatin1String("\n10.")));
    Click("BtnOfDisconnect");
    ASSERT_TRUE(WaitFor([&] { return Idle() && !wnd->Link().connected; }));

    toolkit::ComboSelect(lineType, 0);
    ASSERT_TRUE(WaitFor([&] { return LinesShown(); }));
    const std::size_t dials = Dials();
    Click("BtnOfChangeIP");
    ASSERT_TRUE(WaitFor([&] { return Idle() && wnd->CountOf(UM_CONNECT_PROGRESS, 4) == 1; }));
    EXPECT_EQ(Text("LabOfMainNotify"),
              QStringLiteral("黄金用户不能使用动态线路！\n请升级白金或钻石用户！"));
    EXPECT_EQ(wnd->TrayData().szTip, QStringLiteral("Orvalen\n未连接\n黄金用户不能使用动态线路！"));
    EXPECT_EQ(Dials(), dials);
}

// An account that counts traffic only shows the traffic it has left, not "0时".
TEST_F(ConnectTest, ATrafficOnlyAccountShowsItsTraffic) {
    SignedIn("flow", "flow123");
    ASSERT_TRUE(WaitFor([&] { return !Text("LabOfUserTime").isEmpty(); }));
    EXPECT_EQ(Text("LabOfUserTimeCaption"), QStringLiteral("剩余流量"));
    EXPECT_EQ(Text("LabOfUserTime"), QStringLiteral("2.00GB"));
}

// The province list opens under its box at twelve rows, scrolling through the rest.
TEST_F(ConnectTest, TheProvinceListOpensAtASensibleHeight) {
    TestMainWnd& w = SignedIn();
    auto* combo = qobject_cast<QComboBox*>(w.C("ComboOfProvince"));
    ASSERT_GT(combo->count(), 20);
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
    const int row = view->sizeHintForRow(0);
    EXPECT_LE(view->window()->height(), 13 * row + 16) << row;
    EXPECT_TRUE(view->verticalScrollBar()->isVisible());
    combo->hidePopup();
}

TEST_F(ConnectTest, OtherAccountsKeepTheLineTypeHidden) {
    TestMainWnd& w = SignedIn();
    // The account's record is in.
    ASSERT_TRUE(WaitFor([&] { return !Text("LabOfUserType").isEmpty(); }));
    EXPECT_FALSE(qobject_cast<QWidget*>(w.C("ComboOfLineType"))->isVisibleTo(&w));
    EXPECT_EQ(toolkit::ComboSelectedIndex(w.C("ComboOfLineType")), 0);
    EXPECT_EQ(Text("ListHeadOfName"), QStringLiteral("地区"));
}

TEST_F(ConnectTest, TheHotKeyWhileAListLoadsOrAConnectRunsOnlySaysToWait) {
    settings::WriteText(settings::kUser, settings::kHotKey, "3");  // F8
    UseFakeDesktop();
    SignedIn();
    const QString busy = QStringLiteral("程序正在运行请稍候……");
    struct Case {
        const char* what;
        const char* button;
        const char* slowMethod;
    };
    const Case cases[] = {
        {"a list loads", "BtnOfRefresh", "GetRegionsInCountry"},
        {"a connect runs", "BtnOfChangeIP", "GetUserInfo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        server->SetFault(c.slowMethod, *devserver::ParseFault("delay=300,count=1", error));
        const std::size_t starts = wnd->CountOf(UM_CONNECT_PROGRESS, 1);
        Click(c.button);
        ASSERT_TRUE(WaitFor([&] { return !wnd->IsIdle(); }));
        ASSERT_TRUE(desktop.Press(8));
        ASSERT_TRUE(WaitFor([&] { return Text("LabOfMainNotify") == busy; }));
        ASSERT_TRUE(WaitFor([&] { return Idle() && LinesShown(); }));
        // Only the button's own connect, if any, ran.
        EXPECT_EQ(wnd->CountOf(UM_CONNECT_PROGRESS, 1),
                  starts + (std::string(c.button) == "BtnOfChangeIP" ? 1 : 0));
    }
    EXPECT_EQ(Dials(), 1u);

    // Idle, the hot key switches as the button does.
    ASSERT_TRUE(desktop.Press(8));
    ASSERT_TRUE(WaitFor([&] { return Dials() == 2 && Connected(); }));
}

TEST_F(ConnectTest, ASelectedRowWinsOverTheProvinceAndAWholeProvinceRowPicksInIt) {
    SignedIn();
    const int row = RowOf("北京", "西城");
    ASSERT_GE(row, 0);
    toolkit::ListSelectRow(wnd->C("ListOfServers"), row);
    {
        // The combo box shows the province 天津 while the row of another one stays selected.
        QSignalBlocker quiet(wnd->C("ComboOfProvince"));
        toolkit::ComboSelect(wnd->C("ComboOfProvince"), 2);
    }
    SwitchAndWait();
    EXPECT_TRUE(Text("LabOfMainNotify").startsWith(QStringLiteral("北京西城\n")))
        << Text("LabOfMainNotify").toStdString();

    const int whole = RowOf("天津", "");
    ASSERT_GE(whole, 0);
    toolkit::ListSelectRow(wnd->C("ListOfServers"), whole);
    SwitchAndWait();
    EXPECT_TRUE(Text("LabOfMainNotify").startsWith(QStringLiteral("天津")))
        << Text("LabOfMainNotify").toStdString();
}

TEST_F(ConnectTest, AnAccountWithoutTimeOrTrafficHangsUpAndStaysDown) {
    SignedIn();
    SwitchAndWait();
    ASSERT_TRUE(server->State().SetBalance("demo", devserver::Balance{0, 0.0}));

    Click("BtnOfChangeIP");
    ASSERT_TRUE(WaitFor([&] {
        return Idle() && Text("LabOfMainNotify") == QStringLiteral("没有可用时间及流量！");
    })) << Text("LabOfMainNotify").toStdString();
    RunFor(10s);
    EXPECT_EQ(Dials(), 1u);
    EXPECT_FALSE(ras->LinkUp());
    EXPECT_FALSE(wnd->Link().connected);
    // The notice page.
    EXPECT_EQ(toolkit::SelectedTab(wnd->C("TabOfMainWnd")), kPageNotice);
}

TEST_F(ConnectTest, RetriesWaitLongerAfterEachFailureAndAnewOnceALinkCameUp) {
    SignedIn();
    toolkit::ComboSelect(wnd->C("ComboOfReconnectTimes"), 6);
    ras->FailNextDials(platform::ras::ERROR_AUTHENTICATION_FAILURE, 2);
    Click("BtnOfChangeIP");
    ASSERT_TRUE(WaitFor([&] { return Dials() == 3 && Connected(); }));
    EXPECT_TRUE(ShownInOrder({QStringLiteral("3秒后重试……\n错误：691 ") + ErrorText(691),
                              QStringLiteral("不限次重试……"),
                              QStringLiteral("6秒后重试……\n错误：691 ") + ErrorText(691),
                              QStringLiteral("不限次重试……")}));
    EXPECT_EQ(ShownStartingWith(QStringLiteral("12秒后重试")), 0u);

    // A link that was up is replaced at once; the failure after it waits the shortest time
    // again.
    wnd->statusTexts.clear();
    ras->FailNextDials(platform::ras::ERROR_AUTHENTICATION_FAILURE, 1);
    ASSERT_TRUE(ras->DropLink());
    ASSERT_TRUE(WaitFor([&] { return Dials() == 5 && Connected(); }));
    EXPECT_EQ(ShownStartingWith(QStringLiteral("3秒后重试")), 1u);
    EXPECT_EQ(ShownStartingWith(QStringLiteral("6秒后重试")), 0u);
    EXPECT_EQ(Shown(QStringLiteral("不限次重试……")), 2u);
}

TEST_F(ConnectTest, ClosingTheWindowWhileConnectedHangsUpAndSignsOut) {
    SignedIn();
    SwitchAndWait();
    ASSERT_EQ(server->State().Sessions().LiveCount(), 1u);
    const std::string book = wnd->Dialer()->phoneBook();

    wnd->PostMessage(toolkit::WM_CLOSE, CLOSE_NO_PROMPT, 0);
    ASSERT_TRUE(WaitFor([&] { return !wnd->IsWindow(); }));
    wnd.reset();

    EXPECT_FALSE(ras->LinkUp());
    EXPECT_GE(ras->HangUps(), 1);
    EXPECT_FALSE(ras->Entry(book, L"cdvpn").has_value());
    EXPECT_EQ(server->State().Sessions().LiveCount(), 0u);
}

TEST_F(ConnectTest, ADisabledFocusedButtonKeepsTheSearchTextAndEnterSwitchesAgain) {
    shown = true;
    SignedIn();
    QObject* search = wnd->C("EditOfSearch");
    toolkit::SetText(search, QStringLiteral("北京"));
    auto* button = qobject_cast<QWidget*>(wnd->C("BtnOfChangeIP"));
    button->setFocus(Qt::TabFocusReason);
    Pump();
    ASSERT_EQ(wnd->focusWidget(), button);

    QTest::keyClick(button, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return Dials() == 1 && Connected(); }));
    EXPECT_EQ(toolkit::Text(search), QStringLiteral("北京"));
    EXPECT_NE(wnd->focusWidget(), qobject_cast<QWidget*>(search));

    // Enter, wherever the focus went, switches once more.
    QWidget* focused = wnd->focusWidget() != nullptr ? wnd->focusWidget() : wnd.get();
    QTest::keyClick(focused, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return Dials() == 2 && Connected(); }));
    EXPECT_EQ(toolkit::Text(search), QStringLiteral("北京"));
}

TEST_F(ConnectTest, WithoutABestServerAnL2tpSwitchHasNoLine) {
    SignedIn();
    toolkit::ComboSelect(wnd->C("ComboOfReconnectTimes"), 0);
    std::string error;
    server->SetFault("GetMixedDialBestConnectServerInfoInRegion",
                     *devserver::ParseFault("code=17", error));
    Click("BtnOfChangeIP");
    ASSERT_TRUE(WaitFor([&] {
        return Idle() && Text("LabOfMainNotify").startsWith(QStringLiteral("连接失败！"));
    }));
    // L2TP without a best server: no line, nothing dialed.
    EXPECT_EQ(Text("LabOfMainNotify"), QStringLiteral("连接失败！\n获取线路失败！"));
    EXPECT_EQ(Dials(), 0u);
}

// A service that is not there (no NetworkManager, say): no entry can be written.
class AbsentService : public SimulatedRas {
  public:
    std::uint32_t WriteEntry(const std::string&, const std::wstring&,
                             const platform::ras::RasEntry&,
                             const std::vector<platform::ras::RasCredentials>&) override {
        return platform::ras::ERROR_RASMAN_CANNOT_INITIALIZE;
    }
};

TEST_F(ConnectTest, WhenTheEntryCannotBeWrittenTheStatusSaysWhy) {
    ras = std::make_shared<AbsentService>();
    SignedIn();
    toolkit::ComboSelect(wnd->C("ComboOfReconnectTimes"), 0);
    Click("BtnOfChangeIP");
    ASSERT_TRUE(WaitFor([&] {
        return Idle() && Text("LabOfMainNotify").startsWith(QStringLiteral("连接失败！"));
    }));
    EXPECT_EQ(Text("LabOfMainNotify"),
              QStringLiteral("连接失败！\n创建通行证失败！") +
                  ErrorText(platform::ras::ERROR_RASMAN_CANNOT_INITIALIZE));
    EXPECT_EQ(Dials(), 0u);
    EXPECT_TRUE(toolkit::IsEnabled(wnd->C("BtnOfChangeIP")));
}

}  // namespace
}  // namespace orvalen::ui::test
