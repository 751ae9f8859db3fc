// HandleCustomMessage: what it passes on and what it ignores.

#include "app/settings.h"
#include "tests/support/window_fixture.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui::test {
namespace {

constexpr int kHotKeyId = 0x1234;
const QString kBusy = QStringLiteral("程序正在运行请稍候……");

TEST_F(MainWndTest, HotKeyActsOnlyOnItsOwnId) {
    struct Case {
        std::intptr_t id;
        bool idle;
        bool switches;  // PrepareConnect ran and a switch was started
        bool busyText;
    };
    const Case cases[] = {
        {kHotKeyId, true, true, false},
        {kHotKeyId, false, false, true},
        {kHotKeyId + 1, true, false, false},
        {kHotKeyId + 1, false, false, false},
        {0, true, false, false},
    };
    TestMainWnd& w = Open();
    w.SetHotKeyId(kHotKeyId);
    // The selected row supplies the count a switch starts with, so the one case that switches ends
    // with reconnectLeft at 3.
    toolkit::ComboSelect(w.C("ComboOfReconnectTimes"), 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << (c.idle ? " idle" : " busy"));
        w.SetIdle(c.idle);
        toolkit::SetText(w.C("LabOfMainNotify"), QStringLiteral("before"));
        // Starting values a switch would overwrite: with the own id while idle they become true
        // and 3, otherwise false and 99 must survive. They are set again on each pass because the
        // first case changes them.
        w.SetLink({.disconnectFinal = false, .reconnectLeft = 99});

        bool handled = true;
        w.HandleCustomMessage(toolkit::WM_HOTKEY, c.id, 0, handled);

        EXPECT_TRUE(handled);
        EXPECT_EQ(w.Link().disconnectFinal, c.switches);
        EXPECT_EQ(w.Link().reconnectLeft, c.switches ? 3 : 99);
        EXPECT_EQ(toolkit::Text(w.C("LabOfMainNotify")), c.busyText ? kBusy : "before");
    }
}

TEST_F(MainWndTest, HotKeyBeforeRegistrationIsIgnored) {
    TestMainWnd& w = Open();
    // A busy window answers its own hot key with kBusy, so the absence of that text shows that the
    // id was not accepted.
    w.SetIdle(false);
    for (std::intptr_t id : {std::intptr_t{-1}, std::intptr_t{0}, std::intptr_t{0xC000}}) {
        bool handled = true;
        w.HandleCustomMessage(toolkit::WM_HOTKEY, id, 0, handled);
        EXPECT_NE(toolkit::Text(w.C("LabOfMainNotify")), kBusy) << id;
    }
}

TEST_F(MainWndTest, TrayMouseMessagesBelowLeftButtonUpAreIgnored) {
    struct Case {
        std::intptr_t mouse;
        bool handled;
        bool shows;
    };
    const Case cases[] = {
        {toolkit::WM_MOUSEMOVE, false, false},  {toolkit::WM_LBUTTONDOWN, false, false},
        {toolkit::WM_LBUTTONUP, true, true},    {toolkit::WM_LBUTTONDBLCLK, true, true},
        {toolkit::WM_RBUTTONDOWN, true, false},
    };
    TestMainWnd& w = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mouse);
        // Hidden again on each pass, since a left click in an earlier case has shown the window.
        w.hide();
        // Starts as true, so a false afterwards can only have been written by the handler. The
        // right button is handled too, but leaves the window hidden.
        bool handled = true;
        w.HandleCustomMessage(UM_TRAY_NOTIFY, 0, c.mouse, handled);
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(w.isVisible(), c.shows);
    }
}

TEST_F(MainWndTest, MenuCommandsOutsideTheMenuRangeAreIgnored) {
    TestMainWnd& w = Open();
    const std::string before = ConfigText();
    // The last value has 40000 as its low word, so it must be ignored just like the plain 40000.
    // Ignored commands still count as handled, unlike the unknown messages in the last test.
    for (std::intptr_t command : {40000, 40007, 0, 0x10000 + 40000}) {
        bool handled = true;
        w.HandleCustomMessage(toolkit::WM_COMMAND, command, 0, handled);
        EXPECT_TRUE(handled);
    }
    // Anything a command might have queued, such as a dialog or a close, gets its turn before the
    // checks.
    Pump();
    EXPECT_EQ(ConfigText(), before);
    EXPECT_EQ(dialogs.Count(), 0u);
    EXPECT_TRUE(w.IsWindow());

    // The first and the last command of the range do arrive; only the low word counts.
    bool handled = true;
    // The high word 3 is dropped, which leaves IDM_AUTO_LOGIN.
    w.HandleCustomMessage(toolkit::WM_COMMAND, 0x30000 + IDM_AUTO_LOGIN, 0, handled);
    // The default of -1 keeps a missing entry apart from a stored 0 or 1.
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kAutoLogin, -1), 1);
    w.HandleCustomMessage(toolkit::WM_COMMAND, IDM_AUTO_START, 0, handled);
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kAutoStart, -1), 1);
    w.HandleCustomMessage(toolkit::WM_COMMAND, IDM_HELP_PAGE, 0, handled);
    // Stops the test here if nothing was opened, because the next lines index the list. The
    // handler from SetUp fills it, so no browser starts.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_TRUE(opened[0].path().endsWith("/index-help.html"));
}

TEST_F(MainWndTest, OtherMessagesAreLeftToTheToolkit) {
    TestMainWnd& w = Open();
    for (unsigned msg : {WM_USER + 99, WM_USER + 108, WM_USER + 200, WM_USER + 202, 0x0001u}) {
        // The handler must clear this itself; left at true, the toolkit would take the message as
        // dealt with.
        bool handled = true;
        w.HandleCustomMessage(msg, 1, 2, handled);
        EXPECT_FALSE(handled) << msg;
    }
}

}  // namespace
}  // namespace orvalen::ui::test
