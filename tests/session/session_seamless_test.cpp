// The seamless switch: the new line is dialed beside the link that is up, takes the traffic with
// a lower route metric, and only then is the old link hung up; where the service cannot hold both
// links, or refuses the account a second session, the switch hangs up first.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/session/session_fixture.h"

namespace orvalen::session::test {
namespace {

using namespace std::chrono_literals;
using platform::ras::VS_L2tpOnly;
using platform::ras::VS_PptpOnly;

class SeamlessTest : public SessionTest {
  protected:
    // Signed in with lines, the first link up over the protocol given.
    void ConnectFirst(bool l2tp) {
        preferences.seamless = true;
        preferences.useL2tp = l2tp;
        Start();
        SignIn();
        FetchLines();
        ASSERT_TRUE(SwitchAndWaitUp());
    }
    std::optional<Answered> SwitchTo(bool l2tp, std::optional<bool> seamless = std::nullopt) {
        SwitchChoice choice;
        choice.useL2tp = l2tp;
        choice.seamless = seamless;
        const RequestId id = session->Switch("[thread]test:ConnectVPN", choice);
        log.WaitFor([&](const std::vector<SessionEvent>& events) {
            return AnswerTo(events, id).has_value();
        });
        return AnswerTo(log.Events(), id);
    }
    // Until the links beside the link are gone: nothing is busy any more.
    void WaitUntilSettled() {
        for (int i = 0; i < 200 && ras->LinksUp() > 1; ++i) {
            RunFor(100ms);
        }
        RunFor(500ms);
    }
};

struct Pair {
    const char* name;
    bool fromL2tp;
    bool toL2tp;
    bool beside;  // the service holds both links: the new one is dialed beside the old
};

class SeamlessPairTest : public SeamlessTest, public ::testing::WithParamInterface<Pair> {};

TEST_P(SeamlessPairTest, TheNewLineIsUpBeforeTheOldOneGoesWhereBothCanBeHeld) {
    const Pair pair = GetParam();
    ConnectFirst(pair.fromL2tp);
    const auto firstDial = ras->Dials().back();
    log.Clear();

    const std::optional<Answered> answer = SwitchTo(pair.toL2tp);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->outcome, Answered::Outcome::Done);
    WaitUntilSettled();

    const auto dial = ras->Dials().back();
    EXPECT_EQ(dial.vpnStrategy, pair.toL2tp ? VS_L2tpOnly : VS_PptpOnly);
    const std::vector<LinkUp> ups = Of<LinkUp>(log.Events());
    ASSERT_EQ(ups.size(), 1u) << ::testing::PrintToString(Describe(log.Events()));
    ASSERT_TRUE(ups[0].downtime.has_value());
    EXPECT_EQ(ups[0].seamless, pair.beside);
    if (pair.beside) {
        // Dialed while the old link was up, on the other entry, below the old link's metric.
        EXPECT_EQ(dial.upBeside,
                  std::vector<std::uint32_t>{pair.fromL2tp ? VS_L2tpOnly : VS_PptpOnly});
        EXPECT_NE(dial.entryName, firstDial.entryName);
        EXPECT_GT(dial.metric, 0u);
        EXPECT_LT(dial.metric, 50u);
        EXPECT_EQ(*ups[0].downtime, 0ms);
        // No end of the old link is news: the link went on.
        EXPECT_TRUE(Of<LinkEnded>(log.Events()).empty());
        // The old link and its entry are gone once the new one is up.
        EXPECT_FALSE(ras->Entry(phoneBook, firstDial.entryName).has_value());
    } else {
        EXPECT_TRUE(dial.upBeside.empty());
        EXPECT_GT(*ups[0].downtime, 0ms);
    }
    EXPECT_EQ(ras->LinksUp(), 1);
    EXPECT_EQ(session->Status().state, SessionStatus::State::Connected);

    // And back again: the entries alternate, each new link below the one it replaces.
    log.Clear();
    const std::optional<Answered> back = SwitchTo(pair.fromL2tp);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->outcome, Answered::Outcome::Done);
    WaitUntilSettled();
    const auto again = ras->Dials().back();
    if (pair.beside) {
        EXPECT_FALSE(again.upBeside.empty());
        EXPECT_NE(again.entryName, dial.entryName);
        EXPECT_LT(again.metric, dial.metric);
    }
    EXPECT_EQ(ras->LinksUp(), 1);
}

INSTANTIATE_TEST_SUITE_P(Pairs, SeamlessPairTest,
                         ::testing::Values(Pair{"PptpToPptp", false, false, true},
                                           Pair{"PptpToL2tp", false, true, true},
                                           Pair{"L2tpToPptp", true, false, true},
                                           // One plugin process serves every L2TP link.
                                           Pair{"L2tpToL2tp", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeamlessTest, ANewLineThatFailsLeavesTheLinkUpAndSaysSo) {
    ConnectFirst(false);
    const auto firstDial = ras->Dials().back();
    const std::size_t dials = Dials();
    log.Clear();
    ras->FailNextDials(platform::ras::ERROR_NO_ANSWER, 1);

    const std::optional<Answered> answer = SwitchTo(false);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->outcome, Answered::Outcome::Failed);
    EXPECT_EQ(answer->failure.code, platform::ras::ERROR_NO_ANSWER);
    const std::vector<LinkKept> kept = Of<LinkKept>(log.Events());
    ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(Describe(log.Events()));
    EXPECT_EQ(kept[0].failure.code, platform::ras::ERROR_NO_ANSWER);
    WaitUntilSettled();

    // The old link carried on: no end, no reconnect, and its tick goes on.
    EXPECT_TRUE(Of<LinkEnded>(log.Events()).empty());
    EXPECT_EQ(Dials(), dials + 1);
    EXPECT_EQ(ras->LinksUp(), 1);
    EXPECT_TRUE(ras->Entry(phoneBook, firstDial.entryName).has_value());
    EXPECT_FALSE(ras->Entry(phoneBook, ras->Dials().back().entryName).has_value());
    EXPECT_EQ(session->Status().state, SessionStatus::State::Connected);
    const std::size_t ticks = Of<LinkTicked>(log.Events()).size();
    RunFor(3s);
    EXPECT_GT(Of<LinkTicked>(log.Events()).size(), ticks);

    // The next switch is seamless again, and works.
    const std::optional<Answered> next = SwitchTo(false);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->outcome, Answered::Outcome::Done);
    EXPECT_FALSE(ras->Dials().back().upBeside.empty());
}

// The service's own refusal says 691; NetworkManager's pptp plugin reports the same refusal as
// 800, which also stands for other failures: either way the switch is made again by hanging up
// first, and only a link that then comes up shows the refusal, remembered for the sign-in.
class RefusedSecondSessionTest : public SeamlessTest,
                                 public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(RefusedSecondSessionTest, FallsBackToHangingUpFirstForTheSignIn) {
    ConnectFirst(false);
    ras->SetOneSession(true, GetParam());
    const std::size_t dials = Dials();
    log.Clear();

    const std::optional<Answered> answer = SwitchTo(false);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->outcome, Answered::Outcome::Done)
        << ::testing::PrintToString(Describe(log.Events()));
    WaitUntilSettled();
    const auto all = ras->Dials();
    const std::vector<platform::ras::SimulatedRas::DialRecord> tried(
        all.begin() + static_cast<std::ptrdiff_t>(dials), all.end());
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_FALSE(tried[0].upBeside.empty());  // refused beside the link
    EXPECT_TRUE(tried[1].upBeside.empty());   // then dialed after the hang-up
    const std::vector<LinkUp> ups = Of<LinkUp>(log.Events());
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_FALSE(ups[0].seamless);
    EXPECT_TRUE(Of<LinkKept>(log.Events()).empty());
    EXPECT_EQ(ras->LinksUp(), 1);

    // Remembered: the next switch of this sign-in hangs up first at once.
    const std::optional<Answered> next = SwitchTo(false);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->outcome, Answered::Outcome::Done);
    EXPECT_TRUE(ras->Dials().back().upBeside.empty());
    EXPECT_EQ(Dials(), dials + 3);
}

INSTANTIATE_TEST_SUITE_P(Codes, RefusedSecondSessionTest,
                         ::testing::Values(platform::ras::ERROR_AUTHENTICATION_FAILURE,
                                           platform::ras::ERROR_AUTOMATIC_VPN_FAILED));

TEST_F(SeamlessTest, A800ThatFailsAgainWhenHangingUpFirstIsNotTakenForARefusal) {
    preferences.reconnectTimes = 0;
    ConnectFirst(false);
    ras->FailNextDials(platform::ras::ERROR_AUTOMATIC_VPN_FAILED, 2);
    log.Clear();
    const std::optional<Answered> answer = SwitchTo(false);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->outcome, Answered::Outcome::Failed);
    WaitUntilSettled();
    EXPECT_EQ(ras->LinksUp(), 0);

    // The next switch from a link that is up goes beside it again.
    ASSERT_TRUE(SwitchAndWaitUp());
    const std::optional<Answered> next = SwitchTo(false);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->outcome, Answered::Outcome::Done);
    EXPECT_FALSE(ras->Dials().back().upBeside.empty());
}

TEST_F(SeamlessTest, ADisconnectWhileTheNewLineDialsEndsBothLinks) {
    script.stepDelay = 400ms;
    ConnectFirst(false);
    log.Clear();
    SwitchChoice choice;
    choice.useL2tp = false;
    session->Switch("[thread]test:ConnectVPN", choice);
    ASSERT_TRUE(
        WaitForEvent([](const SessionEvent& e) { return std::holds_alternative<DialStarted>(e); }));
    ASSERT_EQ(ras->LinksUp(), 1);  // the old link, beside the new dial
    const RequestId id = session->Disconnect("[thread]test:DisconnectVPNLink");
    ASSERT_TRUE(log.WaitFor(
        [&](const std::vector<SessionEvent>& events) { return AnswerTo(events, id).has_value(); }));
    // Answered once both are gone.
    EXPECT_EQ(ras->LinksUp(), 0);
    RunFor(3s);
    EXPECT_EQ(ras->LinksUp(), 0);
    const std::vector<LinkEnded> ends = Of<LinkEnded>(log.Events());
    ASSERT_EQ(ends.size(), 1u) << ::testing::PrintToString(Describe(log.Events()));
    EXPECT_TRUE(ends[0].final);
    EXPECT_TRUE(Of<LinkUp>(log.Events()).empty());
    EXPECT_EQ(session->Status().state, SessionStatus::State::SignedIn);
}

TEST_F(SeamlessTest, ASwitchCanAskToHangUpFirst) {
    ConnectFirst(false);
    log.Clear();
    const std::optional<Answered> answer = SwitchTo(false, false);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->outcome, Answered::Outcome::Done);
    EXPECT_TRUE(ras->Dials().back().upBeside.empty());
    const std::vector<LinkUp> ups = Of<LinkUp>(log.Events());
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_FALSE(ups[0].seamless);
}

}  // namespace
}  // namespace orvalen::session::test
