// The tray while the window switches against the development server: its icon and tip follow the
// link, and the desktop's notifications (a stand-in of the notification service on a private
// session bus) come one at a time, for outcomes only, each replacing the last.

#include <QIcon>
#include <QImage>
#include <QSystemTrayIcon>
#include <QTest>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/support/running_program.h"
#include "tests/support/test_env.h"
#include "tests/support/window_fixture.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui::test {
namespace {

using namespace std::chrono_literals;

// One Notify call as the stand-in logged it.
struct Notified {
    unsigned replacesId = 0;
    std::string summary;
    std::string body;
    int urgency = 0;  // 1 normal, 2 critical
    int expireMs = 0;
};

class TrayTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        const std::string root = orvalen::test::TemporaryRoot();
        const std::string address = "unix:path=" + root + "/session-bus";
        std::string error;
        ASSERT_TRUE(bus_.Start("/usr/bin/dbus-daemon",
                               {"--session", "--address=" + address, "--nofork", "--nopidfile"}, {},
                               error))
            << error;
        for (int i = 0; i < 500 && !std::filesystem::exists(root + "/session-bus"); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        log_ = root + "/notifications.log";
    }
    void TearDown() override {
        SessionTest::TearDown();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        daemon_.Stop();
        bus_.Stop();
    }

    // Starts the stand-in of the notification service and waits until it owns its name.
    void StartNotificationService() {
        std::string error;
        ASSERT_TRUE(daemon_.Start(
            "/usr/bin/python3",
            {"-m", "dbusmock", "--session", "--template", "notification_daemon", "-l", log_}, {},
            error))
            << error;
        const std::string owned =
            "/usr/bin/dbus-send --session --print-reply --dest=org.freedesktop.DBus "
            "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
            "string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true'";
        bool up = false;
        for (int i = 0; i < 200 && !up; ++i) {
            up = std::system(owned.c_str()) == 0;
            if (!up) {
                std::this_thread::sleep_for(50ms);
            }
        }
        ASSERT_TRUE(up) << "the notification service did not start";
    }

    // The notifications the service was asked for, in order.
    std::vector<Notified> Notifications() const {
        const std::string text = orvalen::test::ReadFile(log_);
        static const std::regex call(
            R"re(Notify "Orvalen" (\d+) "[^"]*" "([^"]*)" "([^"]*)" \[\] \{"urgency": (\d+)\} (-?\d+))re");
        std::vector<Notified> found;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), call);
             it != std::sregex_iterator(); ++it) {
            found.push_back({static_cast<unsigned>(std::stoul((*it)[1])), (*it)[2], (*it)[3],
                             std::stoi((*it)[4]), std::stoi((*it)[5])});
        }
        return found;
    }

    // The tray icon shows the skin's image of this name.
    bool TrayShows(const char* name) const {
        if (wnd == nullptr || wnd->Tray() == nullptr) {
            return false;
        }
        const auto image = [](const QIcon& icon) {
            return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
        };
        const QImage expected =
            image(QIcon(QStringLiteral(":/skin/img/%1.png").arg(QLatin1String(name))));
        const QImage shown = image(wnd->Tray()->icon());
        return !expected.isNull() && shown == expected;
    }

    void SignedIn() {
        StartServer();
        Open();
        SignIn();
    }
    bool Connected() { return wnd->Link().connected && wnd->IsIdle(); }

    orvalen::test::RunningProgram bus_;
    orvalen::test::RunningProgram daemon_;
    std::string log_;
};

TEST_F(TrayTest, TheIconAndTipFollowTheLink) {
    SignedIn();
    ASSERT_TRUE(wnd->TrayShown());
    EXPECT_TRUE(TrayShows("tray_off"));
    // The program's name, then the link's state.
    EXPECT_TRUE(wnd->Tray()->toolTip().startsWith(QStringLiteral("Orvalen\n未连接\n")))
        << wnd->Tray()->toolTip().toStdString();

    // Dial steps slow enough to be seen.
    platform::ras::SimulatedRas::Script slow = ras->CurrentScript();
    slow.stepDelay = 150s;
    ras->SetScript(slow);
    // Reconnects without end, for the drop below.
    toolkit::ComboSelect(wnd->C("ComboOfReconnectTimes"), 6);
    Click("BtnOfChangeIP");
    ASSERT_TRUE(WaitFor([&] { return TrayShows("tray_dialing"); }));
    EXPECT_TRUE(wnd->Tray()->toolTip().startsWith(QStringLiteral("Orvalen\n连接中")))
        << wnd->Tray()->toolTip().toStdString();
    ASSERT_TRUE(WaitFor([&] { return Connected(); }));
    EXPECT_TRUE(TrayShows("tray_on"));
    // The tip says connected, for how long, on which line, with the address once.
    const QString line = Text("LabOfMainNotify").section(QLatin1Char('\n'), 0, 0);
    const QString address = Text("LabOfMainNotify").section(QLatin1Char('\n'), -1);
    ASSERT_TRUE(address.startsWith(QLatin1String("10."))) << address.toStdString();
    ASSERT_TRUE(WaitFor(
        [&] { return wnd->Tray()->toolTip().startsWith(QStringLiteral("Orvalen\n已连接 ")); }));
    const QString tip = wnd->Tray()->toolTip();
    EXPECT_EQ(tip, wnd->TrayData().szTip);
    EXPECT_EQ(tip.section(QLatin1Char('\n'), 2), line + QLatin1Char('\n') + address)
        << tip.toStdString();

    // The link drops and is dialed again: dialing; the user stops that: no link.
    ASSERT_TRUE(ras->DropLink());
    ASSERT_TRUE(WaitFor([&] {
        return TrayShows("tray_dialing") && toolkit::IsEnabled(wnd->C("BtnOfDisconnect"));
    })) << Text("LabOfMainNotify").toStdString();
    Click("BtnOfDisconnect");
    ASSERT_TRUE(WaitFor([&] { return TrayShows("tray_off") && wnd->IsIdle(); }));
    EXPECT_TRUE(wnd->Tray()->toolTip().startsWith(QStringLiteral("Orvalen\n未连接")))
        << wnd->Tray()->toolTip().toStdString();
}

TEST_F(TrayTest, OutcomesNotifyOneAtATimeAndStepsDoNot) {
    StartNotificationService();
    SignedIn();
    // The welcome, as the first.
    ASSERT_TRUE(WaitFor([&] { return Notifications().size() == 1; }));
    EXPECT_EQ(Notifications()[0].replacesId, 0u);

    Click("BtnOfChangeIP");
    ASSERT_TRUE(WaitFor([&] { return Connected(); }));
    ASSERT_TRUE(WaitFor([&] { return Notifications().size() == 2; }));
    Click("BtnOfChangeIP");
    ASSERT_TRUE(WaitFor([&] { return wnd->Link().connected && Notifications().size() == 3; }));
    // A switch is one notification however many steps it shows: the new link's line and
    // address, in place of the last one.
    const std::vector<Notified> shown = Notifications();
    ASSERT_EQ(shown.size(), 3u);
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].replacesId, 1u) << shown[i].body;
        EXPECT_NE(shown[i].body.find("\n10."), std::string::npos) << shown[i].body;
        // Titled by what happened, for the service's own time.
        EXPECT_EQ(shown[i].summary, "已连接");
        EXPECT_EQ(shown[i].urgency, 1);
        EXPECT_EQ(shown[i].expireMs, -1);
    }

    // Hung up by the user: nothing to tell. Lost: told.
    ASSERT_TRUE(WaitFor([&] { return Connected(); }));
    Click("BtnOfDisconnect");
    ASSERT_TRUE(WaitFor([&] { return !wnd->Link().connected && wnd->IsIdle(); }));
    Click("BtnOfChangeIP");
    ASSERT_TRUE(WaitFor([&] { return Connected() && Notifications().size() == 4; }));
    ASSERT_TRUE(ras->DropLink());
    ASSERT_TRUE(WaitFor([&] { return Notifications().size() >= 5; }));
    EXPECT_EQ(Notifications()[4].body.rfind("连接已断开！", 0), 0u) << Notifications()[4].body;
    // A lost link is not missed: its own title, critical, until the user closes it.
    EXPECT_EQ(Notifications()[4].summary, "连接已断开");
    EXPECT_EQ(Notifications()[4].urgency, 2);
    EXPECT_EQ(Notifications()[4].expireMs, 0);
}

}  // namespace
}  // namespace orvalen::ui::test
