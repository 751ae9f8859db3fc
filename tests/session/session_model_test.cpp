// The session's contract under random interleavings: one SwitchSession against the development
// server and the simulated service, driven by seeded random sequences of every operation and of
// outside events (dial failures, dropped links, slow and failing answers, 111), with the
// invariants of switch_session.h checked after every step. A failing sequence is shrunk to the
// shortest one that still fails and printed with its seed.
//
//   ORVALEN_MODEL_SEED=S       the first seed (default 1); ORVALEN_MODEL_SEQUENCES=N how many
//   ORVALEN_MODEL_STEPS=K      operations per sequence (default 24)
//   ORVALEN_MODEL_TRACE=1      the program's traces too

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/trace.h"
#include "devserver/dev_server.h"
#include "devserver/faults.h"
#include "platform/clock.h"
#include "platform/ras/simulated_ras.h"
#include "rpc/manager_client.h"
#include "session/switch_session.h"
#include "tests/session/session_fixture.h"
#include "tests/support/test_env.h"

#ifndef ORVALEN_MODEL_DEFAULT_SEQUENCES
#define ORVALEN_MODEL_DEFAULT_SEQUENCES 25
#endif

namespace orvalen::session::test {
namespace {

using namespace std::chrono_literals;
using platform::ras::ERROR_AUTHENTICATION_FAILURE;

// Program time runs a hundred times faster: a dial takes about 10 ms, a hang-up's wait 30 ms,
// the automatic switch's shortest interval 150 ms: slow enough for operations to land inside
// every phase, fast enough for many sequences.
constexpr char kTimeScale[] = "0.01";
// Every operation is answered within this much real time (the server's slowest fault answers
// in 400 ms; a fetch makes a call per province).
constexpr auto kAnswerBound = 30s;

enum class OpKind {
    SignIn,
    SignOut,
    FetchDynamic,
    FetchStatic,
    FetchForCaller,
    Switch,
    SwitchWithChoice,
    SwitchNothingToPick,
    Disconnect,
    Preferences,
    DropLink,
    FailDials,
    SlowServer,
    FailingServer,
    BestServerFails,
    ServerCalm,
    SignedInElsewhere,
    OneSession,
    Pause,
};

const char* Name(OpKind kind) {
    switch (kind) {
        case OpKind::SignIn:
            return "SignIn";
        case OpKind::SignOut:
            return "SignOut";
        case OpKind::FetchDynamic:
            return "FetchLines(dynamic)";
        case OpKind::FetchStatic:
            return "FetchLines(static)";
        case OpKind::FetchForCaller:
            return "FetchLines(for caller)";
        case OpKind::Switch:
            return "Switch";
        case OpKind::SwitchWithChoice:
            return "Switch(choice)";
        case OpKind::SwitchNothingToPick:
            return "Switch(nothing to pick)";
        case OpKind::Disconnect:
            return "Disconnect";
        case OpKind::Preferences:
            return "SetPreferences";
        case OpKind::DropLink:
            return "the link drops";
        case OpKind::FailDials:
            return "dials fail";
        case OpKind::SlowServer:
            return "the server answers slowly";
        case OpKind::FailingServer:
            return "the server fails calls";
        case OpKind::BestServerFails:
            return "the best-server call fails";
        case OpKind::ServerCalm:
            return "the server calms down";
        case OpKind::SignedInElsewhere:
            return "signed in elsewhere (111)";
        case OpKind::OneSession:
            return "the service allows one session (or two again)";
        case OpKind::Pause:
            return "pause";
    }
    return "?";
}

struct Op {
    OpKind kind = OpKind::Pause;
    int arg = 0;      // the operation's own choice (a preference set, a province, a count)
    int pauseMs = 0;  // real time after it
};

std::string Describe(const std::vector<Op>& ops) {
    std::ostringstream text;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        text << "  " << i + 1 << ". " << Name(ops[i].kind) << " [" << ops[i].arg << "], then "
             << ops[i].pauseMs << " ms\n";
    }
    return text.str();
}

std::vector<Op> MakeSequence(std::uint32_t seed, int steps) {
    std::mt19937 random(seed);
    // Weights: the user's operations most, outside events less.
    const std::vector<std::pair<OpKind, int>> weights = {
        {OpKind::SignIn, 6},
        {OpKind::SignOut, 3},
        {OpKind::FetchDynamic, 4},
        {OpKind::FetchStatic, 2},
        {OpKind::FetchForCaller, 2},
        {OpKind::Switch, 12},
        {OpKind::SwitchWithChoice, 4},
        {OpKind::SwitchNothingToPick, 2},
        {OpKind::Disconnect, 9},
        {OpKind::Preferences, 4},
        {OpKind::DropLink, 4},
        {OpKind::FailDials, 3},
        {OpKind::SlowServer, 2},
        {OpKind::FailingServer, 2},
        {OpKind::BestServerFails, 2},
        {OpKind::ServerCalm, 3},
        {OpKind::SignedInElsewhere, 1},
        {OpKind::OneSession, 1},
        {OpKind::Pause, 5},
    };
    int total = 0;
    for (const auto& [kind, weight] : weights) {
        total += weight;
    }
    std::vector<Op> ops;
    // Most sequences begin signed in with lines: that is where the link work lives.
    ops.push_back(Op{OpKind::SignIn, 0, 20});
    ops.push_back(Op{OpKind::FetchDynamic, 0, 20});
    for (int i = 0; i < steps; ++i) {
        int pick = std::uniform_int_distribution<int>(0, total - 1)(random);
        OpKind kind = OpKind::Pause;
        for (const auto& [k, weight] : weights) {
            if (pick < weight) {
                kind = k;
                break;
            }
            pick -= weight;
        }
        Op op;
        op.kind = kind;
        op.arg = std::uniform_int_distribution<int>(0, 99)(random);
        // Mostly short pauses, so that operations land inside phases; now and then a long one,
        // so that phases end.
        op.pauseMs = std::uniform_int_distribution<int>(0, 9)(random) < 8
                         ? std::uniform_int_distribution<int>(0, 25)(random)
                         : std::uniform_int_distribution<int>(50, 400)(random);
        ops.push_back(op);
    }
    return ops;
}

// One run of a sequence against a fresh server, service and session.
class ModelRun : public SessionObserver {
  public:
    ModelRun() = default;
    ~ModelRun() override { Stop(); }

    // The first invariant broken (with the events before it), or nothing.
    std::optional<std::string> Run(const std::vector<Op>& ops);

    void OnSessionEvent(const SessionEvent& event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) {
            afterClose_.push_back(event);
            return;
        }
        events_.push_back(event);
        if (const auto* answered = std::get_if<Answered>(&event)) {
            ++answers_[answered->id];
            answeredAt_[answered->id] = events_.size() - 1;
        }
        if (std::holds_alternative<SignedInElsewhere>(event)) {
            elsewhereAt_ = events_.size() - 1;
        }
        changed_.notify_all();
    }

  private:
    struct Request {
        RequestId id;
        OpKind kind;
        std::chrono::steady_clock::time_point issued;
        std::size_t issuedAtEvent;
    };

    std::optional<std::string> RunChecked(const std::vector<Op>& ops);
    bool Start(std::string& why);
    void Stop();
    void Apply(const Op& op);
    std::optional<std::string> CheckStep(const Op& op);
    std::optional<std::string> CheckEnd();
    std::vector<SessionEvent> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::size_t EventCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }
    bool WasRefused(RequestId id) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto at = answeredAt_.find(id);
        if (at == answeredAt_.end()) {
            return false;
        }
        const auto* answered = std::get_if<session::Answered>(&events_[at->second]);
        return answered != nullptr && answered->outcome == session::Answered::Outcome::Refused;
    }
    bool IsAnswered(RequestId id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_.count(id) != 0;
    }
    void Issue(RequestId id, OpKind kind) {
        requests_.push_back(Request{id, kind, std::chrono::steady_clock::now(), EventCount()});
    }

    std::unique_ptr<devserver::DevServer> server_;
    std::shared_ptr<platform::ras::SimulatedRas> ras_;
    std::unique_ptr<SwitchSession> session_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SessionEvent> events_;
    std::vector<SessionEvent> afterClose_;
    std::map<RequestId, int> answers_;
    std::map<RequestId, std::size_t> answeredAt_;
    bool closed_ = false;

    std::vector<Request> requests_;
    // I1: the user's last end (Disconnect, SignOut, 111) and the dials counted once the connect
    // that ran has stopped.
    std::optional<RequestId> endRequest_;  // a Disconnect or SignOut whose answer settles it
    bool endedByUser_ = false;
    std::optional<std::size_t> dialsAtEnd_;
    std::size_t lastUserSwitchAtEvent_ = 0;
    std::optional<std::size_t> elsewhereAt_;  // the last SignedInElsewhere event not yet taken
    bool signedOut_ = true;
    bool seamlessEver_ = false;     // seamless switches were asked for in this run
    std::size_t checkedDials_ = 0;  // the dials I2 has looked at
    // Where each operation was applied: the count of events before it, and its description.
    std::vector<std::pair<std::size_t, std::string>> marks_;
};

bool ModelRun::Start(std::string& why) {
    devserver::DevServer::Options options;
    options.port = 0;
    options.log = false;
    std::optional<devserver::ServiceData> data = devserver::LoadServiceData(ORVALEN_DEMO_DATA, why);
    if (!data) {
        return false;
    }
    server_ = std::make_unique<devserver::DevServer>(std::move(*data), options);
    if (!server_->Start(why)) {
        return false;
    }
    ras_ = std::make_shared<platform::ras::SimulatedRas>();
    SessionOptions o;
    o.client = std::make_shared<ManagerClient>("127.0.0.1", server_->Port(), 2000, 2000);
    o.remoteAccess = ras_;
    o.phoneBook = orvalen::test::TemporaryRoot() + "/model.pbk";
    o.preSharedKey = L"abc";
    session_ = std::make_unique<SwitchSession>(std::move(o));
    session_->AddObserver(this, [](std::function<void()> call) { call(); });
    SwitchPreferences preferences;
    preferences.reconnectTimes = 3;
    session_->SetPreferences(preferences);
    return true;
}

void ModelRun::Stop() {
    if (session_ != nullptr) {
        session_->Close();
        session_.reset();
    }
    if (server_ != nullptr) {
        server_->Stop();
        server_.reset();
    }
    ras_.reset();
}

void ModelRun::Apply(const Op& op) {
    const char* label = "[thread]model:op";
    switch (op.kind) {
        case OpKind::SignIn:
            Issue(session_->SignIn(L"demo", L"demo123", true, label), op.kind);
            break;
        case OpKind::SignOut: {
            const RequestId id = session_->SignOut(label);
            Issue(id, op.kind);
            endRequest_ = id;
            endedByUser_ = true;
            dialsAtEnd_.reset();
            break;
        }
        case OpKind::FetchDynamic:
        case OpKind::FetchStatic:
            Issue(session_->FetchLines(op.kind == OpKind::FetchStatic ? 1 : 0, false, label),
                  op.kind);
            break;
        case OpKind::FetchForCaller:
            Issue(session_->FetchLines(op.arg % 2, false, label, FetchUse::ForCaller), op.kind);
            break;
        case OpKind::Switch:
        case OpKind::SwitchWithChoice:
        case OpKind::SwitchNothingToPick: {
            SwitchChoice choice;
            if (op.kind == OpKind::SwitchWithChoice) {
                const SessionStatus status = session_->Status();
                LineSelection selection;
                if (status.lists != nullptr && !status.lists->provinces.empty()) {
                    selection.provinceIndex =
                        op.arg % static_cast<int>(status.lists->provinces.size());
                    choice.lists = status.lists;
                    choice.selection = selection;
                }
                choice.useL2tp = op.arg % 3 != 0;
            } else if (op.kind == OpKind::SwitchNothingToPick) {
                // A search that found nothing.
                LineSelection selection;
                selection.searchResult = true;
                choice.selection = selection;
            }
            lastUserSwitchAtEvent_ = EventCount();
            endedByUser_ = false;
            endRequest_.reset();
            dialsAtEnd_.reset();
            Issue(session_->Switch(label, choice), op.kind);
            break;
        }
        case OpKind::Disconnect: {
            const RequestId id = session_->Disconnect(label);
            Issue(id, op.kind);
            endRequest_ = id;
            endedByUser_ = true;
            dialsAtEnd_.reset();
            break;
        }
        case OpKind::Preferences: {
            SwitchPreferences preferences;
            static const int kTimes[] = {0, 1, 3, 6};
            preferences.reconnectTimes = kTimes[op.arg % 4];
            preferences.autoSwitch = op.arg % 5 == 0;
            preferences.autoSwitchSeconds = 15;
            preferences.useL2tp = op.arg % 7 != 0;
            preferences.seamless = op.arg % 2 == 0;
            seamlessEver_ = seamlessEver_ || preferences.seamless;
            session_->SetPreferences(preferences);
            break;
        }
        case OpKind::DropLink:
            ras_->DropLink();
            break;
        case OpKind::FailDials:
            ras_->FailNextDials(ERROR_AUTHENTICATION_FAILURE, 1 + op.arg % 3);
            break;
        case OpKind::SlowServer: {
            devserver::Fault fault;
            fault.delayMs = 50 + op.arg * 3;
            fault.count = 3;
            server_->SetFault(op.arg % 2 == 0 ? "GetUserInfo" : "GetCitysInProvince", fault);
            server_->SetFault("GetMixedDialBestConnectServerInfoInRegion", fault);
            break;
        }
        case OpKind::FailingServer: {
            devserver::Fault fault;
            if (op.arg % 2 == 0) {
                fault.close = true;
            } else {
                fault.code = 5;
            }
            fault.count = 1 + op.arg % 3;
            server_->SetFault(op.arg % 3 == 0 ? "GetUserInfo" : "GetCitysInProvince", fault);
            break;
        }
        case OpKind::BestServerFails: {
            devserver::Fault fault;
            fault.code = 17;
            fault.delayMs = op.arg * 2;
            fault.count = 1 + op.arg % 2;
            server_->SetFault("GetMixedDialBestConnectServerInfoInRegion", fault);
            break;
        }
        case OpKind::ServerCalm:
            server_->ClearFaults();
            break;
        case OpKind::SignedInElsewhere:
            // It ends the link work once the session learns of it (its SignedInElsewhere event),
            // not here: a sign-in before the session's next call replaces the ended session.
            server_->EndSessionsOf("demo");
            break;
        case OpKind::OneSession:
            // The refusal as the service words it (691), or as NetworkManager's pptp plugin (800).
            ras_->SetOneSession(op.arg % 2 == 0, (op.arg / 2) % 2 == 0
                                                     ? platform::ras::ERROR_AUTHENTICATION_FAILURE
                                                     : platform::ras::ERROR_AUTOMATIC_VPN_FAILED);
            break;
        case OpKind::Pause:
            break;
    }
}

std::optional<std::string> ModelRun::CheckStep(const Op& op) {
    const SessionStatus status = session_->Status();
    using State = SessionStatus::State;
    const bool busy = status.state == State::Connecting || status.state == State::HangingUp;

    // I2: at most one link; two only while a seamless switch dials beside the link, never two
    // L2TP links (the service cannot hold them), and no dial beside a link unless seamless.
    const int links = ras_->LinksUp();
    if (links > (seamlessEver_ ? 2 : 1)) {
        return "I2: " + std::to_string(links) + " links are up at once";
    }
    {
        const auto dials = ras_->Dials();
        for (std::size_t i = checkedDials_; i < dials.size(); ++i) {
            const auto& dial = dials[i];
            if (!dial.upBeside.empty() && !seamlessEver_) {
                return "I2: a dial beside a link while switches hang up first";
            }
            if (dial.vpnStrategy == platform::ras::VS_L2tpOnly &&
                std::count(dial.upBeside.begin(), dial.upBeside.end(),
                           platform::ras::VS_L2tpOnly) != 0) {
                return "I2: an L2TP dial beside an L2TP link";
            }
        }
        checkedDials_ = dials.size();
    }

    // A 111 the session has reported since the user's last Switch is an end like the user's.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (elsewhereAt_ && *elsewhereAt_ >= lastUserSwitchAtEvent_) {
            endedByUser_ = true;
            endRequest_.reset();
            dialsAtEnd_.reset();
        }
        elsewhereAt_.reset();
    }

    // I1: once the user's end is answered and the connect that ran has stopped, the dials are
    // counted; none may start until the user's next Switch.
    if (endedByUser_ && endRequest_ && WasRefused(*endRequest_)) {
        // A sign-out refused (signed out already, or a sign-in under way) ended nothing.
        endedByUser_ = false;
        endRequest_.reset();
    }
    if (endedByUser_) {
        const bool settled = endRequest_ ? IsAnswered(*endRequest_) : true;
        if (settled && !busy && !dialsAtEnd_) {
            dialsAtEnd_ = ras_->Dials().size();
        } else if (dialsAtEnd_ && ras_->Dials().size() > *dialsAtEnd_) {
            return "I1: a dial started after the user's end (" + std::to_string(*dialsAtEnd_) +
                   " dials at the end, " + std::to_string(ras_->Dials().size()) + " now)";
        }
    }

    // I2: no link while signed out, once the sign-out (or the 111's hang-up) has settled.
    if ((status.state == State::SignedOut) && dialsAtEnd_ && ras_->LinksUp() != 0) {
        // The hang-up may still be on its way: give it the hang-up's bound.
        std::this_thread::sleep_for(platform::ScaledDuration(4000ms));
        if (session_->Status().state == State::SignedOut && ras_->LinksUp() != 0) {
            return "I2: a link is up while signed out";
        }
    }

    // I4: connected exactly while the service holds the link (the tick notices a drop within
    // a second of program time).
    if (status.state == State::Connected && !ras_->LinkUp()) {
        std::this_thread::sleep_for(platform::ScaledDuration(2500ms));
        const SessionStatus again = session_->Status();
        if (again.state == State::Connected && !ras_->LinkUp()) {
            return "I4: the status says connected, the service has no link";
        }
    }

    // I3: every answer once.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [id, count] : answers_) {
            if (count != 1) {
                return "I3: request " + std::to_string(id) + " was answered " +
                       std::to_string(count) + " times";
            }
        }
    }

    // I5: no link comes up between the user's end and the next Switch.
    if (endedByUser_ && endRequest_ && IsAnswered(*endRequest_)) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t from = answeredAt_[*endRequest_];
        for (std::size_t i = from; i < events_.size(); ++i) {
            if (std::holds_alternative<LinkUp>(events_[i])) {
                return "I5: a link came up after the user's end was answered";
            }
        }
    }
    (void)op;
    return std::nullopt;
}

std::optional<std::string> ModelRun::CheckEnd() {
    // I3: every operation answered within the bound.
    for (const Request& request : requests_) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto bound =
            std::max(request.issued + kAnswerBound, std::chrono::steady_clock::now() + 100ms);
        const bool answered =
            changed_.wait_until(lock, bound, [&] { return answers_.count(request.id) != 0; });
        if (!answered) {
            return std::string("I3: ") + Name(request.kind) + " (request " +
                   std::to_string(request.id) + ") was not answered within the bound";
        }
    }
    // I5: one final end per user end: two final ends with nothing begun between them are one
    // end reported twice.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool lastWasFinalEnd = false;
        for (std::size_t i = 0; i < events_.size(); ++i) {
            const SessionEvent& e = events_[i];
            if (const auto* ended = std::get_if<LinkEnded>(&e)) {
                const bool finalEnd = ended->final;
                if (finalEnd && lastWasFinalEnd && !ended->abnormal) {
                    std::string around;
                    for (std::size_t j = i > 12 ? i - 12 : 0; j <= i; ++j) {
                        around += " " + test::Describe(events_[j]);
                    }
                    return "I5: the same end was reported twice:" + around;
                }
                // An end after which nothing follows (no reconnect).
                lastWasFinalEnd = finalEnd && (!ended->abnormal ||
                                               ended->decision.action == AfterLinkEnd::GiveUp ||
                                               ended->decision.action == AfterLinkEnd::Stop);
            } else if (std::holds_alternative<LinkUp>(e) ||
                       std::holds_alternative<DialStarted>(e) ||
                       std::holds_alternative<ReconnectStarting>(e) ||
                       std::holds_alternative<ReconnectWaiting>(e) ||
                       std::holds_alternative<ConnectStepped>(e) ||
                       std::holds_alternative<SignedOut>(e)) {
                lastWasFinalEnd = false;
            }
        }
    }
    // I6: nothing after Close, no task outlives it.
    session_->Close();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!afterClose_.empty()) {
            return "I6: " + std::to_string(afterClose_.size()) +
                   " events reached the observer after Close";
        }
    }
    if (!session_->RunningTasks().empty()) {
        return "I6: a task outlived Close: " + session_->RunningTasks().front();
    }
    if (ras_->LinksUp() != 0) {
        return "I6: a link is still up after Close";
    }
    return std::nullopt;
}

std::optional<std::string> ModelRun::Run(const std::vector<Op>& ops) {
    std::optional<std::string> broken = RunChecked(ops);
    if (broken) {
        // The events that led there, for the report.
        const std::vector<SessionEvent> events = Events();
        // The events that led there, with the operations (1-based, as the sequence is printed)
        // marked where they were applied.
        *broken += "\n  the last events:";
        const std::size_t from = events.size() > 40 ? events.size() - 40 : 0;
        auto mark = marks_.begin();
        for (std::size_t i = from; i <= events.size(); ++i) {
            for (; mark != marks_.end() && mark->first <= i; ++mark) {
                if (mark->first >= from) {
                    *broken += " <" + mark->second + ">";
                }
            }
            if (i < events.size()) {
                *broken += " " + test::Describe(events[i]);
            }
        }
    }
    return broken;
}

std::optional<std::string> ModelRun::RunChecked(const std::vector<Op>& ops) {
    std::string why;
    if (!Start(why)) {
        return "the fixture did not start: " + why;
    }
    for (const Op& op : ops) {
        marks_.emplace_back(EventCount(), std::to_string(marks_.size() + 1) + ". " + Name(op.kind));
        Apply(op);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(op.pauseMs);
        do {
            if (auto broken = CheckStep(op)) {
                return broken;
            }
            std::this_thread::sleep_for(2ms);
        } while (std::chrono::steady_clock::now() < deadline);
    }
    // The user ends: every operation must now come to its answer.
    marks_.emplace_back(EventCount(), "the closing Disconnect");
    const RequestId last = session_->Disconnect("[thread]model:end");
    Issue(last, OpKind::Disconnect);
    endRequest_ = last;
    endedByUser_ = true;
    dialsAtEnd_.reset();
    // Until the end is answered and nothing runs, then a while longer for what might follow.
    const auto bound = std::chrono::steady_clock::now() + kAnswerBound;
    auto quietSince = std::chrono::steady_clock::time_point::max();
    while (std::chrono::steady_clock::now() < bound) {
        if (auto broken = CheckStep(Op{})) {
            return broken;
        }
        const SessionStatus::State state = session_->Status().state;
        const bool quiet = IsAnswered(last) && state != SessionStatus::State::Connecting &&
                           state != SessionStatus::State::HangingUp;
        const auto now = std::chrono::steady_clock::now();
        if (!quiet) {
            quietSince = std::chrono::steady_clock::time_point::max();
        } else if (quietSince == std::chrono::steady_clock::time_point::max()) {
            quietSince = now;
        } else if (now - quietSince > 150ms) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    return CheckEnd();
}

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// Runs ops (twice when it passes once: the timing differs) and says whether it failed.
std::optional<std::string> Fails(const std::vector<Op>& ops, int tries) {
    for (int i = 0; i < tries; ++i) {
        ModelRun run;
        if (auto broken = run.Run(ops)) {
            return broken;
        }
    }
    return std::nullopt;
}

// The shortest sequence found that still fails: drops one operation at a time while the rest
// fails, within a bounded number of reruns.
std::vector<Op> Shrink(std::vector<Op> ops) {
    int budget = 30;
    bool shorter = true;
    while (shorter && budget > 0) {
        shorter = false;
        for (std::size_t i = 0; i < ops.size() && budget > 0; ++i) {
            std::vector<Op> without = ops;
            without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
            --budget;
            if (Fails(without, 2)) {
                ops = std::move(without);
                shorter = true;
                break;
            }
        }
    }
    return ops;
}

class SessionModelTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("ORVALEN_TIME_SCALE", kTimeScale, 1);
        // Thousands of operations: their traces would drown the findings.
        SetTraceEnabled(std::getenv("ORVALEN_MODEL_TRACE") != nullptr);
    }
};

TEST_F(SessionModelTest, RandomInterleavingsKeepTheContract) {
    const auto first = static_cast<std::uint32_t>(EnvInt("ORVALEN_MODEL_SEED", 1));
    const int sequences = EnvInt("ORVALEN_MODEL_SEQUENCES", ORVALEN_MODEL_DEFAULT_SEQUENCES);
    const int steps = EnvInt("ORVALEN_MODEL_STEPS", 24);
    for (int n = 0; n < sequences; ++n) {
        const std::uint32_t seed = first + static_cast<std::uint32_t>(n);
        const std::vector<Op> ops = MakeSequence(seed, steps);
        std::fprintf(stderr, "sequence %u\n", seed);
        ModelRun run;
        const std::optional<std::string> broken = run.Run(ops);
        if (!broken) {
            continue;
        }
        std::fprintf(stderr, "seed %u broke the contract: %s\n", seed, broken->c_str());
        const std::vector<Op> shortest = Shrink(ops);
        ADD_FAILURE() << "seed " << seed << ": " << *broken << "\nthe sequence:\n"
                      << Describe(ops) << "the shortest that still fails:\n"
                      << Describe(shortest);
        return;
    }
    std::fprintf(stderr, "%d sequences from seed %u kept the contract\n", sequences, first);
}

}  // namespace
}  // namespace orvalen::session::test
