// The controls bound to settings: remember password, the switch interval, the reconnect and
// hot-key lists, and the switch hot key itself.

#include <QTest>
#include <QWidget>

#include "app/settings.h"
#include "app/text_convert.h"
#include "platform/atom_table.h"
#include "tests/support/window_fixture.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui::test {
namespace {

std::string Login(std::string_view key) {
    return settings::ReadText(settings::kLogin, key);
}

// A login is remembered once the server took it: a password typed wrong is never kept. Unticking
// forgets it, and the automatic login with it.
TEST_F(SessionTest, TheLoginIsRememberedOnceTheServerTookItAndForgottenAtOnce) {
    StartServer();
    TestMainWnd& w = Open();
    toolkit::SetChecked(w.C("CBoxOfRememberPwd"), true);
    EXPECT_EQ(Login(settings::kRememberPwd), "1");

    ClickLogin(QStringLiteral("demo"), QStringLiteral("wrong-pw"));
    ASSERT_TRUE(WaitFor([&] { return w.CountOf(UM_LOGIN_DONE) == 1; }));
    EXPECT_EQ(Login(settings::kName), "");
    EXPECT_EQ(Login(settings::kPwd), "");
    // Nor does turning the automatic login on keep a login the server has not taken.
    w.OnTrayMenuCommand(1);
    EXPECT_EQ(Login(settings::kPwd), "");
    w.OnTrayMenuCommand(1);

    SignIn();
    EXPECT_EQ(Login(settings::kName), "demo");
    EXPECT_EQ(Login(settings::kPwd), "demo123");

    // The automatic login turned on from the tray menu; unticking forgets both.
    settings::WriteText(settings::kLogin, settings::kAutoLogin, "1");
    toolkit::SetChecked(w.C("CBoxOfRememberPwd"), false);
    EXPECT_EQ(Login(settings::kRememberPwd), "0");
    EXPECT_EQ(Login(settings::kName), "");
    EXPECT_EQ(Login(settings::kPwd), "");
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kAutoLogin, -1), 0);

    // Turning the automatic login on remembers the login it needs.
    w.OnTrayMenuCommand(1);
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kAutoLogin, -1), 1);
    EXPECT_TRUE(toolkit::IsChecked(w.C("CBoxOfRememberPwd")));
    EXPECT_EQ(Login(settings::kName), "demo");
    EXPECT_EQ(Login(settings::kPwd), "demo123");
}

// The interval field takes digits only, from fifteen seconds to a day; a number outside says the
// limit it was set to. Leaving the field or pressing Enter in it applies the value (Enter never
// dials).
TEST_F(SessionTest, TheSwitchIntervalTakesFifteenSecondsToADay) {
    struct Case {
        const char* typed;
        bool enter;           // leaves with Enter, else by moving the focus
        const char* shown;    // and stored
        const char* message;  // the box that says the limit; nullptr: none
    };
    const char* const kBelow = "最短切换时间不得少于15秒！";
    const char* const kAbove = "最长切换时间不得超过86400秒！";
    const Case cases[] = {
        {"abc", false, "15", kBelow},        {"7", false, "15", kBelow},
        {"10", true, "15", kBelow},          {"-20", false, "20", nullptr},
        {"030", false, "30", nullptr},       {"15", false, "15", nullptr},
        {"45s", false, "45", nullptr},       {"86400", false, "86400", nullptr},
        {"1234567", false, "86400", kAbove}, {"99999", true, "86400", kAbove},
        {"90", true, "90", nullptr},
    };
    TestMainWnd& w = OpenShown();
    toolkit::SelectTab(w.C("TabOfMainWnd"), 2);
    auto* field = qobject_cast<QWidget*>(w.C("EditOfAutoChange"));
    auto* elsewhere = qobject_cast<QWidget*>(w.C("EditOfSearch"));
    ASSERT_NE(field, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        dialogs.Clear();
        field->setFocus(Qt::OtherFocusReason);
        Pump();
        toolkit::SetText(field, QString());
        QTest::keyClicks(field, QString::fromUtf8(c.typed));
        w.notes.clear();

        if (c.enter) {
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            elsewhere->setFocus(Qt::OtherFocusReason);
        }
        Pump();

        EXPECT_EQ(Text("EditOfAutoChange"), QString::fromUtf8(c.shown));
        EXPECT_EQ(settings::ReadText(settings::kUser, settings::kAutoChangeIpTime), c.shown);
        EXPECT_TRUE(w.Of(toolkit::kClick).empty());
        ASSERT_EQ(dialogs.Count(), c.message != nullptr ? 1u : 0u);
        if (c.message != nullptr) {
            const platform::MessageBoxRequest box = dialogs.Requests()[0];
            EXPECT_EQ(box.text, Utf8ToWString(c.message));
            EXPECT_EQ(box.caption, L"提示");
            EXPECT_EQ(box.owner, static_cast<void*>(&w));
        }
    }
}

TEST_F(SessionTest, TheListsStoreTheirChoice) {
    TestMainWnd& w = Open();
    toolkit::ComboSelect(w.C("ComboOfReconnectTimes"), 6);
    EXPECT_EQ(settings::ReadText(settings::kUser, settings::kAutoConnectTime), "6");
    toolkit::ComboSelect(w.C("ComboOfHotKey"), 4);
    EXPECT_EQ(settings::ReadText(settings::kUser, settings::kHotKey), "4");
}

TEST_F(SessionTest, TheLoginLoadsTheSwitchPreferences) {
    StartServer();
    settings::WriteText(settings::kUser, settings::kAutoChangeIpTime, "10");
    settings::WriteText(settings::kUser, settings::kAutoConnectTime, "3");
    settings::WriteText(settings::kUser, settings::kHotKey, "9");
    UseFakeDesktop();
    TestMainWnd& w = Open();

    SignIn();

    EXPECT_EQ(Text("EditOfAutoChange"), "15");
    EXPECT_EQ(settings::ReadText(settings::kUser, settings::kAutoChangeIpTime), "15");
    EXPECT_EQ(toolkit::ComboSelectedIndex(w.C("ComboOfReconnectTimes")), 3);
    EXPECT_EQ(toolkit::ComboSelectedIndex(w.C("ComboOfHotKey")), 9);
    // "F2": registered once more after the list's own registration, under one id.
    std::lock_guard<std::mutex> lock(desktop.mutex);
    EXPECT_EQ(desktop.keys, (std::map<int, int>{{w.HotKeyId(), 2}}));
    EXPECT_TRUE(qobject_cast<QWidget*>(w.C("BtnOfSetting"))->isVisibleTo(&w));
    EXPECT_TRUE(qobject_cast<QWidget*>(w.C("BtnOfBuy"))->isVisibleTo(&w));
}

TEST_F(SessionTest, EachHotKeyEntryRegistersTheKeyItNames) {
    // Entries "无", "F6" ... "F10", "F11", "F12", "F1" ... "F5".
    const int kKeys[] = {0, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5};
    UseFakeDesktop();
    TestMainWnd& w = Open();
    for (int index = 1; index < 13; ++index) {
        SCOPED_TRACE(index);
        toolkit::SetText(w.C("LabOfMainNotify"), QString());
        toolkit::ComboSelect(w.C("ComboOfHotKey"), index);
        {
            std::lock_guard<std::mutex> lock(desktop.mutex);
            EXPECT_EQ(desktop.keys, (std::map<int, int>{{w.HotKeyId(), kKeys[index]}}));
        }
        EXPECT_EQ(Text("LabOfMainNotify"), "");
    }
    // The id comes from the atom "HotKey": 0xC000 + 0x4000 in 16 bits.
    EXPECT_EQ(w.HotKeyId(), 0);
    EXPECT_EQ(platform::GlobalFindAtom("HotKey"), platform::kFirstAtom);

    // "无" releases the key, quietly.
    toolkit::ComboSelect(w.C("ComboOfHotKey"), 0);
    {
        std::lock_guard<std::mutex> lock(desktop.mutex);
        EXPECT_TRUE(desktop.keys.empty());
    }
    EXPECT_EQ(Text("LabOfMainNotify"), "");
}

TEST_F(SessionTest, AHotKeyPressReachesTheWindowAsWmHotKey) {
    UseFakeDesktop();
    TestMainWnd& w = Open();
    toolkit::ComboSelect(w.C("ComboOfReconnectTimes"), 2);
    toolkit::ComboSelect(w.C("ComboOfHotKey"), 3);  // F8

    ASSERT_TRUE(desktop.Press(8));
    ASSERT_TRUE(WaitFor([&] { return w.CountOf(toolkit::WM_HOTKEY) == 1; }));

    EXPECT_EQ(w.Last(toolkit::WM_HOTKEY)->wParam, w.HotKeyId());
    // Idle, so it prepared a switch.
    EXPECT_EQ(w.Link().reconnectLeft, 2);
    EXPECT_FALSE(desktop.Press(9));
}

TEST_F(SessionTest, AKeyHeldElsewhereOrNoDesktopFailsTheRegistration) {
    const QString kFailed = QStringLiteral("热键注册失败！");
    {
        desktop.refused = {7};
        UseFakeDesktop();
        TestMainWnd& w = Open();
        toolkit::ComboSelect(w.C("ComboOfHotKey"), 2);  // F7, held by another program
        EXPECT_EQ(Text("LabOfMainNotify"), kFailed);
        toolkit::SetText(w.C("LabOfMainNotify"), QString());
        toolkit::ComboSelect(w.C("ComboOfHotKey"), 1);  // F6
        EXPECT_EQ(Text("LabOfMainNotify"), "");
        wnd.reset();
        platform::SetGlobalHotKeysFactory({});
    }
    // Offscreen there is no desktop to take keys from, and the status says so.
    TestMainWnd& w = Open();
    toolkit::ComboSelect(w.C("ComboOfHotKey"), 3);
    EXPECT_EQ(Text("LabOfMainNotify"), QStringLiteral("热键注册失败：当前桌面不支持全局热键！"));
    toolkit::SetText(w.C("LabOfMainNotify"), QString());
    toolkit::ComboSelect(w.C("ComboOfHotKey"), 0);
    EXPECT_EQ(Text("LabOfMainNotify"), "");
}

TEST(AtomTableTest, NamesShareAnAtomUntilTheLastDelete) {
    using namespace platform;
    const std::uint16_t a = GlobalAddAtom("Alpha");
    const std::uint16_t b = GlobalAddAtom("Beta");
    EXPECT_GE(a, kFirstAtom);
    EXPECT_NE(a, b);
    EXPECT_EQ(GlobalAddAtom("ALPHA"), a);  // case does not matter, and a second reference
    EXPECT_EQ(GlobalAddAtom(""), 0);

    EXPECT_TRUE(GlobalDeleteAtom(a));
    EXPECT_EQ(GlobalFindAtom("alpha"), a);  // one reference left
    EXPECT_TRUE(GlobalDeleteAtom(a));
    EXPECT_EQ(GlobalFindAtom("alpha"), 0);
    EXPECT_FALSE(GlobalDeleteAtom(a));

    // The freed value is handed out again.
    EXPECT_EQ(GlobalAddAtom("Gamma"), a);
    EXPECT_TRUE(GlobalDeleteAtom(b));
    EXPECT_FALSE(GlobalDeleteAtom(b));
}

}  // namespace
}  // namespace orvalen::ui::test
