// The window with the desktop's own services on a private session bus: the remembered password
// in the real keyring, and the switch hot key through a stand-in of the desktop portal (as on
// Wayland).

#include "app/remembered_password.h"
#include "app/server_address.h"
#include "app/settings.h"
#include "platform/portal/portal_global_hotkeys.h"
#include "platform/secret/secret_service.h"
#include "tests/support/portal_stand_in.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/test_env.h"
#include "tests/support/window_fixture.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui::test {
namespace {

class DesktopServicesTest : public SessionTest {
  protected:
    void StartBus() {
        std::string why;
        ASSERT_TRUE(bus_.Start(orvalen::test::TemporaryRoot() + "/bus", why)) << why;
    }
    static platform::SecretLookup InKeyring(const std::string& user) {
        return platform::LookUpSecret({std::string(settings::kPasswordSchema),
                                       {{"server", ServerHostName()}, {"user", user}}});
    }

    orvalen::test::PrivateSessionBus bus_;
};

TEST_F(DesktopServicesTest, TheRememberedPasswordGoesToTheKeyringAndComesBackFromIt) {
    ASSERT_NO_FATAL_FAILURE(StartBus());
    std::string why;
    ASSERT_TRUE(bus_.StartKeyring("test keyring password", why)) << why;
    StartServer();
    // An earlier version's config.ini: the password in the file.
    settings::WriteTexts(
        settings::kLogin,
        {{settings::kRememberPwd, "1"}, {settings::kName, "demo"}, {settings::kPwd, "demo123"}});
    {
        TestMainWnd& w = Open();
        EXPECT_EQ(Text("EditOfLoginPwd"), "demo123");
        EXPECT_EQ(InKeyring("demo").status, platform::SecretStatus::kNotFound);
        SignIn();
        ASSERT_TRUE(w.IsSignedIn());
        // Signed in: moved into the keyring, and config.ini keeps no password.
        EXPECT_EQ(InKeyring("demo").secret, "demo123");
        EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), "");
        wnd.reset();
    }
    {
        // The next start fills the field from the keyring.
        TestMainWnd& w = Open();
        EXPECT_EQ(Text("EditOfLoginName"), "demo");
        EXPECT_EQ(Text("EditOfLoginPwd"), "demo123");
        // Unticked: gone from both.
        toolkit::SetChecked(w.C("CBoxOfRememberPwd"), false);
        EXPECT_EQ(InKeyring("demo").status, platform::SecretStatus::kNotFound);
        EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), "");
    }
}

TEST_F(DesktopServicesTest, OnWaylandThePortalBindsTheKeyAndItsPressSwitches) {
    ASSERT_NO_FATAL_FAILURE(StartBus());
    orvalen::test::PortalStandIn portal;
    std::string why;
    ASSERT_TRUE(portal.Start(bus_, why)) << why;
    platform::SetGlobalHotKeysFactory([](platform::GlobalHotKeys::PressHandler onPress) {
        return platform::portal::CreatePortalGlobalHotKeys(std::move(onPress));
    });

    TestMainWnd& w = Open();
    toolkit::ComboSelect(w.C("ComboOfReconnectTimes"), 2);
    toolkit::ComboSelect(w.C("ComboOfHotKey"), 3);  // F8
    const std::string shortcut = "switch-" + std::to_string(w.HotKeyId());
    ASSERT_TRUE(portal.WaitBound(shortcut));
    EXPECT_EQ(portal.BoundTrigger(shortcut), "F8");
    EXPECT_EQ(Text("LabOfMainNotify"), "");

    ASSERT_EQ(portal.Press(shortcut), 1u);
    ASSERT_TRUE(WaitFor([&] { return w.CountOf(toolkit::WM_HOTKEY) == 1; }));
    // Idle, so it prepared a switch.
    EXPECT_EQ(w.Link().reconnectLeft, 2);

    // Another key the desktop (its user) declines: the status says so.
    ASSERT_TRUE(portal.SetBindResponse(1));
    toolkit::ComboSelect(w.C("ComboOfHotKey"), 4);  // F9
    ASSERT_TRUE(WaitFor([&] {
        return Text("LabOfMainNotify") == QStringLiteral("热键注册失败：桌面未允许使用此热键！");
    }));
    wnd.reset();
    platform::SetGlobalHotKeysFactory({});
}

TEST_F(DesktopServicesTest, OnWaylandARunWithoutItsDesktopFileSaysWhyTheKeyIsRefused) {
    ASSERT_NO_FATAL_FAILURE(StartBus());
    orvalen::test::PortalStandIn portal;
    std::string why;
    ASSERT_TRUE(portal.Start(bus_, why)) << why;
    // As xdg-desktop-portal 1.21 and later: no shortcuts for a program without an app id, which
    // it finds only through an installed desktop file (a run from the build tree has none).
    ASSERT_TRUE(portal.RequireAppId(true));
    platform::SetGlobalHotKeysFactory([](platform::GlobalHotKeys::PressHandler onPress) {
        return platform::portal::CreatePortalGlobalHotKeys(std::move(onPress));
    });

    TestMainWnd& w = Open();
    toolkit::ComboSelect(w.C("ComboOfHotKey"), 3);  // F8
    ASSERT_TRUE(WaitFor([&] {
        return Text("LabOfMainNotify") ==
               QStringLiteral(
                   "热键注册失败：桌面只给已安装的程序热键（未找到桌面文件 "
                   "org.orvalen.Orvalen.desktop）！");
    })) << Text("LabOfMainNotify").toStdString();
    wnd.reset();
    platform::SetGlobalHotKeysFactory({});
}

}  // namespace
}  // namespace orvalen::ui::test
