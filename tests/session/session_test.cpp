// The switching session on its own, against the development server and the simulated service:
// a switch step by step, what follows the end of a link, and the ends that belong to the user.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "app/text_convert.h"
#include "dialer/ras_states.h"
#include "rpc/manager_client.h"
#include "tests/session/session_fixture.h"

namespace orvalen::session::test {
namespace {

using namespace std::chrono_literals;
using platform::ras::ERROR_AUTHENTICATION_FAILURE;

std::vector<std::string> Ends(const std::vector<SessionEvent>& events) {
    std::vector<std::string> ends;
    for (const std::string& name : Describe(events)) {
        if (name.rfind("ended", 0) == 0) {
            ends.push_back(name);
        }
    }
    return ends;
}

bool GaveUpOrStopped(const std::vector<SessionEvent>& events) {
    for (const LinkEnded& e : Of<LinkEnded>(events)) {
        if (e.decision.action == AfterLinkEnd::GiveUp || !e.abnormal) {
            return true;
        }
    }
    return false;
}

TEST_F(SessionTest, ASwitchWhileConnectedHangsUpThenDialsStepByStep) {
    Start();
    SignIn();
    FetchLines();
    ASSERT_TRUE(SwitchAndWaitUp());
    log.Clear();

    ASSERT_TRUE(SwitchAndWaitUp());

    std::vector<std::string> steps;
    for (const std::string& name : Describe(log.Events())) {
        if (name != "account:0" && name != "tick" && name != "ipstats" && name != "keepalive:0" &&
            name.rfind("answered:", 0) != 0) {
            steps.push_back(name);
        }
    }
    const std::vector<std::string> expected = {
        "step1",  "step5",  "ended:switching", "step6",   "step2",   "step7",
        "step9",  "step12", "step10",          "state0",  "state1",  "state2",
        "state3", "state4", "state5",          "state14", "dialing", "up"};
    // The dial's start and its first states race: "dialing" may come anywhere after step 10.
    auto withoutDialing = [](std::vector<std::string> v) {
        std::erase(v, "dialing");
        return v;
    };
    EXPECT_EQ(withoutDialing(steps), withoutDialing(expected));
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "dialing"), 1);
    // The old link was hung up, once, before the new one was dialed.
    EXPECT_EQ(ras->HangUps(), 1);
    EXPECT_EQ(Dials(), 2u);
    const LinkUp up = Of<LinkUp>(log.Events()).back();
    EXPECT_EQ(up.line.dialed, WStringToUtf8(ras->Dials().back().phoneNumber));
    EXPECT_EQ(session->Status().state, SessionStatus::State::Connected);
}

// ---- What follows the end of a link -------------------------------------------------------------

struct EndCase {
    const char* what;
    int reconnectTimes;
    bool autoSwitch;
    int failDials;    // the dials that fail (691) first; -1 every one
    bool dropOnceUp;  // the link drops once it is up
    std::vector<std::string> ends;
    std::vector<long long> waits;  // before each reconnect, program ms
    std::size_t dials;
    bool endsUp;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.what;
}

class LinkEndTest : public SessionTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LinkEndTest, FollowsTheRules) {
    const EndCase& c = GetParam();
    preferences.reconnectTimes = c.reconnectTimes;
    preferences.autoSwitch = c.autoSwitch;
    preferences.autoSwitchSeconds = 600;
    Start();
    SignIn();
    FetchLines();
    if (c.failDials != 0) {
        ras->FailNextDials(ERROR_AUTHENTICATION_FAILURE, c.failDials);
    }
    session->Switch("[thread]test:ConnectVPN");
    if (c.dropOnceUp) {
        ASSERT_TRUE(
            WaitForEvent([](const SessionEvent& e) { return std::holds_alternative<LinkUp>(e); }));
        ASSERT_TRUE(ras->DropLink());
    }
    ASSERT_TRUE(log.WaitFor([&](const std::vector<SessionEvent>& events) {
        return Ends(events).size() >= c.ends.size() && Dials() >= c.dials &&
               (c.endsUp ? Of<LinkUp>(events).size() == (c.dropOnceUp ? 2u : 1u)
                         : GaveUpOrStopped(events));
    })) << ::testing::PrintToString(Describe(log.Events()));
    RunFor(200s);

    const std::vector<SessionEvent> events = log.Events();
    EXPECT_EQ(Ends(events), c.ends);
    std::vector<long long> waits;
    for (const LinkEnded& e : Of<LinkEnded>(events)) {
        if (e.abnormal && e.decision.action != AfterLinkEnd::GiveUp) {
            waits.push_back(e.wait.count());
        }
    }
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(Dials(), c.dials);
    EXPECT_EQ(ras->LinkUp(), c.endsUp);
    if (c.endsUp) {
        // A link that came up restores the attempts.
        EXPECT_EQ(session->Status().reconnectsLeft, c.reconnectTimes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LinkEndTest,
    ::testing::Values(
        EndCase{"never: a lost link ends", 0, false, 0, true, {"ended:giveup"}, {}, 1, false},
        EndCase{"three attempts against dials that always fail, each waiting longer",
                3,
                false,
                -1,
                false,
                {"ended:retry1", "ended:retry2", "ended:retry3", "ended:giveup"},
                {3000, 6000, 12000},
                4,
                false},
        EndCase{"a reconnect that comes up restores the attempts",
                3,
                false,
                1,
                false,
                {"ended:retry1"},
                {3000},
                2,
                true},
        EndCase{"always, until a dial comes up",
                6,
                false,
                3,
                false,
                {"ended:always", "ended:always", "ended:always"},
                {3000, 6000, 12000},
                4,
                true},
        EndCase{"automatic switching: a lost link is replaced at once, uncounted",
                0,
                true,
                0,
                true,
                {"ended:nextline"},
                {0},
                2,
                true}));

// ---- Ends that belong to the user ---------------------------------------------------------------

// "断开连接" during a dial ends it for good: even with "always" nothing reconnects, and the end
// is not reported as abnormal.
TEST_F(SessionTest, DisconnectDuringADialNeverReconnects) {
    preferences.reconnectTimes = kReconnectAlways;
    script.stepDelay = 2000ms;  // a dial of many seconds of program time
    Start();
    SignIn();
    FetchLines();
    session->Switch("[thread]test:ConnectVPN");
    ASSERT_TRUE(
        WaitForEvent([](const SessionEvent& e) { return std::holds_alternative<DialStarted>(e); }));

    session->Disconnect("[thread]test:DisconnectVPNLink");
    ASSERT_TRUE(
        WaitForEvent([](const SessionEvent& e) { return std::holds_alternative<LinkEnded>(e); }));
    RunFor(120s);

    const std::vector<LinkEnded> ends = Of<LinkEnded>(log.Events());
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].abnormal);
    EXPECT_EQ(ends[0].failure.kind, FailureKind::None);
    EXPECT_EQ(Dials(), 1u);
    EXPECT_FALSE(ras->LinkUp());
    EXPECT_TRUE(Of<ReconnectStarting>(log.Events()).empty());
    EXPECT_EQ(session->Status().state, SessionStatus::State::SignedIn);
}

// A fetch and a waiting reconnect never run together: the user's fetch ends the wait, and no
// reconnect runs against the lists being replaced.
TEST_F(SessionTest, AFetchEndsAReconnectThatWaits) {
    preferences.reconnectTimes = kReconnectAlways;
    Start();
    SignIn();
    FetchLines();
    ras->FailNextDials(ERROR_AUTHENTICATION_FAILURE, -1);
    session->Switch("[thread]test:ConnectVPN");
    ASSERT_TRUE(WaitForEvent(
        [](const SessionEvent& e) { return std::holds_alternative<ReconnectWaiting>(e); }));

    log.Clear();
    session->FetchLines(0, false, "[thread]test:FetchLines");
    ASSERT_TRUE(WaitForEvent(
        [](const SessionEvent& e) { return std::holds_alternative<LinesFetched>(e); }));
    RunFor(120s);

    EXPECT_EQ(Dials(), 1u);
    EXPECT_TRUE(Of<ReconnectStarting>(log.Events()).empty());
    EXPECT_TRUE(Of<ConnectStepped>(log.Events()).empty());
    EXPECT_EQ(Of<LinesFetched>(log.Events()).back().code, 0);
    // The dropped wait is an end the front ends hear of (the tray stops showing a dial).
    const std::vector<LinkEnded> ends = Of<LinkEnded>(log.Events());
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].final);
    EXPECT_FALSE(ends[0].abnormal);
    EXPECT_EQ(session->Status().state, SessionStatus::State::SignedIn);
}

// Signing out ends the session's link work: a waiting reconnect never dials, and a link up is
// hung up and its entry deleted, so that a new sign-in starts from no link.
TEST_F(SessionTest, SigningOutEndsTheLinkAndTheWaits) {
    struct Case {
        const char* what;
        bool connected;  // else: a reconnect waits
    };
    for (const Case c : {Case{"connected", true}, Case{"a reconnect waits", false}}) {
        SCOPED_TRACE(c.what);
        preferences.reconnectTimes = kReconnectAlways;
        Start();
        SignIn();
        FetchLines();
        if (c.connected) {
            ASSERT_TRUE(SwitchAndWaitUp());
        } else {
            ras->FailNextDials(ERROR_AUTHENTICATION_FAILURE, -1);
            session->Switch("[thread]test:ConnectVPN");
            ASSERT_TRUE(WaitForEvent(
                [](const SessionEvent& e) { return std::holds_alternative<ReconnectWaiting>(e); }));
        }
        const std::size_t dials = Dials();

        session->SignOut("[thread]test:Logout");
        ASSERT_TRUE(WaitForEvent([](const SessionEvent& e) {
            const auto* out = std::get_if<SignedOut>(&e);
            return out != nullptr && out->code == 0;
        }));
        RunFor(120s);

        EXPECT_EQ(Dials(), dials);
        EXPECT_FALSE(ras->LinkUp());
        EXPECT_FALSE(ras->Entry(phoneBook, L"cdvpn").has_value());
        EXPECT_EQ(session->Status().state, SessionStatus::State::SignedOut);

        // Signed in again, a switch starts from no link: nothing to hang up first.
        ras->FailNextDials(0, 0);
        log.Clear();
        SignIn();
        const int hangUps = ras->HangUps();
        ASSERT_TRUE(SwitchAndWaitUp());
        EXPECT_EQ(ras->HangUps(), hangUps);
        EXPECT_EQ(Of<ConnectStepped>(log.Events()).front().step, kStepSwitchStarts);
        EXPECT_EQ(Of<ConnectStepped>(log.Events())[1].step, kStepCheckingUser);
        session->Close();
        session.reset();
        server.reset();
        log.Clear();
    }
}

// The waits space the automatic reconnects; a switch the user asks for starts a fresh count.
TEST_F(SessionTest, AUserSwitchStartsTheWaitsAfresh) {
    preferences.reconnectTimes = 2;
    Start();
    SignIn();
    FetchLines();
    ras->FailNextDials(ERROR_AUTHENTICATION_FAILURE, -1);
    session->Switch("[thread]test:ConnectVPN");
    ASSERT_TRUE(log.WaitFor(GaveUpOrStopped));
    ASSERT_EQ(Ends(log.Events()),
              (std::vector<std::string>{"ended:retry1", "ended:retry2", "ended:giveup"}));

    log.Clear();
    session->Switch("[thread]test:ConnectVPN");
    ASSERT_TRUE(
        WaitForEvent([](const SessionEvent& e) { return std::holds_alternative<LinkEnded>(e); }));
    EXPECT_EQ(Of<LinkEnded>(log.Events()).front().wait, 3000ms);
}

// A switch that learns of a sign-in elsewhere stops at once: nothing is dialed.
TEST_F(SessionTest, ASignInElsewhereStopsTheSwitchBeforeItDials) {
    Start();
    SignIn();
    FetchLines();
    ASSERT_EQ(server->EndSessionsOf("demo"), 1);
    session->Switch("[thread]test:ConnectVPN");
    ASSERT_TRUE(WaitForEvent(
        [](const SessionEvent& e) { return std::holds_alternative<SignedInElsewhere>(e); }));
    RunFor(60s);
    EXPECT_EQ(Dials(), 0u);
    EXPECT_TRUE(Of<ReconnectStarting>(log.Events()).empty());
    EXPECT_TRUE(Of<DialStarted>(log.Events()).empty());
    // Nothing more starts once the session is over.
    session->Switch("[thread]test:ConnectVPN");
    RunFor(10s);
    EXPECT_EQ(Dials(), 0u);
}

// While a link is up the account's record is refreshed on the keep-alive's rhythm: the time the
// server counts down shows, and an account that ran out ends its link.
TEST_F(SessionTest, TheAccountIsRefreshedWhileConnectedAndAnEmptyOneEndsTheLink) {
    Start();
    SignIn();
    FetchLines();
    ASSERT_TRUE(SwitchAndWaitUp());
    ASSERT_TRUE(server->State().SetBalance("demo", devserver::Balance{7'200'000, 0.0}));
    ASSERT_TRUE(WaitForEvent([](const SessionEvent& e) {
        const auto* checked = std::get_if<AccountChecked>(&e);
        return checked != nullptr && checked->refresh && checked->account.LeftTime == 7'200'000;
    }));
    EXPECT_TRUE(Of<LinkEnded>(log.Events()).empty());

    ASSERT_TRUE(server->State().SetBalance("demo", devserver::Balance{0, 0.0}));
    ASSERT_TRUE(WaitForEvent([](const SessionEvent& e) {
        const auto* ended = std::get_if<LinkEnded>(&e);
        return ended != nullptr && ended->final;
    }));
    EXPECT_FALSE(session->Status().state == SessionStatus::State::Connected);
}

// A failed account check goes on with the last record the server gave; when that record has
// nothing left, the connect ends saying the check failed.
TEST_F(SessionTest, AFailedAccountCheckGoesOnWithTheLastRecord) {
    Start();
    SignIn();
    FetchLines();
    std::string error;
    server->SetFault("GetUserInfo", *devserver::ParseFault("code=5,count=1", error));
    ASSERT_TRUE(SwitchAndWaitUp());
    EXPECT_EQ(Dials(), 1u);

    // The record the server gives next has nothing left; the check after it fails.
    ASSERT_TRUE(server->State().SetBalance("demo", devserver::Balance{0, 0.0}));
    session->Disconnect("[thread]test:DisconnectVPNLink");
    ASSERT_TRUE(
        WaitForEvent([](const SessionEvent& e) { return std::holds_alternative<LinkEnded>(e); }));
    session->Switch("[thread]test:ConnectVPN");  // learns of the empty account
    ASSERT_TRUE(WaitForEvent([](const SessionEvent& e) {
        const auto* step = std::get_if<ConnectStepped>(&e);
        return step != nullptr && step->step == kStepNoTimeOrTraffic;
    }));
    log.Clear();
    server->SetFault("GetUserInfo", *devserver::ParseFault("code=5,count=1", error));
    session->Switch("[thread]test:ConnectVPN");
    ASSERT_TRUE(WaitForEvent([](const SessionEvent& e) {
        const auto* step = std::get_if<ConnectStepped>(&e);
        return step != nullptr && step->step == kStepNoTimeOrTraffic;
    }));
    const ConnectStepped stopped = Of<ConnectStepped>(log.Events()).back();
    EXPECT_EQ(stopped.failure.kind, FailureKind::UserCheckFailed);
    EXPECT_EQ(Dials(), 1u);
}

// Over PPTP only the lines with a PPTP address are dialed: a chosen line without one is "no line",
// and nothing is dialed.
TEST_F(SessionTest, PptpNeverDialsALineWithoutAPptpAddress) {
    preferences.useL2tp = false;
    Start();
    SignIn();
    FetchLines();
    const std::shared_ptr<const LineLists> lists = session->Status().lists;
    int withoutPptp = -1;
    for (std::size_t i = 0; i < lists->dynamicLines.size(); ++i) {
        const DynamicLine& line = lists->dynamicLines[i];
        if (!line.city.empty() && line.pptp.empty()) {
            withoutPptp = static_cast<int>(i);
            break;
        }
    }
    ASSERT_GE(withoutPptp, 0) << "the demo data has a city that serves L2TP only";
    LineSelection selection;
    selection.rowLine = withoutPptp;
    session->SetSelection(selection);
    // Refused before anything runs: there is nothing to pick over PPTP.
    const RequestId id = session->Switch("[thread]test:ConnectVPN");
    ASSERT_TRUE(WaitForEvent([id](const SessionEvent& e) {
        const auto* a = std::get_if<Answered>(&e);
        return a != nullptr && a->id == id;
    }));
    const Answered refused = Of<Answered>(log.Events()).back();
    EXPECT_EQ(refused.refusal, Answered::Refusal::NothingToPick);
    EXPECT_EQ(refused.failure.kind, FailureKind::NothingToPick);
    EXPECT_TRUE(Of<LinkEnded>(log.Events()).empty());
    EXPECT_EQ(Dials(), 0u);

    // Anywhere: every pick has an address to dial.
    session->SetSelection(LineSelection{});
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(SwitchAndWaitUp());
        EXPECT_FALSE(ras->Dials().back().phoneNumber.empty());
        EXPECT_EQ(ras->Dials().back().vpnStrategy, platform::ras::VS_PptpOnly);
    }
}

// A login the server took but answered after the client gave up left a session of the user's own:
// the next attempt replaces it, rather than asking whether to sign "the other user" out.
TEST_F(SessionTest, ALoginAnsweredTooLateIsReplacedByTheNextWithoutAsking) {
    ioTimeoutMs = 300;
    Start();
    std::string error;
    server->SetFault("UserLoginWithLinkInfo", *devserver::ParseFault("delay=900,count=1", error));
    session->SignIn(L"demo", L"demo123", false, "[thread]test:Login");
    ASSERT_TRUE(WaitForEvent([](const SessionEvent& e) {
        const auto* answered = std::get_if<SignInAnswered>(&e);
        return answered != nullptr && answered->code == kCodeServerNoAnswer;
    }));
    // The server went on and signed the user in.
    for (int i = 0; i < 300 && server->State().Sessions().LiveCount() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(server->State().Sessions().LiveCount(), 1u);

    log.Clear();
    session->SignIn(L"demo", L"demo123", false, "[thread]test:Login");
    ASSERT_TRUE(WaitForEvent(
        [](const SessionEvent& e) { return std::holds_alternative<SignInAnswered>(e); }));
    EXPECT_EQ(Of<SignInAnswered>(log.Events()).front().code, 0);
    EXPECT_EQ(server->State().Sessions().LiveCount(), 1u);
}

// A service that is not there (no NetworkManager, say): no entry can be written.
class AbsentService : public platform::ras::SimulatedRas {
  public:
    std::uint32_t WriteEntry(const std::string&, const std::wstring&,
                             const platform::ras::RasEntry&,
                             const std::vector<platform::ras::RasCredentials>&) override {
        return platform::ras::ERROR_RASMAN_CANNOT_INITIALIZE;
    }
};

// An entry that cannot be written ends the attempt before a dial: nothing can be hung up.
TEST_F(SessionTest, AnEntryThatCannotBeWrittenStartsNoDial) {
    ras = std::make_shared<AbsentService>();
    Start();
    SignIn();
    FetchLines();
    session->Switch("[thread]test:ConnectVPN");
    ASSERT_TRUE(
        WaitForEvent([](const SessionEvent& e) { return std::holds_alternative<LinkEnded>(e); }));
    const LinkEnded end = Of<LinkEnded>(log.Events()).back();
    EXPECT_EQ(end.failure.kind, FailureKind::EntryNotWritten);
    EXPECT_EQ(end.failure.code, platform::ras::ERROR_RASMAN_CANNOT_INITIALIZE);
    EXPECT_FALSE(end.failure.serviceText.empty());
    EXPECT_TRUE(Of<DialStarted>(log.Events()).empty());
    EXPECT_EQ(Dials(), 0u);
}

}  // namespace
}  // namespace orvalen::session::test
