// Which icon the tray shows for the session's events, and what the tip adds while a link is up.

#include <gtest/gtest.h>

#include "ui/tray_link.h"

namespace orvalen::ui {
namespace {

using namespace session;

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
        EXPECT_EQ(TrayLinkAfter(c.from, c.event), c.to) << c.what;
    }
}

TEST(TrayLinkTest, TheTipAddsTheAddressOnceAndTheTimeConnected) {
    EXPECT_EQ(TrayTipWithLink(L"北京东城\n10.0.0.7", L"10.0.0.7", 65000),
              L"北京东城\n10.0.0.7\n已连接 1分5秒");
    EXPECT_EQ(TrayTipWithLink(L"获取静态线路完成！", L"10.0.0.7", 3000),
              L"获取静态线路完成！\n10.0.0.7\n已连接 3秒");
    EXPECT_EQ(TrayTipWithLink(L"连接", L"", 0), L"连接\n已连接 0秒");
}

}  // namespace
}  // namespace orvalen::ui
