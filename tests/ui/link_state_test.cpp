// The dial reports as the window takes them: a status text for each state, and the three states
// that decide something.

#include "dialer/ras_states.h"
#include "tests/support/window_fixture.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui::test {
namespace {

TEST_F(MainWndTest, EachDialStateShowsItsText) {
    struct Case {
        std::intptr_t state;
        const char* text;
    };
    const Case cases[] = {
        {0, "打开端口…"},
        // A user reads each state in words, never the service's identifier.
        {3, "已连上服务器"},
        {4, "设备已连接"},
        {9, "需要更改密码"},
        {14, "认证通过"},
        {19, "请等待连接完成…"},
        {21, "请等待连接完成…"},
        {23, "子连接已断开"},
        {24, "请等待连接完成…"},  // a state without a row of its own
        {0x1000, "需要您的操作"},
        {0x1003, "密码已过期"},
        {0x1004, "请等待连接完成…"},
    };
    TestMainWnd& w = Open();
    for (const Case& c : cases) {
        bool handled = true;
        w.HandleCustomMessage(UM_RAS_STATE, c.state, 0, handled);
        EXPECT_EQ(toolkit::Text(w.C("LabOfMainNotify")), QString::fromUtf8(c.text)) << c.state;
        EXPECT_FALSE(w.Link().connected);
    }
}

TEST_F(MainWndTest, ADialErrorHangsUpAndLeavesTheDecisionToTheHangUpsReport) {
    TestMainWnd& w = Open();
    toolkit::SetText(w.C("LabOfMainNotify"), QStringLiteral("开始认证…"));
    w.SetLink({.connected = false, .needReconnect = false});

    bool handled = true;
    w.HandleCustomMessage(UM_RAS_STATE, 0, 691, handled);

    EXPECT_TRUE(w.Link().needReconnect);
    EXPECT_FALSE(w.Link().connected);
    EXPECT_EQ(toolkit::Text(w.C("LabOfMainNotify")), QStringLiteral("开始认证…"));
    // The hang-up's own report brings the decision: with "从不", the end, and why. A dial that
    // never connected failed; it did not disconnect.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return toolkit::Text(w.C("LabOfMainNotify")).startsWith(QStringLiteral("连接失败！"));
    }));
    EXPECT_EQ(toolkit::Text(w.C("LabOfMainNotify")),
              QStringLiteral("连接失败！\n错误：691 ") +
                  QStringLiteral("用户名或密码无效，远程访问被拒绝。"));
}

TEST_F(MainWndTest, TheEndOfALinkAsksForAReconnectOnlyWhenNoLinkWasUp) {
    struct Case {
        const char* what;
        std::intptr_t state;
        bool connected;
        const char* text;
    };
    const Case cases[] = {
        {"hung up on request", dialer::LinkClosedState, true, "连接已断开！"},
        {"hung up, never up", dialer::LinkClosedState, false, "连接失败！\n连接中异常断开！"},
        {"disconnected, never up", platform::ras::RASCS_Disconnected, false,
         "连接失败！\n连接中异常断开！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMainWnd& w = Open();
        toolkit::ComboSelect(w.C("ComboOfReconnectTimes"), 0);
        w.SetLink({.connected = c.connected,
                   .needReconnect = false,
                   .reconnectTimes = 0,
                   .reconnectLeft = 0});

        bool handled = true;
        w.HandleCustomMessage(UM_RAS_STATE, c.state, 0, handled);

        EXPECT_FALSE(w.Link().connected);
        EXPECT_FALSE(w.Link().needReconnect);  // taken by the decision
        EXPECT_EQ(toolkit::Text(w.C("LabOfMainNotify")), QString::fromUtf8(c.text));
        EXPECT_EQ(w.RunningTasks(), 0u);
    }
}

}  // namespace
}  // namespace orvalen::ui::test
