// The link: a switch and its connect (the old link's hang-up, the account check, the line, the
// entry, the dial), the dial's reports, the end of a link and the reconnect rules with their
// waits, the session's own hang-up, and the link tick with the automatic switch.

#include <algorithm>
#include <ctime>
#include <utility>

#include "app/number_text.h"
#include "app/text_convert.h"
#include "app/trace.h"
#include "dialer/ras_states.h"
#include "dialer/vpn_link_dialer.h"
#include "platform/clock.h"
#include "session/account_rule.h"
#include "session/dial_target.h"
#include "session/switch_session.h"

namespace orvalen::session {

namespace {

using namespace std::chrono_literals;
using platform::ras::RASCS_Connected;
using platform::ras::RASCS_Disconnected;

constexpr int kCodeSignedInElsewhere = 111;

// Route metrics of a seamless switch's links: each new link one below the link it replaces, so
// that it takes the traffic as soon as it is up. The service's default for a VPN is 50; after
// the lowest the next starts again from the default (that one switch then changes the route
// only when the old link goes).
constexpr std::uint32_t kDefaultRouteMetric = 50;
constexpr std::uint32_t kLowestRouteMetric = 10;

std::uint32_t MetricBelow(std::uint32_t metric) {
    const std::uint32_t current = metric == 0 ? kDefaultRouteMetric : metric;
    return current > kLowestRouteMetric ? current - 1 : kDefaultRouteMetric;
}

std::uint32_t VpnStrategyOf(bool useL2tp) {
    return useL2tp ? platform::ras::VS_L2tpOnly : platform::ras::VS_PptpOnly;
}

// How long a hang-up may take before a switch goes on regardless, and how often it looks.
constexpr auto kHangUpWait = 3000ms;
constexpr auto kHangUpPoll = 25ms;
constexpr auto kLinkTick = 1000ms;
constexpr auto kReconnectTick = 1000ms;
// How often a connect that waits for its hang-up looks whether the session ends.
constexpr auto kStopPoll = 100ms;
// How long the first dial waits for the removal of an earlier run's entries (real time).
constexpr auto kLeftEntriesWait = 10s;

}  // namespace

// ---- Starting a switch --------------------------------------------------------------------------

RequestId SwitchSession::Switch(const char* label, SwitchChoice choice) {
    const RequestId id = NewRequestId();
    loop_.Post([this, id, label, choice = std::move(choice)]() mutable {
        Track(id, Answered::Operation::Switch);
        if (const auto refusal = RefusalWhileNotSignedIn()) {
            Refuse(id, *refusal);
            return;
        }
        if (Busy()) {
            Refuse(id, Answered::Refusal::Busy);
            Emit(Refused{Refused::What::Switch});
            return;
        }
        // Checked before anything is hung up: a switch that cannot dial leaves the link alone.
        const bool useL2tp = choice.useL2tp.value_or(preferences_.useL2tp.value_or(useL2tp_));
        if (!HasLineToPick(choice, useL2tp)) {
            Refuse(id, Answered::Refusal::NothingToPick,
                   Failure{FailureKind::NothingToPick, 0, {}, {}});
            return;
        }
        // The user's switch starts the reconnect count and its waits afresh.
        backoff_.Reset();
        fallingBack_ = false;
        userEnded_ = false;
        activeChoice_ = std::move(choice);
        switchRequest_ = id;
        PrepareConnect();
        StartConnect(label);
    });
    return id;
}

bool SwitchSession::HasLineToPick(const SwitchChoice& choice, bool useL2tp) const {
    const std::shared_ptr<const LineLists>& lists = choice.lists ? choice.lists : lists_;
    const LineSelection& selection = choice.selection ? *choice.selection : selection_;
    const int lineType = choice.lists ? choice.lists->lineType : lineType_;
    // The same choice a connect makes, drawn once: it finds a line exactly when one can be
    // dialed (the best-server query of a dynamic line is the connect's own business).
    RandomPicks random(0);
    const bool pptp = !useL2tp;
    if (lineType == 1) {
        return ChooseStaticLine(
                   selection, lists->provinces, lists->staticLines.size(),
                   [&](int i) {
                       return StaticLineDialable(lists->staticLines[static_cast<std::size_t>(i)],
                                                 pptp);
                   },
                   random)
            .has_value();
    }
    return ChooseDynamicLine(selection, lists->provinces, lists->dynamicLines, pptp, random)
        .has_value();
}

void SwitchSession::PrepareConnect(SwitchPreferences preferences) {
    loop_.Post([this, preferences] {
        preferences_ = preferences;
        if (!Busy()) {
            PrepareConnect();
        }
    });
}

void SwitchSession::PrepareConnect() {
    if (preferences_.useL2tp) {
        useL2tp_ = *preferences_.useL2tp;
    }
    linkDurationMs_ = 0;
    needReconnect_ = false;
    reconnectTimes_ = preferences_.reconnectTimes;
    reconnectLeft_ = preferences_.reconnectTimes;
    disconnectFinal_ = true;
    if (disconnectedEvent_ != nullptr) {
        disconnectedEvent_->Reset();
    }
    // A switch takes the place of a reconnect that waits.
    CancelPendingReconnect();
    lastFailure_ = {};
}

void SwitchSession::StartConnect(const char* label) {
    ConnectInput in;
    in.useL2tp = activeChoice_.useL2tp.value_or(useL2tp_);
    const bool beside = connected_ && CanSwitchBeside(in.useL2tp);
    in.wasConnected = connected_ && !beside;
    in.lineType = activeChoice_.lists ? activeChoice_.lists->lineType : lineType_;
    in.lists = activeChoice_.lists ? activeChoice_.lists : lists_;
    in.selection = activeChoice_.selection ? *activeChoice_.selection : selection_;
    in.userName = userName_;
    in.password = password_;
    in.dialer = dialer_;
    in.disconnected = disconnectedEvent_;
    in.account = account_;
    connectRunning_ = true;
    linkCameUp_ = false;
    endReported_ = false;
    if (beside) {
        // The link stays up, and carries the traffic, while the new line is dialed on the other
        // entry with a lower metric.
        heldDialer_ = dialer_;
        heldLine_ = line_;
        heldMetric_ = routeMetric_;
        dialer_ = OtherDialer(heldDialer_);
        in.dialer = dialer_;
        in.routeMetric = MetricBelow(routeMetric_);
        dialMetric_ = in.routeMetric;
        connected_ = false;
        StopLinkTick();
        Trace("Switching beside the link: the new line is dialed before the old one goes\n");
    } else if (in.wasConnected) {
        // The link is hung up first, inside the connect: that hang-up is one of the session's
        // own, and the tick stops with it.
        hangUpRunning_ = true;
        disconnectFinal_ = false;
        routeGoneAt_ = std::chrono::steady_clock::now();
        StopLinkTick();
    }
    if (!beside) {
        dialMetric_ = 0;
    }
    const std::uint64_t generation = generation_.load();
    if (!tasks_.Start(label, [this, generation, in] { ConnectTask(generation, in); })) {
        connectRunning_ = false;
        hangUpRunning_ = false;
        if (heldDialer_ != nullptr) {
            dialer_ = std::move(heldDialer_);
            connected_ = true;
        }
        AnswerSwitch(Answered::Outcome::Failed);
    }
}

bool SwitchSession::CanSwitchBeside(bool useL2tp) const {
    return activeChoice_.seamless.value_or(preferences_.seamless) && !secondSessionRefused_ &&
           !fallingBack_ && dialer_ != nullptr && options_.remoteAccess != nullptr &&
           options_.remoteAccess->HoldsTwoLinks(VpnStrategyOf(line_.l2tp), VpnStrategyOf(useL2tp));
}

std::shared_ptr<VpnLinkDialer> SwitchSession::OtherDialer(
    const std::shared_ptr<VpnLinkDialer>& dialer) const {
    return dialer == dialers_[0] ? dialers_[1] : dialers_[0];
}

bool SwitchSession::StillWanted(std::uint64_t generation) const {
    return generation_.load() == generation && !tasks_.Stopping();
}

// ---- The connect task ---------------------------------------------------------------------------

void SwitchSession::PostStep(ConnectStep step, LineInfo line, Failure failure) {
    loop_.Post([this, step, line = std::move(line), failure = std::move(failure)] {
        OnConnectStep(step, line, failure);
    });
}

void SwitchSession::ConnectTask(std::uint64_t generation, const ConnectInput& in) {
    PostStep(kStepSwitchStarts);
    if (in.wasConnected) {
        HangUpAndReport(in.dialer);
        // Set once the hang-up's end has been decided on (or the session ends).
        if (in.disconnected != nullptr) {
            while (!in.disconnected->Wait(kStopPoll) && !tasks_.Stopping()) {
            }
            in.disconnected->Reset();
        }
        if (!StillWanted(generation)) {
            loop_.Post([this] { OnConnectStopped(); });
            return;
        }
        PostStep(kStepReconnecting);
    }

    PostStep(kStepCheckingUser);
    vpnms::VpnUserInfoStruct fetched;
    const int code = Client().getUserInfo(fetched);
    loop_.Post([this, code, fetched] { OnAccountAnswered(code, fetched); });
    if (!StillWanted(generation) || code == kCodeSignedInElsewhere) {
        loop_.Post([this] { OnConnectStopped(); });
        return;
    }
    // A check that failed goes on with the last record the server gave: a management server
    // that does not answer for a moment does not stop a switch or a reconnect of an account that
    // had time. When that record allows no connect, the reason given is the failed check.
    const vpnms::VpnUserInfoStruct& account = code == 0 ? fetched : in.account;
    if (!HasTimeOrTraffic(account.LeftTime, account.RemainTraffic)) {
        PostStep(
            kStepNoTimeOrTraffic, {},
            code == 0
                ? Failure{FailureKind::NothingLeft, 0, {}, {}}
                : Failure{FailureKind::UserCheckFailed, static_cast<std::uint32_t>(code), {}, {}});
        return;
    }
    if (in.lineType == 0 && !MayUseDynamicLines(account.UserLevel)) {
        PostStep(kStepGoldOnDynamic, {}, Failure{FailureKind::DynamicLinesNotAllowed, 0, {}, {}});
        return;
    }

    PostStep(kStepGettingLine);
    LineInfo line;
    DialTarget target;
    switch (ChooseLine(in, line, target)) {
        case LinePick::Chosen:
            break;
        case LinePick::NothingToPick:
            PostStep(kStepNoLine, {}, Failure{FailureKind::NothingToPick, 0, {}, {}});
            return;
        case LinePick::NoBestServer:
            PostStep(kStepNoLine, {}, Failure{FailureKind::NoLine, 0, {}, {}});
            return;
    }
    if (!StillWanted(generation)) {
        loop_.Post([this] { OnConnectStopped(); });
        return;
    }
    PostStep(kStepLineChosen, line);
    DialLine(generation, in, line, target);
}

SwitchSession::LinePick SwitchSession::ChooseLine(const ConnectInput& in, LineInfo& line,
                                                  DialTarget& target) {
    RandomPicks random(static_cast<std::uint32_t>(std::time(nullptr)));
    const LineLists& lists = *in.lists;
    const bool pptp = !in.useL2tp;
    std::string pptpHost;
    std::string displayName;
    if (in.lineType == 1) {
        const auto index = ChooseStaticLine(
            in.selection, lists.provinces, lists.staticLines.size(),
            [&](int i) {
                return StaticLineDialable(lists.staticLines[static_cast<std::size_t>(i)], pptp);
            },
            random);
        if (!index) {
            return LinePick::NothingToPick;
        }
        line.server = DisplayInfoOfStaticLine(lists.staticLines[static_cast<std::size_t>(*index)]);
    } else {
        const auto found =
            ChooseDynamicLine(in.selection, lists.provinces, lists.dynamicLines, pptp, random);
        if (!found) {
            return LinePick::NothingToPick;
        }
        const DynamicLine& chosen = lists.dynamicLines[static_cast<std::size_t>(found->line)];
        vpnms::VpnServerPcDisplayInfoStruct best;
        const bool failed = Client().getBestServerInRegion(best, StringToUtf8(found->queryProvince),
                                                           StringToUtf8(found->queryCity));
        // L2TP dials the server the query names: without an answer there is nothing of this
        // region to dial. PPTP dials the line's own address and needs the answer only to name
        // the server.
        if (failed && in.useL2tp) {
            return LinePick::NoBestServer;
        }
        if (!failed) {
            line.server = std::move(best);
        }
        pptpHost = chosen.pptp;
        displayName = chosen.displayName;
    }
    target = ChooseDialTarget(line.server, in.lineType, in.useL2tp, pptpHost);
    const auto [name, address] = LinkNameLines(line.server, in.lineType, in.useL2tp, displayName);
    line.lineType = in.lineType;
    line.l2tp = in.useL2tp;
    line.name = name;
    line.address = address;
    line.dialed = target.host;
    return LinePick::Chosen;
}

void SwitchSession::DialLine(std::uint64_t generation, const ConnectInput& in, const LineInfo& line,
                             const DialTarget& target) {
    PostStep(kStepDialStarts);
    PostStep(kStepCreatingEntry);
    VpnLinkDialer* dialer = in.dialer.get();
    if (dialer == nullptr) {
        PostStep(kStepEntryNotWritten, {}, Failure{FailureKind::EntryNotWritten, 0, {}, {}});
        return;
    }
    // Bounded: a service that does not answer must not hold up every switch.
    leftEntriesRemoved_.wait_for(kLeftEntriesWait);
    const int useL2tp = in.useL2tp ? 1 : 0;
    dialer->setUserName(in.userName);
    dialer->setPassword(in.password);
    dialer->setRouteMetric(in.routeMetric);
    dialer->setPhoneNumber(StringToWString(target.host));
    dialer->setRealmName(StringToWString(target.realm), StringToInt(Client().identity().linkMode),
                         Utf8ToWString(line.server.TypeName));
    if (!dialer->createVpnEntry(useL2tp)) {
        const std::uint32_t error = dialer->lastEntryError();
        PostStep(kStepEntryNotWritten, {},
                 Failure{FailureKind::EntryNotWritten, error,
                         error != 0 ? dialer->errorText(error) : std::wstring(),
                         error != 0 ? dialer->errorCause(error) : std::wstring()});
        return;
    }
    if (!StillWanted(generation)) {
        dialer->deleteVpnEntry();
        loop_.Post([this] { OnConnectStopped(); });
        return;
    }
    int error = 0;
    if (!dialer->dialVpn(useL2tp, error)) {
        Trace("Connect VPN FAILED, ErrorCode：%d\n", error);
        const Failure failure{FailureKind::DialError, static_cast<std::uint32_t>(error),
                              dialer->errorText(static_cast<std::uint32_t>(error)),
                              dialer->errorCause(static_cast<std::uint32_t>(error))};
        loop_.Post([this, failure] { OnDialNotStarted(failure); });
        return;
    }
    loop_.Post([this, generation] { OnDialStarted(generation); });
}

// ---- The connect's reports (loop) ---------------------------------------------------------------

void SwitchSession::OnConnectStep(ConnectStep step, const LineInfo& line, const Failure& failure) {
    switch (step) {
        case kStepNoTimeOrTraffic:
        case kStepGoldOnDynamic:
            // The connect ends here, without a dial; the step says why.
            connectRunning_ = false;
            dialRunning_ = false;
            Emit(ConnectStepped{step, {}, failure});
            if (heldDialer_ != nullptr) {
                NewLineFailedBeside(failure);
                break;
            }
            AnswerSwitch(Answered::Outcome::Failed, failure);
            AnswerDisconnects();
            break;
        case kStepNoLine:
        case kStepEntryNotWritten:
            connectRunning_ = false;
            dialRunning_ = false;
            if (userEnded_) {
                // Ended by the user while the line was being chosen: that end is what counts.
                EndAskedFor(LinkEnded::Report::ConnectStopped);
                break;
            }
            if (heldDialer_ != nullptr) {
                Emit(ConnectStepped{step, {}, {}});
                NewLineFailedBeside(failure);
                break;
            }
            SetFailure(failure);
            Emit(ConnectStepped{step, {}, {}});
            needReconnect_ = true;
            LinkChanged(LinkEnded::Report::ConnectStopped);
            break;
        case kStepLineChosen:
            line_ = line;
            Emit(ConnectStepped{step, line, {}});
            break;
        case kStepDialStarts:
            // Every report of the dial comes after this: from here on the connect is a dial.
            dialRunning_ = true;
            Emit(ConnectStepped{step, {}, {}});
            break;
        default:
            Emit(ConnectStepped{step, {}, {}});
            break;
    }
}

void SwitchSession::OnConnectStopped() {
    connectRunning_ = false;
    // Stopped before its dial (the entry it wrote is deleted): nothing of it runs.
    dialRunning_ = false;
    EndAskedFor(LinkEnded::Report::ConnectStopped);
}

void SwitchSession::EndAskedFor(LinkEnded::Report report) {
    needReconnect_ = false;
    disconnectFinal_ = true;
    if (hangUpRunning_) {
        // The hang-up that runs reports the end once the link is down.
        return;
    }
    if (!retiring_.empty()) {
        // So do the links beside it, once they are gone.
        endAfterRetire_ = report;
        return;
    }
    if (!endReported_) {
        endReported_ = true;
        const bool explained = lastFailure_.kind == FailureKind::SignedInElsewhere;
        Emit(LinkEnded{
            report, explained, {}, 0ms, true, explained ? lastFailure_ : Failure{}, linkCameUp_});
    }
    AnswerSwitch(Answered::Outcome::Ended);
    AnswerDisconnects();
}

void SwitchSession::OnDialNotStarted(const Failure& failure) {
    connectRunning_ = false;
    dialRunning_ = false;
    connected_ = false;
    if (userEnded_) {
        EndAskedFor(LinkEnded::Report::ConnectStopped);
        return;
    }
    if (heldDialer_ != nullptr) {
        NewLineFailedBeside(failure);
        return;
    }
    SetFailure(failure);
    needReconnect_ = true;
    StartHangUp("[thread]DialVpnLine:DisconnectVPNLink");
}

void SwitchSession::OnDialStarted(std::uint64_t generation) {
    connectRunning_ = false;
    if (generation != generation_.load() || userEnded_) {
        // The user ended the connect while its dial was starting: it must not stay.
        if (!hangUpRunning_ && !closed_) {
            StartHangUp("[thread]BtnOfDisconnect:DisconnectVPNLink");
        }
        return;
    }
    if (dialRunning_ && !connected_) {
        Emit(DialStarted{});
    }
}

void SwitchSession::OnDialReport(std::uint32_t state, std::uint32_t error) {
    if (error != 0) {
        dialRunning_ = false;
        Trace(
            "CMainWnd::OnVpnLinkStateMsg: dial error %u, BeginClassFuncThread "
            "DisconnectVPNLink\n",
            error);
        if (userEnded_) {
            // The user's own hang-up ends it; the error changes nothing.
            if (!hangUpRunning_ && !closed_) {
                StartHangUp("[thread]BtnOfDisconnect:DisconnectVPNLink");
            }
            return;
        }
        const Failure failure{FailureKind::DialError, error, ServiceErrorText(error),
                              ServiceErrorCause(error)};
        if (heldDialer_ != nullptr) {
            NewLineFailedBeside(failure);
            return;
        }
        SetFailure(failure);
        Emit(DialFailed{failure});
        connected_ = false;
        needReconnect_ = true;
        if (!hangUpRunning_) {
            StartHangUp("[thread]OnVpnLinkStateMsg:DisconnectVPNLink");
        }
        return;
    }
    if (state == RASCS_Connected) {
        if (userEnded_ || hangUpRunning_) {
            // A late report of a dial the user has ended (or that is being hung up): the link
            // it brought up goes too, and nothing reports it as up.
            dialRunning_ = false;
            if (!hangUpRunning_ && !closed_) {
                StartHangUp("[thread]BtnOfDisconnect:DisconnectVPNLink");
            }
            return;
        }
        dialRunning_ = false;
        connected_ = true;
        linkCameUp_ = true;
        routeMetric_ = dialMetric_;
        if (fallingBack_) {
            // Up once hung up first, after failing beside the link: the service refuses the
            // account a second session.
            fallingBack_ = false;
            secondSessionRefused_ = true;
            Trace("The service refuses a second session: switches hang up first from now on\n");
        }
        const bool beside = heldDialer_ != nullptr;
        if (beside) {
            // The new link carries the traffic now: the old one goes.
            RetireLink(std::move(heldDialer_), "[thread]Seamless:DisconnectOldLink");
        }
        LinkChanged(LinkEnded::Report::ServiceDisconnected, beside);
        AnswerSwitch(Answered::Outcome::Done);
        return;
    }
    if (state == RASCS_Disconnected || state == dialer::LinkClosedState) {
        if (state == RASCS_Disconnected && hangUpRunning_) {
            // The service saw the link go during a hang-up of ours: that hang-up's end decides.
            dialRunning_ = false;
            return;
        }
        if (state == dialer::LinkClosedState) {
            hangUpRunning_ = false;
        }
        dialRunning_ = false;
        if (userEnded_) {
            // Asked for: no reconnect, and nothing went wrong.
            connected_ = false;
            if (connectRunning_) {
                // The connect that made this hang-up reports the end when it stops.
                StopLinkTick();
                if (disconnectedEvent_ != nullptr) {
                    disconnectedEvent_->Set();
                }
                return;
            }
            EndAskedFor(state == dialer::LinkClosedState ? LinkEnded::Report::HangUpDone
                                                         : LinkEnded::Report::ServiceDisconnected);
            StopLinkTick();
            return;
        }
        if (!connected_) {
            needReconnect_ = true;
            if (lastFailure_.kind == FailureKind::None) {
                SetFailure(Failure{FailureKind::LinkLost, 0, {}, {}});
            }
        }
        connected_ = false;
        LinkChanged(state == dialer::LinkClosedState ? LinkEnded::Report::HangUpDone
                                                     : LinkEnded::Report::ServiceDisconnected);
        return;
    }
    Emit(DialStateReached{state});
}

std::wstring SwitchSession::ServiceErrorText(std::uint32_t code) const {
    std::wstring text;
    if (options_.remoteAccess != nullptr) {
        options_.remoteAccess->GetErrorString(code, text);
    }
    return text;
}

std::wstring SwitchSession::ServiceErrorCause(std::uint32_t code) const {
    return options_.remoteAccess != nullptr ? options_.remoteAccess->ErrorCause(code)
                                            : std::wstring();
}

void SwitchSession::SetFailure(Failure failure) {
    lastFailure_ = std::move(failure);
}

// ---- Link up, link ended, and the reconnect rules (loop) ----------------------------------------

void SwitchSession::LinkChanged(LinkEnded::Report report, bool beside) {
    if (connected_) {
        reconnectLeft_ = reconnectTimes_;
        backoff_.Reset();
        lastFailure_ = {};
        endReported_ = false;
        LinkUp up{line_, std::nullopt, beside};
        if (beside) {
            up.downtime = 0ms;
        } else if (routeGoneAt_) {
            up.downtime = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - *routeGoneAt_);
        }
        routeGoneAt_.reset();
        if (up.downtime) {
            Trace("Switch downtime: %lld ms (%s)\n", static_cast<long long>(up.downtime->count()),
                  beside ? "the new line was up before the old one went" : "hung up first");
        }
        Emit(LinkUp{std::move(up)});
        const std::string ip = line_.server.IP;
        tasks_.Start("[thread]OnVPNConStateChange:GetIpStatistics", [this, ip] {
            // A failed query leaves the defaults.
            vpnms::IpStatisticsInfoStruct statistics;
            Client().getIpStatistics(ip, statistics);
            loop_.Post([this, statistics] { Emit(IpStatisticsAnswered{statistics}); });
        });
        StartLinkTick();
        return;
    }

    StopLinkTick();
    if (disconnectedEvent_ != nullptr) {
        disconnectedEvent_->Set();
    }
    if (needReconnect_) {
        // A switch made again by hanging up first that failed too: the line, not a refusal of
        // a second session.
        fallingBack_ = false;
    }
    if (!needReconnect_) {
        // An end nobody has to retry: the first half of a switch, or an end with its reason
        // (nothing left, signed in elsewhere).
        const bool final = disconnectFinal_;
        const bool explained = lastFailure_.kind == FailureKind::NothingLeft ||
                               lastFailure_.kind == FailureKind::SignedInElsewhere;
        Emit(LinkEnded{
            report, explained, {}, 0ms, final, explained ? lastFailure_ : Failure{}, linkCameUp_});
        disconnectFinal_ = true;
        if (final) {
            endReported_ = true;
            AnswerSwitch(explained ? Answered::Outcome::Failed : Answered::Outcome::Ended,
                         lastFailure_);
            AnswerDisconnects();
        }
        return;
    }
    needReconnect_ = false;
    // A switch is answered by its first failure; its later attempts are the front end's news.
    AnswerSwitch(Answered::Outcome::Failed, lastFailure_);
    ReconnectDecision decision =
        DecideReconnect(true, preferences_.autoSwitch, reconnectTimes_, reconnectLeft_);
    if (lastFailure_.kind == FailureKind::NothingToPick ||
        (lastFailure_.kind == FailureKind::DialError &&
         platform::ras::ErrorWaitsForUser(lastFailure_.code))) {
        // Nothing to pick, or a refusal that waits for the user (another connection of the
        // user's holds what the dial needs), stays so until the user acts: retrying in a loop
        // cannot help.
        decision = ReconnectDecision{AfterLinkEnd::GiveUp, 0};
    }
    const bool givesUp = decision.action == AfterLinkEnd::GiveUp;
    const auto wait = givesUp ? 0ms : backoff_.WaitBefore(linkCameUp_);
    const bool final = givesUp || disconnectFinal_;
    Emit(LinkEnded{report, true, decision, wait, final, lastFailure_, linkCameUp_});
    disconnectFinal_ = true;
    switch (decision.action) {
        case AfterLinkEnd::NextLine:
        case AfterLinkEnd::RetryForever:
            StartReconnect(wait, decision);
            break;
        case AfterLinkEnd::Retry:
            StartReconnect(wait, decision);
            --reconnectLeft_;
            break;
        case AfterLinkEnd::GiveUp:
        case AfterLinkEnd::Stop:
            break;
    }
}

void SwitchSession::StartReconnect(std::chrono::milliseconds wait, ReconnectDecision decision) {
    if (userEnded_ || closed_) {
        return;
    }
    if (wait <= 0ms) {
        Emit(ReconnectStarting{decision});
        StartConnect("[thread]OnVPNConStateChange:ConnectVPN");
        return;
    }
    reconnectPending_ = true;
    reconnectLeftTime_ = wait;
    pendingDecision_ = decision;
    Emit(ReconnectWaiting{wait, decision, lastFailure_});
    reconnectTimer_ = loop_.PostAfter(kReconnectTick, [this] { OnReconnectTick(); });
}

void SwitchSession::OnReconnectTick() {
    reconnectTimer_ = 0;
    if (!reconnectPending_ || userEnded_ || closed_) {
        return;
    }
    reconnectLeftTime_ -= kReconnectTick;
    if (reconnectLeftTime_ > 0ms) {
        Emit(ReconnectWaiting{reconnectLeftTime_, pendingDecision_, lastFailure_});
        reconnectTimer_ = loop_.PostAfter(kReconnectTick, [this] { OnReconnectTick(); });
        return;
    }
    CancelPendingReconnect();
    StartReconnect(0ms, pendingDecision_);
}

bool SwitchSession::CancelPendingReconnect() {
    if (!reconnectPending_) {
        return false;
    }
    reconnectPending_ = false;
    if (reconnectTimer_ != 0) {
        loop_.Cancel(reconnectTimer_);
        reconnectTimer_ = 0;
    }
    return true;
}

// ---- Disconnect and the session's hang-up -------------------------------------------------------

RequestId SwitchSession::Disconnect(const char* label) {
    const RequestId id = NewRequestId();
    loop_.Post([this, id, label] {
        Track(id, Answered::Operation::Disconnect);
        if (closed_) {
            Refuse(id, Answered::Refusal::Closed);
            return;
        }
        disconnectFinal_ = true;
        needReconnect_ = false;
        reconnectLeft_ = 0;
        userEnded_ = true;
        routeGoneAt_.reset();
        // A connect that runs stops at its next step; one that is dialing is hung up below.
        ++generation_;
        if (heldDialer_ != nullptr) {
            // The link kept up beside a seamless switch's dial goes too.
            RetireLink(std::move(heldDialer_), "[thread]BtnOfDisconnect:DisconnectOldLink");
        }
        if (CancelPendingReconnect()) {
            // No link to hang up: the retrying just stops.
            disconnectRequests_.push_back(id);
            EndAskedFor(LinkEnded::Report::ConnectStopped);
            return;
        }
        if (!(connected_ || dialRunning_ || connectRunning_ || hangUpRunning_)) {
            // Nothing to end.
            Answer(id, Answered::Outcome::Done);
            return;
        }
        disconnectRequests_.push_back(id);
        if (disconnectedEvent_ != nullptr && connectRunning_) {
            // A connect that waits for its hang-up goes on at once and stops.
            disconnectedEvent_->Set();
        }
        if (hangUpRunning_) {
            // The hang-up that runs (a switch's first half included) ends it.
            return;
        }
        if (connected_ || dialRunning_) {
            StartHangUp(label);
        }
        // Otherwise a connect runs before its dial: it stops at its next step and says so.
    });
    return id;
}

void SwitchSession::StartHangUp(const char* label) {
    hangUpRunning_ = true;
    std::shared_ptr<VpnLinkDialer> dialer = dialer_;
    if (!tasks_.Start(label, [this, dialer] { HangUpAndReport(dialer); })) {
        hangUpRunning_ = false;
    }
}

void SwitchSession::HangUpAndReport(const std::shared_ptr<VpnLinkDialer>& dialer) {
    PostStep(kStepDisconnecting);
    loop_.Post([this] { StopLinkTick(); });
    HangUpAndWait(dialer);
    loop_.Post([this] { OnDialReport(dialer::LinkClosedState, 0); });
    Trace(" Current Status is DISCONNECTED...\n");
}

void SwitchSession::HangUpAndWait(const std::shared_ptr<VpnLinkDialer>& dialer) {
    if (dialer != nullptr) {
        dialer->disconnect();
        dialer->deleteVpnEntry();
    }
    WaitForHungUpLink(dialer);
}

// ---- A seamless switch's links beside the link
// ---------------------------------------------------

void SwitchSession::NewLineFailedBeside(const Failure& failure) {
    connectRunning_ = false;
    dialRunning_ = false;
    // The failed dial (and its entry) goes; the link that stayed up is the session's link again.
    RetireLink(dialer_, "[thread]Seamless:DisconnectNewLine");
    dialer_ = std::move(heldDialer_);
    line_ = heldLine_;
    routeMetric_ = heldMetric_;
    connected_ = true;
    if (failure.kind == FailureKind::DialError &&
        (failure.code == platform::ras::ERROR_AUTHENTICATION_FAILURE ||
         failure.code == platform::ras::ERROR_AUTOMATIC_VPN_FAILED)) {
        // Perhaps the service refused the account a second session (NetworkManager's pptp
        // plugin reports that login's refusal as 800, the service's own as 691): the switch is
        // made again by hanging up first. If that brings the link up, it was the refusal, and
        // this sign-in's switches hang up first from then on.
        fallingBack_ = true;
        Trace("The new line failed beside the link (%u): switching by hanging up first\n",
              failure.code);
        StartConnect("[thread]Seamless:ConnectVPN");
        return;
    }
    lastFailure_ = {};
    Emit(LinkKept{line_, failure});
    AnswerSwitch(Answered::Outcome::Failed, failure);
    StartLinkTick();
}

void SwitchSession::RetireLink(std::shared_ptr<VpnLinkDialer> dialer, const char* label) {
    if (dialer == nullptr) {
        return;
    }
    retiring_.push_back(dialer);
    if (!tasks_.Start(label, [this, dialer] {
            HangUpAndWait(dialer);
            loop_.Post([this, dialer] { OnLinkRetired(dialer); });
        })) {
        // The session ends: Close hangs every link up itself.
        std::erase(retiring_, dialer);
    }
}

void SwitchSession::OnLinkRetired(const std::shared_ptr<VpnLinkDialer>& dialer) {
    std::erase(retiring_, dialer);
    if (retiring_.empty() && endAfterRetire_) {
        const LinkEnded::Report report = *endAfterRetire_;
        endAfterRetire_.reset();
        EndAskedFor(report);
    }
}

void SwitchSession::WaitForHungUpLink(const std::shared_ptr<VpnLinkDialer>& dialer) {
    // The link takes a moment to go; the next dial must not meet it. Go on as soon as the service
    // reports it gone, and after the hang-up time at the latest.
    const auto deadline = platform::ProgramTimeNow() + kHangUpWait;
    while (platform::ProgramTimeNow() < deadline) {
        if (dialer != nullptr && dialer->hungUpLinkGone()) {
            return;
        }
        if (!tasks_.Sleep(kHangUpPoll)) {
            return;
        }
    }
}

// ---- The link tick ------------------------------------------------------------------------------

void SwitchSession::StartLinkTick() {
    StopLinkTick();
    tickTimer_ = loop_.PostAfter(kLinkTick, [this] { OnLinkTick(); });
}

void SwitchSession::StopLinkTick() {
    if (tickTimer_ != 0) {
        loop_.Cancel(tickTimer_);
        tickTimer_ = 0;
    }
}

void SwitchSession::OnLinkTick() {
    tickTimer_ = 0;
    // A connect or hang-up that runs has stopped the tick and decides what follows. Links hung
    // up beside the link do not stop it.
    if (!connected_ || dialer_ == nullptr || LinkWorkRuns() || userEnded_) {
        return;
    }
    const std::optional<LinkStatistics> statistics = dialer_->getLinkStatistics();
    if (!statistics || statistics->connectDurationMs == 0) {
        Emit(LinkLost{});
        routeGoneAt_ = std::chrono::steady_clock::now();
        connected_ = false;
        disconnectFinal_ = false;
        needReconnect_ = true;
        SetFailure(Failure{FailureKind::LinkLost, 0, {}, {}});
        StartHangUp("[thread]TIMERLINKTRAFFIC:DisconnectVPNLink");
        return;
    }
    linkDurationMs_ = statistics->connectDurationMs;
    // Not while the last switch's old link is still being hung up: it holds the other entry.
    const bool due = preferences_.autoSwitch && retiring_.empty() &&
                     AutoSwitchDue(linkDurationMs_, preferences_.autoSwitchSeconds);
    Emit(LinkTicked{linkDurationMs_, due});
    if (due) {
        // The timer's switch is the front end's own: a request's choice held for its link only.
        activeChoice_ = {};
        PrepareConnect();
        StartConnect("[thread]TIMERLINKTRAFFIC:ConnectVPN");
        return;
    }
    tickTimer_ = loop_.PostAfter(kLinkTick, [this] { OnLinkTick(); });
}

}  // namespace orvalen::session
