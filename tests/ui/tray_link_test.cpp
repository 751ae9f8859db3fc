// Which icon the tray shows for the session's events, and what its tip says.

#include <gtest/gtest.h>

#include "app/text_convert.h"
#include "ui/tray_link.h"

namespace orvalen::ui {
namespace {

using namespace session;

// Builds a LinkEnded from the three fields these cases vary. Most ends are final; the row about
// the old link of a switch passes false.
LinkEnded Ended(bool abnormal, AfterLinkEnd action, bool final = true) {
    LinkEnded e;
    e.abnormal = abnormal;
    e.decision.action = action;
    e.final = final;
    return e;
}

TEST(TrayLinkTest, EachEventMovesTheIconByTheTable) {
    struct Case {
        const char* what;
        TrayLink from;
        SessionEvent event;
        TrayLink to;
    };
    // The same decision can lead to different icons. AfterLinkEnd::Stop takes the icon to None
    // when the end is final, whether or not it was abnormal, but with final false, as when a
    // switch drops its old link, Dialing stays because the new link is still on its way. Retry and
    // NextLine lead to Dialing, since another attempt follows.
    const Case cases[] = {
        {"a switch starts", TrayLink::None, ConnectStepped{kStepSwitchStarts}, TrayLink::Dialing},
        {"a switch of a link up", TrayLink::Connected, ConnectStepped{kStepSwitchStarts},
         TrayLink::Dialing},
        {"the link is up", TrayLink::Dialing, LinkUp{}, TrayLink::Connected},
        {"no time left", TrayLink::Dialing, ConnectStepped{kStepNoTimeOrTraffic}, TrayLink::None},
        {"gold on dynamic lines", TrayLink::Dialing, ConnectStepped{kStepGoldOnDynamic},
         TrayLink::None},
        {"the old link of a switch hung up", TrayLink::Dialing,
         Ended(false, AfterLinkEnd::Stop, false), TrayLink::Dialing},
        {"hung up by the user", TrayLink::Connected, Ended(false, AfterLinkEnd::Stop),
         TrayLink::None},
        {"lost, reconnect follows", TrayLink::Connected, Ended(true, AfterLinkEnd::Retry),
         TrayLink::Dialing},
        {"lost, next line", TrayLink::Connected, Ended(true, AfterLinkEnd::NextLine),
         TrayLink::Dialing},
        {"lost, given up", TrayLink::Dialing, Ended(true, AfterLinkEnd::GiveUp), TrayLink::None},
        {"lost, never reconnects", TrayLink::Connected, Ended(true, AfterLinkEnd::Stop),
         TrayLink::None},
        {"a reconnect waits", TrayLink::None, ReconnectWaiting{}, TrayLink::Dialing},
        {"the tick found the link gone", TrayLink::Connected, LinkLost{}, TrayLink::Dialing},
        {"signed out", TrayLink::Connected, SignedOut{}, TrayLink::None},
        {"signed in elsewhere", TrayLink::Dialing, SignedInElsewhere{}, TrayLink::None},
        {"a tick says nothing new", TrayLink::Connected, LinkTicked{}, TrayLink::Connected},
        {"a refused operation", TrayLink::Dialing, Refused{}, TrayLink::Dialing},
        {"the lines fetched", TrayLink::None, LinesFetched{}, TrayLink::None},
    };
    for (const Case& c : cases) {
        // Each row is judged by itself from its own starting state, so no row depends on the one
        // before; the row's name is printed on failure.
        EXPECT_EQ(TrayLinkAfter(c.from, c.event), c.to) << c.what;
    }
}

TEST(TrayLinkTest, TheTipNamesTheProgramThenTheLinksState) {
    struct Case {
        TrayLink link;
        const wchar_t* status;
        const wchar_t* line;
        const wchar_t* address;
        // Milliseconds the link has been up. It enters the tip only while connected: the 9000 in a
        // None row leaves no trace there.
        std::uint64_t connectedMs;
        const wchar_t* tip;
    };
    // The second line is the state, and what follows depends on it. While None or Dialing the last
    // status comes next, and line and address are left out even when given. While Connected the
    // line and address replace the status. An empty part adds no blank line. The time is split
    // into minutes and seconds: 65000 ms is 65 s, shown as 1分5秒, while 3000 ms shows 3秒 with no
    // minutes.
    const Case cases[] = {
        {TrayLink::None, L"", L"", L"", 0, L"Orvalen\n未连接"},
        {TrayLink::None, L"获取动态线路完成！", L"", L"", 0,
         L"Orvalen\n未连接\n获取动态线路完成！"},
        {TrayLink::None, L"连接已断开！", L"北京东城", L"10.0.0.7", 9000,
         L"Orvalen\n未连接\n连接已断开！"},
        {TrayLink::Dialing, L"正在验证用户名和密码…", L"", L"", 0,
         L"Orvalen\n连接中\n正在验证用户名和密码…"},
        // Up: the line and its address, whatever the last status said.
        {TrayLink::Connected, L"北京东城\n10.0.0.7", L"北京东城", L"10.0.0.7", 65000,
         L"Orvalen\n已连接 1分5秒\n北京东城\n10.0.0.7"},
        {TrayLink::Connected, L"获取静态线路完成！", L"静态-上海", L"10.0.0.8", 3000,
         L"Orvalen\n已连接 3秒\n静态-上海\n10.0.0.8"},
        // A line dialed by name gave no address.
        {TrayLink::Connected, L"", L"北京东城", L"", 0, L"Orvalen\n已连接 0秒\n北京东城"},
    };
    for (const Case& c : cases) {
        // The texts are wide, so the expected tip is converted to UTF-8 to be readable in the
        // failure message.
        EXPECT_EQ(TrayTip(c.link, c.status, c.line, c.address, c.connectedMs), c.tip)
            << WStringToUtf8(c.tip);
    }
}

}  // namespace
}  // namespace orvalen::ui
