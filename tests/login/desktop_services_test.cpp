// The window with the desktop's own services on a private session bus: the remembered password
// in the real keyring, and the switch hot key through a stand-in of the desktop portal (as on
// Wayland).

#include <QTest>
#include <fstream>

#include "app/remembered_password.h"
#include "app/server_address.h"
#include "app/settings.h"
#include "platform/portal/portal_global_hotkeys.h"
#include "platform/secret/secret_service.h"
#include "tests/support/keyring_stand_in.h"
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
        ASSERT_TRUE(
            WaitFor([] { return settings::ReadText(settings::kLogin, settings::kPwd).empty(); }));
        EXPECT_EQ(InKeyring("demo").secret, "demo123");
        wnd.reset();
    }
    {
        // The next start fills the field from the keyring, once it has answered.
        TestMainWnd& w = Open();
        EXPECT_EQ(Text("EditOfLoginName"), "demo");
        ASSERT_TRUE(WaitFor([&] { return Text("EditOfLoginPwd") == "demo123"; }));
        // Unticked: gone from both.
        toolkit::SetChecked(w.C("CBoxOfRememberPwd"), false);
        EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), "");
        EXPECT_TRUE(
            WaitFor([] { return InKeyring("demo").status == platform::SecretStatus::kNotFound; }));
    }
}

// A session whose keyring has no default collection yet: remembering the password opens the
// keyring's prompt for a new keyring, which the user answers in their own time.
class KeyringPromptTest : public DesktopServicesTest {
  protected:
    void StartKeyring() {
        ASSERT_NO_FATAL_FAILURE(StartBus());
        std::string why;
        ASSERT_TRUE(keyring_.Start(bus_, why)) << why;
        StartServer();
    }
    // Signs in with the login to be remembered; the prompt comes up meanwhile.
    void SignInRemembered() {
        toolkit::SetChecked(wnd->C("CBoxOfRememberPwd"), true);
        SignIn();
        ASSERT_TRUE(wnd->IsSignedIn());
    }

    orvalen::test::KeyringStandIn keyring_;
};

TEST_F(KeyringPromptTest, TheSignInGoesOnWhileThePromptWaitsAndALateAnswerStillStores) {
    ASSERT_NO_FATAL_FAILURE(StartKeyring());
    Open();
    ASSERT_NO_FATAL_FAILURE(SignInRemembered());
    // Signed in with the lines shown while the prompt is still up.
    ASSERT_TRUE(keyring_.WaitPromptOpen(std::chrono::seconds(10)));
    EXPECT_TRUE(LinesShown());
    // The user takes longer than a keyring that does not answer is given (3 s); the window
    // goes on meanwhile and the prompt stays.
    QTest::qWait(3500);
    ASSERT_EQ(keyring_.PromptsOpen(), 1u);
    ASSERT_TRUE(keyring_.CompletePrompt(false));
    ASSERT_TRUE(WaitFor([&] { return keyring_.StoredSecret("demo") == "demo123"; }));
    ASSERT_TRUE(
        WaitFor([] { return settings::ReadText(settings::kLogin, settings::kName) == "demo"; }));
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), "");
    EXPECT_EQ(keyring_.PromptsShown(), 1u);
}

TEST_F(KeyringPromptTest, ADismissedPromptIsNotShownAgainAtTheNextSignIn) {
    ASSERT_NO_FATAL_FAILURE(StartKeyring());
    TestMainWnd& w = Open();
    ASSERT_NO_FATAL_FAILURE(SignInRemembered());
    ASSERT_TRUE(keyring_.WaitPromptOpen(std::chrono::seconds(10)));
    ASSERT_TRUE(keyring_.CompletePrompt(true));
    // Kept in config.ini instead, protected as without a keyring: never in the clear.
    ASSERT_TRUE(
        WaitFor([] { return settings::ReadText(settings::kLogin, settings::kPwd) == "demo123"; }));
    EXPECT_EQ(ConfigText().find("demo123"), std::string::npos);
    EXPECT_EQ(keyring_.StoredSecret("demo"), "");

    // Signed out and in again, twice: the keyring is not asked again this run.
    for (int i = 0; i < 2; ++i) {
        Click("BtnOfLogOut");
        ASSERT_TRUE(WaitFor([&] { return !w.IsSignedIn(); }));
        SignIn();
        ASSERT_TRUE(w.IsSignedIn());
    }
    Pump();
    EXPECT_EQ(keyring_.PromptsShown(), 1u);
    EXPECT_EQ(keyring_.PromptsOpen(), 0u);
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), "demo123");
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kName), "demo");
}

TEST_F(KeyringPromptTest, AKeyringSlowToAnswerAtStartDoesNotHoldTheWindow) {
    ASSERT_NO_FATAL_FAILURE(StartKeyring());
    ASSERT_TRUE(keyring_.AddItem({{"xdg:schema", std::string(settings::kPasswordSchema)},
                                  {"server", ServerHostName()},
                                  {"user", "demo"}},
                                 "demo123"));
    // Remembered in the keyring, signing in by itself at start.
    settings::WriteTexts(settings::kLogin, {{settings::kRememberPwd, "1"},
                                            {settings::kName, "demo"},
                                            {settings::kPwd, ""},
                                            {settings::kAutoLogin, "1"}});
    const std::string gate = orvalen::test::TemporaryRoot() + "/keyring-answers";
    ASSERT_TRUE(keyring_.SetSearchGate(gate));

    TestMainWnd& w = Open();
    // Open, and its UI thread handles what comes, while the keyring has not answered.
    EXPECT_EQ(Text("EditOfLoginName"), "demo");
    EXPECT_EQ(Text("EditOfLoginPwd"), "");
    bool handled = false;
    w.Handle().RunOnUiThread([&] { handled = true; });
    ASSERT_TRUE(WaitFor([&] { return handled; }));
    EXPECT_FALSE(w.IsSignedIn());

    // The keyring answers: the password fills the field and the automatic sign-in starts.
    std::ofstream(gate) << "open";
    ASSERT_TRUE(WaitFor([&] { return Text("EditOfLoginPwd") == "demo123"; }));
    ASSERT_TRUE(WaitFor([&] { return w.IsSignedIn(); }));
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
