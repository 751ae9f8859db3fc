// The rows of the event table that the window answers itself, and PrepareConnect.

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "tests/support/window_fixture.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/web_site.h"

namespace orvalen::ui::test {
namespace {

// Drives single controls of the window and checks the effect of each on tabs, the protocol choice,
// the stored configuration, opened addresses or visibility, then calls PrepareConnect directly.
// Most checks follow the action at once, which requires the handler to run within the control's
// own signal; those on focus, closing and the search button pump the UI thread first. No server is
// started, so nothing here depends on a login.
int Page(const TestMainWnd& w, const char* tab) {
    return toolkit::SelectedTab(w.C(tab));
}

TEST_F(MainWndTest, ReturnButtonShowsTheMainPage) {
    TestMainWnd& w = Open();
    toolkit::SelectTab(w.C("TabOfMainWnd"), 1);
    qobject_cast<QAbstractButton*>(w.C("BtnOfReturnMainTab"))->click();
    EXPECT_EQ(Page(w, "TabOfMainWnd"), 2);
}

TEST_F(MainWndTest, LoginTabOptionsSwitchTheSubPage) {
    TestMainWnd& w = Open();
    toolkit::SetChecked(w.C("OptOfRegiste"), true);
    EXPECT_EQ(Page(w, "TabOfLogin"), 1);
    // Selecting the other option of the group unselects this one; only the selection counts.
    toolkit::SetChecked(w.C("OptOfLogin"), true);
    EXPECT_EQ(Page(w, "TabOfLogin"), 0);
    EXPECT_FALSE(toolkit::IsChecked(w.C("OptOfRegiste")));
}

TEST_F(MainWndTest, ProtocolBoxesSetTheProtocolChoice) {
    TestMainWnd& w = Open();
    const struct {
        const char* box;
        int protocol;
    } cases[] = {{"CBoxOfPPTP", 1}, {"CBoxOfL2TP", 0}, {"CBoxOfPPTP", 1}, {"CBoxOfDefaultType", 0}};
    // The expected values run 1, 0, 1, 0, so each box has to change what the one before it left.
    // The L2TP and default boxes both give 0; checked one after the other, the second could do
    // nothing and still pass.
    for (const auto& c : cases) {
        toolkit::SetChecked(w.C(c.box), true);
        EXPECT_EQ(w.Link().vpnProtocol, c.protocol) << c.box;
    }
}

TEST_F(MainWndTest, AutoChangeBoxStoresItsStateAndRenamesTheSwitchButton) {
    TestMainWnd& w = Open();
    toolkit::SetChecked(w.C("CBoxOfAutoChange"), true);
    EXPECT_NE(ConfigText().find("auto_changeip=1"), std::string::npos) << ConfigText();
    EXPECT_EQ(toolkit::Text(w.C("BtnOfChangeIP")), QStringLiteral("自动换IP"));
    toolkit::SetChecked(w.C("CBoxOfAutoChange"), false);
    EXPECT_NE(ConfigText().find("auto_changeip=0"), std::string::npos) << ConfigText();
    EXPECT_EQ(toolkit::Text(w.C("BtnOfChangeIP")), QStringLiteral("切换IP"));
}

TEST_F(MainWndTest, SeamlessBoxStoresItsStateAndTellsTheSession) {
    TestMainWnd& w = Open();
    toolkit::SetChecked(w.C("CBoxOfSeamless"), true);
    EXPECT_NE(ConfigText().find("seamless_switch=1"), std::string::npos) << ConfigText();
    // Session() dereferences the session pointer, and Client() is null exactly when that pointer
    // is, so this test has to come first.
    if (w.Client() != nullptr) {
        EXPECT_TRUE(w.Session().Status().preferences.seamless);
    }
    toolkit::SetChecked(w.C("CBoxOfSeamless"), false);
    EXPECT_NE(ConfigText().find("seamless_switch=0"), std::string::npos) << ConfigText();
    if (w.Client() != nullptr) {
        EXPECT_FALSE(w.Session().Status().preferences.seamless);
    }
}

TEST_F(MainWndTest, SearchFieldIsClearedEachTimeItGetsTheFocus) {
    TestMainWnd& w = OpenShown();
    toolkit::SelectTab(w.C("TabOfMainWnd"), 2);
    auto* search = qobject_cast<QWidget*>(w.C("EditOfSearch"));
    // The hint is ordinary text of the field, so the first focus has to remove it just as later
    // ones remove a typed word.
    EXPECT_EQ(toolkit::Text(search), QStringLiteral("请输入搜索关键字"));
    search->setFocus(Qt::OtherFocusReason);
    Pump();
    EXPECT_EQ(toolkit::Text(search), QString());

    QTest::keyClicks(search, QStringLiteral("shanghai"));
    // Focus moves to another control and back because losing it must keep the typed word; only
    // gaining it again clears the field.
    qobject_cast<QWidget*>(w.C("CBoxOfL2TP"))->setFocus(Qt::OtherFocusReason);
    Pump();
    EXPECT_EQ(toolkit::Text(search), QStringLiteral("shanghai"));
    search->setFocus(Qt::OtherFocusReason);
    Pump();
    EXPECT_EQ(toolkit::Text(search), QString());
}

TEST_F(MainWndTest, ShopButtonAndLinksOpenTheWebSite) {
    TestMainWnd& w = Open();
    qobject_cast<QAbstractButton*>(w.C("BtnOfBuy"))->click();
    // The signal is emitted with the link's target in place of a mouse click, and the window is
    // expected to append that target to the web base.
    emit qobject_cast<QLabel*>(w.C("LinkOfForgetPwd"))->linkActivated("Users-forget.html");
    emit qobject_cast<QLabel*>(w.C("LinkOfShop"))->linkActivated("Shop-index.html");
    const std::vector<QUrl> expected = {
        QUrl(toolkit::WebBase() + "Shop-index.html"),
        QUrl(toolkit::WebBase() + "Users-forget.html"),
        QUrl(toolkit::WebBase() + "Shop-index.html"),
    };
    EXPECT_EQ(opened, expected);
}

TEST_F(MainWndTest, CloseButtonClosesWithCodeOne) {
    TestMainWnd& w = Open();
    w.trayAvailable = true;
    w.AddTrayIcon();
    w.show();
    qobject_cast<QAbstractButton*>(w.C("closebtn"))->click();
    Pump();
    // Code 1 follows hide_inwin (1 when absent): hidden, not asked, still there.
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.IsWindow());
    EXPECT_EQ(dialogs.Count(), 0u);
}

TEST_F(MainWndTest, SearchButtonWithEmptyFieldIsAnsweredHere) {
    TestMainWnd& w = Open();
    w.show();
    toolkit::SetText(w.C("EditOfSearch"), QString());
    // Drops what opening the window and emptying the field recorded, so the list checked below
    // holds this click alone.
    w.notes.clear();
    qobject_cast<QAbstractButton*>(w.C("BtnOfSearch"))->click();
    Pump();
    // The row matched (nothing more happens); the default handling saw nothing to do either.
    EXPECT_EQ(w.Of(toolkit::kClick), std::vector<std::string>{"BtnOfSearch"});
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWndTest, PrepareConnectResetsTheConnectionFields) {
    struct Case {
        int protocol;
        int useL2tpBefore;
        int useL2tpAfter;
    };
    // The first two rows start from the opposite of the value they expect, so a call that changed
    // nothing would fail. Protocol 2 appears with both starting values, since one row alone could
    // not tell a kept value from a fixed one.
    const Case cases[] = {
        {0, 0, 1},
        {1, 1, 0},
        {2, 0, 0},  // unknown choice: left as it was
        {2, 1, 1},
    };
    TestMainWnd& w = Open();
    // Entry 4 has to come back as both reconnectTimes and reconnectLeft, which each case first
    // sets to 0.
    toolkit::ComboSelect(w.C("ComboOfReconnectTimes"), 4);
    w.CreateEvent(WndEvent::VpnDisconnected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        // Every field gets a value that PrepareConnect must replace, except useL2tp in the rows
        // for protocol 2; connected is left out and keeps its value.
        w.SetLink({.needReconnect = true,
                   .disconnectFinal = false,
                   .reconnectTimes = 0,
                   .reconnectLeft = 0,
                   .linkDurationMs = 1234,
                   .vpnProtocol = c.protocol,
                   .useL2tp = c.useL2tpBefore});
        // The event is raised first so that the failed TryWait at the end shows that
        // PrepareConnect reset it; an event never raised would give the same answer.
        w.Event(WndEvent::VpnDisconnected)->Set();

        w.PrepareConnect();

        const LinkFields after = w.Link();
        EXPECT_EQ(after.useL2tp, c.useL2tpAfter);
        EXPECT_EQ(after.linkDurationMs, 0);
        EXPECT_FALSE(after.needReconnect);
        EXPECT_TRUE(after.disconnectFinal);
        EXPECT_EQ(after.reconnectTimes, 4);
        EXPECT_EQ(after.reconnectLeft, 4);
        EXPECT_FALSE(w.Event(WndEvent::VpnDisconnected)->TryWait());
    }
}

}  // namespace
}  // namespace orvalen::ui::test
