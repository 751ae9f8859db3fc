// The session's contract where phases interleave or a request cannot be met: the user's end is
// final whichever phase it lands in, every request is answered with its own outcome, and a
// request's choice changes nothing the front end holds.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devserver/faults.h"
#include "dialer/ras_states.h"
#include "tests/session/session_fixture.h"

namespace orvalen::session::test {
namespace {

using namespace std::chrono_literals;
using platform::ras::ERROR_AUTHENTICATION_FAILURE;

class SessionFaultTest : public SessionTest {
  protected:
    std::optional<Answered> WaitForAnswer(RequestId id, std::chrono::milliseconds timeout = 20s) {
        log.WaitFor(
            [&](const std::vector<SessionEvent>& events) {
                return AnswerTo(events, id).has_value();
            },
            timeout);
        return AnswerTo(log.Events(), id);
    }
    bool WaitForStep(ConnectStep step) {
        return WaitForEvent([step](const SessionEvent& e) {
            const auto* s = std::get_if<ConnectStepped>(&e);
            return s != nullptr && s->step == step;
        });
    }
    // The final ends after event index from that nothing follows (no reconnect).
    static int FinalEndsFrom(const std::vector<SessionEvent>& events, std::size_t from) {
        int ends = 0;
        for (std::size_t i = from; i < events.size(); ++i) {
            if (const auto* e = std::get_if<LinkEnded>(&events[i]); e != nullptr && e->final) {
                ++ends;
            }
        }
        return ends;
    }
};

// ---- The user's end, whichever phase it lands in ------------------------------------------------

enum class End { Disconnect, SignOut, SignedInElsewhere };

struct EndCase {
    const char* what;
    End end;
    // Where it lands: in the hang-up that begins a switch (a slow hang-up), or in the line
    // choice of a switch whose best-server call fails slowly.
    bool inSwitchHangUp;
};

// Program time in these cases (each runs in a process of its own): slow enough that a hang-up
// (3 s of program time) lasts 150 ms, or that the keep-alive, which reports each answer a
// period (30 s) after its call, brings a 111 within 1.2 s, well inside a 2.5 s line choice.
const char* TimeScaleOf(const EndCase& c) {
    return c.inSwitchHangUp ? "0.05" : "0.02";
}

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.what;
}

class UserEndTest : public SessionFaultTest, public ::testing::WithParamInterface<EndCase> {
  protected:
    UserEndTest() { setenv("ORVALEN_TIME_SCALE", TimeScaleOf(GetParam()), 1); }
};

TEST_P(UserEndTest, NothingReconnectsAndTheEndIsReportedOnce) {
    const EndCase& c = GetParam();
    preferences.reconnectTimes = kReconnectAlways;
    script.hangUpDelay = 2500ms;  // the link goes slowly: the end lands inside the hang-up
    Start();
    SignIn();
    FetchLines();
    if (c.inSwitchHangUp) {
        ASSERT_TRUE(SwitchAndWaitUp());
    }
    const std::size_t dials = Dials();
    std::string error;
    // The best-server call answers "failed" (17), slowly: the end lands in the line choice. A
    // 111 reaches the session through the keep-alive (every 1.5 s here) meanwhile.
    server->SetFault(
        "GetMixedDialBestConnectServerInfoInRegion",
        *devserver::ParseFault(
            c.end == End::SignedInElsewhere ? "code=17,delay=2500" : "code=17,delay=400", error));
    log.Clear();
    session->Switch("[thread]test:ConnectVPN");
    ASSERT_TRUE(WaitForStep(c.inSwitchHangUp ? kStepDisconnecting : kStepGettingLine));

    std::optional<RequestId> request;
    switch (c.end) {
        case End::Disconnect:
            request = session->Disconnect("[thread]test:DisconnectVPNLink");
            break;
        case End::SignOut:
            request = session->SignOut("[thread]test:Logout");
            break;
        case End::SignedInElsewhere:
            ASSERT_EQ(server->EndSessionsOf("demo"), 1);
            ASSERT_TRUE(WaitForEvent([](const SessionEvent& e) {
                return std::holds_alternative<SignedInElsewhere>(e);
            }));
            break;
    }
    if (request) {
        const std::optional<Answered> answer = WaitForAnswer(*request);
        ASSERT_TRUE(answer.has_value()) << ::testing::PrintToString(Describe(log.Events()));
        EXPECT_EQ(answer->outcome, Answered::Outcome::Done);
    }
    // Long enough for any reconnect (3 s of waiting) and its dial.
    ASSERT_TRUE(log.WaitFor([&](const std::vector<SessionEvent>& events) {
        return FinalEndsFrom(events, 0) > 0;
    })) << ::testing::PrintToString(Describe(log.Events()));
    server->ClearFaults();
    RunFor(20s);

    const std::vector<SessionEvent> events = log.Events();
    EXPECT_EQ(Dials(), dials) << ::testing::PrintToString(Describe(events));
    EXPECT_TRUE(Of<ReconnectStarting>(events).empty())
        << ::testing::PrintToString(Describe(events));
    EXPECT_TRUE(Of<ReconnectWaiting>(events).empty());
    EXPECT_TRUE(Of<LinkUp>(events).empty());
    EXPECT_FALSE(ras->LinkUp());
    // Exactly one final end: a second one was the end of the hang-up taken for a lost link.
    EXPECT_EQ(FinalEndsFrom(events, 0), 1) << ::testing::PrintToString(Describe(events));
    // A switch after a plain Disconnect works again: the end was the user's, not the session's.
    if (c.end == End::Disconnect) {
        ras->FailNextDials(0, 0);
        EXPECT_TRUE(SwitchAndWaitUp());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, UserEndTest,
    ::testing::Values(EndCase{"disconnect in the hang-up of a switch", End::Disconnect, true},
                      EndCase{"sign-out in the hang-up of a switch", End::SignOut, true},
                      EndCase{"111 in the hang-up of a switch", End::SignedInElsewhere, true},
                      EndCase{"disconnect while the line choice fails", End::Disconnect, false},
                      EndCase{"sign-out while the line choice fails", End::SignOut, false},
                      EndCase{"111 while the line choice fails", End::SignedInElsewhere, false}));

// ---- Requests that cannot be met are refused, and say why
// ----------------------------------------

// A watcher (the control interface's State property) hears of a sign-in when it begins, not only
// at its answer: the state is "signing in" meanwhile.
TEST_F(SessionFaultTest, ASignInIsToldWhenItBegins) {
    devserver::Fault slow;
    slow.delayMs = 300;
    slow.count = 1;
    Start();
    server->SetFault("UserLoginWithLinkInfo", slow);
    session->SignIn(L"demo", L"demo123", false, "[thread]test:Login");
    ASSERT_TRUE(WaitForEvent(
        [](const SessionEvent& e) { return std::holds_alternative<SignInStarted>(e); }));
    EXPECT_EQ(session->Status().state, SessionStatus::State::SigningIn);
    ASSERT_TRUE(WaitForEvent(
        [](const SessionEvent& e) { return std::holds_alternative<SignInAnswered>(e); }));
    const std::vector<std::string> names = Describe(log.Events());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "signing-in") << ::testing::PrintToString(names);
}

TEST_F(SessionFaultTest, SwitchAndFetchAreRefusedWhileSignedOut) {
    Start();
    // Before the first sign-in, and after a sign-out.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before signing in" : "after signing out");
        const RequestId switched = session->Switch("[thread]test:ConnectVPN");
        const RequestId fetched = session->FetchLines(0, false, "[thread]test:FetchLines");
        for (const RequestId id : {switched, fetched}) {
            const std::optional<Answered> answer = WaitForAnswer(id);
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->outcome, Answered::Outcome::Refused);
            EXPECT_EQ(answer->refusal, Answered::Refusal::NotSignedIn);
        }
        RunFor(10s);
        EXPECT_EQ(Dials(), 0u);
        EXPECT_TRUE(Of<LinesFetched>(log.Events()).empty());
        if (round == 0) {
            SignIn();
            log.Clear();
            const RequestId out = session->SignOut("[thread]test:Logout");
            ASSERT_TRUE(WaitForAnswer(out).has_value());
        }
    }
}

TEST_F(SessionFaultTest, AnImpossibleSwitchIsRefusedAndTheLinkStays) {
    Start();
    SignIn();
    FetchLines();
    ASSERT_TRUE(SwitchAndWaitUp());
    const int hangUps = ras->HangUps();
    const std::size_t dials = Dials();

    struct Case {
        const char* what;
        SwitchChoice choice;
    };
    LineSelection emptySearch;
    emptySearch.searchResult = true;
    // A city's line without a PPTP address of its own, asked for over PPTP.
    const std::shared_ptr<const LineLists> lists = session->Status().lists;
    LineSelection noPptpRow;
    for (std::size_t i = 0; i < lists->dynamicLines.size() && noPptpRow.rowLine < 0; ++i) {
        if (!lists->dynamicLines[i].city.empty() && lists->dynamicLines[i].pptp.empty()) {
            noPptpRow.rowLine = static_cast<int>(i);
        }
    }
    ASSERT_GE(noPptpRow.rowLine, 0) << "the demo data has a city without a PPTP address";
    std::vector<Case> cases = {
        {"an empty search", SwitchChoice{std::nullopt, emptySearch, nullptr}},
        {"a line without PPTP over PPTP", SwitchChoice{false, noPptpRow, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.Clear();
        const RequestId id = session->Switch("[thread]test:ConnectVPN", c.choice);
        const std::optional<Answered> answer = WaitForAnswer(id);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->outcome, Answered::Outcome::Refused);
        EXPECT_EQ(answer->refusal, Answered::Refusal::NothingToPick);
        EXPECT_EQ(answer->failure.kind, FailureKind::NothingToPick);
        RunFor(5s);
        EXPECT_EQ(ras->HangUps(), hangUps);
        EXPECT_EQ(Dials(), dials);
        EXPECT_TRUE(ras->LinkUp());
        EXPECT_EQ(session->Status().state, SessionStatus::State::Connected);
        EXPECT_TRUE(Of<ConnectStepped>(log.Events()).empty());
    }
}

// ---- A request's choice is its own --------------------------------------------------------------

TEST_F(SessionFaultTest, ARequestsChoiceHoldsForItsSwitchOnly) {
    preferences.useL2tp = true;
    Start();
    SignIn();
    FetchLines();
    const std::shared_ptr<const LineLists> windowLists = session->Status().lists;

    // A caller's fetch: its lists come with the answer, the session's stay.
    const RequestId fetch =
        session->FetchLines(1, false, "[thread]test:FetchLines", FetchUse::ForCaller);
    const std::optional<Answered> fetched = WaitForAnswer(fetch);
    ASSERT_TRUE(fetched.has_value());
    ASSERT_EQ(fetched->outcome, Answered::Outcome::Done);
    ASSERT_NE(fetched->lists, nullptr);
    EXPECT_EQ(fetched->lists->lineType, 1);
    EXPECT_EQ(session->Status().lists, windowLists);
    EXPECT_EQ(Of<LinesFetched>(log.Events()).size(), 1u);  // the window's own fetch only

    // A switch to a static line over PPTP from the caller's lists.
    SwitchChoice choice;
    choice.useL2tp = false;
    choice.lists = fetched->lists;
    LineSelection all;
    all.provinceIndex = 0;
    choice.selection = all;
    const RequestId switched = session->Switch("[thread]test:ConnectVPN", choice);
    const std::optional<Answered> up = WaitForAnswer(switched);
    ASSERT_TRUE(up.has_value());
    ASSERT_EQ(up->outcome, Answered::Outcome::Done)
        << ::testing::PrintToString(Describe(log.Events()));
    LinkUp first = Of<LinkUp>(log.Events()).back();
    EXPECT_FALSE(first.line.l2tp);
    EXPECT_EQ(first.line.lineType, 1);

    // The next plain switch is the front end's: L2TP on the dynamic lines.
    ASSERT_TRUE(SwitchAndWaitUp());
    const LinkUp second = Of<LinkUp>(log.Events()).back();
    EXPECT_TRUE(second.line.l2tp);
    EXPECT_EQ(second.line.lineType, 0);
    EXPECT_EQ(session->Status().selection.provinceIndex, -1);
    EXPECT_EQ(session->Status().preferences.useL2tp, std::optional<bool>(true));
}

// ---- Every request answered with its own outcome ------------------------------------------------

TEST_F(SessionFaultTest, ASwitchIsAnsweredByItsFirstFailureWhileReconnectsGoOn) {
    preferences.reconnectTimes = kReconnectAlways;
    Start();
    SignIn();
    FetchLines();
    ras->FailNextDials(ERROR_AUTHENTICATION_FAILURE, -1);
    const RequestId id = session->Switch("[thread]test:ConnectVPN");
    const std::optional<Answered> answer = WaitForAnswer(id);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->outcome, Answered::Outcome::Failed);
    EXPECT_EQ(answer->failure.kind, FailureKind::DialError);
    EXPECT_EQ(answer->failure.code, ERROR_AUTHENTICATION_FAILURE);
    // Answered before the reconnects: the first failure is the switch's outcome.
    EXPECT_LE(Dials(), 2u);
    ASSERT_TRUE(WaitForEvent(
        [](const SessionEvent& e) { return std::holds_alternative<ReconnectWaiting>(e); }));
}

// A refusal that waits for the user (another L2TP connection of the user's, no plugin for the
// VPN type) is not retried in a loop of instant failures, whatever the reconnect rule.
TEST_F(SessionFaultTest, ARefusalThatWaitsForTheUserIsNotRetried) {
    for (const std::uint32_t code : {platform::ras::ERROR_PORT_NOT_AVAILABLE,
                                     platform::ras::ERROR_DEVICETYPE_DOES_NOT_EXIST}) {
        SCOPED_TRACE(code);
        preferences.reconnectTimes = kReconnectAlways;
        Start();
        SignIn();
        FetchLines();
        ras->FailNextDials(code, -1);
        session->Switch("[thread]test:ConnectVPN");
        ASSERT_TRUE(log.WaitFor([](const std::vector<SessionEvent>& events) {
            for (const LinkEnded& e : Of<LinkEnded>(events)) {
                if (e.final) {
                    return true;
                }
            }
            return false;
        })) << ::testing::PrintToString(Describe(log.Events()));
        RunFor(120s);
        EXPECT_EQ(Dials(), 1u);
        EXPECT_TRUE(Of<ReconnectStarting>(log.Events()).empty());
        const LinkEnded end = Of<LinkEnded>(log.Events()).back();
        EXPECT_EQ(end.decision.action, AfterLinkEnd::GiveUp);
        EXPECT_EQ(end.failure.code, code);
        session->Close();
        session.reset();
        server.reset();
        ras.reset();
        log.Clear();
    }
}

TEST_F(SessionFaultTest, ADisconnectWithNothingToEndIsAnsweredAtOnce) {
    Start();
    SignIn();
    const RequestId id = session->Disconnect("[thread]test:DisconnectVPNLink");
    const std::optional<Answered> answer = WaitForAnswer(id, 2s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->outcome, Answered::Outcome::Done);
    EXPECT_TRUE(Of<LinkEnded>(log.Events()).empty());
}

// ---- Ends that say why --------------------------------------------------------------------------

TEST_F(SessionFaultTest, ASignInElsewhereHangsUpTheLinkAndSaysSo) {
    Start();
    SignIn();
    FetchLines();
    ASSERT_TRUE(SwitchAndWaitUp());
    ASSERT_EQ(server->EndSessionsOf("demo"), 1);
    // The keep-alive learns of it within its period.
    ASSERT_TRUE(WaitForEvent([](const SessionEvent& e) {
        const auto* ended = std::get_if<LinkEnded>(&e);
        return ended != nullptr && ended->final;
    })) << ::testing::PrintToString(Describe(log.Events()));
    const LinkEnded ended = Of<LinkEnded>(log.Events()).back();
    EXPECT_EQ(ended.failure.kind, FailureKind::SignedInElsewhere);
    EXPECT_FALSE(ras->LinkUp());
    RunFor(60s);
    EXPECT_EQ(Dials(), 1u);
    EXPECT_EQ(session->Status().state, SessionStatus::State::SignedOut);
}

TEST_F(SessionFaultTest, AnAccountThatRunsOutEndsTheLinkSayingWhy) {
    preferences.reconnectTimes = kReconnectAlways;
    Start();
    SignIn();
    FetchLines();
    ASSERT_TRUE(SwitchAndWaitUp());
    ASSERT_TRUE(server->State().SetBalance("demo", devserver::Balance{0, 0.0}));
    ASSERT_TRUE(WaitForEvent([](const SessionEvent& e) {
        const auto* ended = std::get_if<LinkEnded>(&e);
        return ended != nullptr && ended->final;
    }));
    const LinkEnded ended = Of<LinkEnded>(log.Events()).back();
    EXPECT_EQ(ended.failure.kind, FailureKind::NothingLeft);
    EXPECT_TRUE(ended.linkWasUp);
    RunFor(60s);
    EXPECT_EQ(Dials(), 1u);
    EXPECT_TRUE(Of<ReconnectStarting>(log.Events()).empty());
}

TEST_F(SessionFaultTest, AFetchSaysWhichProvincesFailed) {
    Start();
    SignIn();
    std::string error;
    server->SetFault("GetCitysInProvince", *devserver::ParseFault("code=5,count=1", error));
    session->FetchLines(0, false, "[thread]test:FetchLines");
    ASSERT_TRUE(WaitForEvent(
        [](const SessionEvent& e) { return std::holds_alternative<LinesFetched>(e); }));
    const LinesFetched fetched = Of<LinesFetched>(log.Events()).back();
    EXPECT_EQ(fetched.failedProvinces.size(), 1u);
}

// ---- Close is bounded ---------------------------------------------------------------------------

TEST_F(SessionFaultTest, CloseDoesNotWaitForAFetchBehindAStalledServer) {
    Start();
    SignIn();
    std::string error;
    // Every province's query answers after a second: the whole fetch would take far longer
    // than the bound below.
    server->SetFault("GetCitysInProvince", *devserver::ParseFault("delay=1000", error));
    session->FetchLines(0, false, "[thread]test:FetchLines");
    ASSERT_TRUE(WaitForEvent([](const SessionEvent&) { return true; }));
    std::this_thread::sleep_for(200ms);
    const auto began = std::chrono::steady_clock::now();
    session->Close();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, 8s);
    EXPECT_TRUE(session->RunningTasks().empty());
}

}  // namespace
}  // namespace orvalen::session::test
