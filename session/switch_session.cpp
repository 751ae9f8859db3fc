// The session's life: sign-in, the account record, the keep-alive, the line lists, sign-out and
// close. The link itself (connect, dial, hang-up, reconnects, the tick) is switch_session_link.cpp.

#include "session/switch_session.h"

#include <algorithm>
#include <utility>

#include "app/text_convert.h"
#include "app/trace.h"
#include "dialer/vpn_link_dialer.h"
#include "platform/clock.h"
#include "session/report_gate.h"

namespace orvalen::session {

namespace {

// Sent with every login; the server knows clients by it, so it is not the program's version.
constexpr char kLoginSoftVersion[] = "1.1.0.1";
constexpr std::int8_t kAnyLinkMode = -1;
constexpr int kCodeSignedInElsewhere = 111;

constexpr auto kHeartBeatPeriod = std::chrono::milliseconds(30000);
// How long Close waits for the tasks: longer than any one call of a task may take (a server
// call's connect and answer waits, a D-Bus call's), so that none outlives the session.
constexpr auto kCloseBound = std::chrono::milliseconds(30000);

}  // namespace

SwitchSession::SwitchSession(SessionOptions options)
    : options_(std::move(options)),
      reports_(std::make_shared<ReportGate>()),
      lists_(std::make_shared<const LineLists>()) {
    reports_->Open([this](int dialer, DialReport report) {
        loop_.Post([this, dialer, report] {
            // A link hung up beside the link, or a dial that failed beside it, is no news.
            if (dialers_[dialer] == dialer_) {
                OnDialReport(report.state, report.error);
            }
        });
    });
    // A crash of an earlier run may have left its entry (and a link on it): the start removes
    // it, off the caller's thread.
    auto removed = std::make_shared<std::promise<void>>();
    leftEntriesRemoved_ = removed->get_future().share();
    const std::shared_ptr<platform::ras::RemoteAccess> remoteAccess = options_.remoteAccess;
    const std::string phoneBook = options_.phoneBook;
    if (remoteAccess == nullptr ||
        !tasks_.Start("[thread]Start:RemoveLeftEntries", [remoteAccess, phoneBook, removed] {
            if (const std::uint32_t error = remoteAccess->RemoveLeftEntries(phoneBook)) {
                Trace("RemoveLeftEntries FAILED, ErrorCode: %u\n", error);
            }
            removed->set_value();
        })) {
        removed->set_value();
    }
}

SwitchSession::~SwitchSession() {
    Close();
}

// ---- Observers ----------------------------------------------------------------------------------

void SwitchSession::AddObserver(SessionObserver* observer, Deliver deliver) {
    loop_.RunSync([&] { observers_.push_back({observer, std::move(deliver)}); });
}

void SwitchSession::RemoveObserver(SessionObserver* observer) {
    loop_.RunSync([&] {
        std::erase_if(observers_, [observer](const Observer& o) { return o.observer == observer; });
    });
}

void SwitchSession::Emit(SessionEvent event) {
    auto shared = std::make_shared<const SessionEvent>(std::move(event));
    for (const Observer& o : observers_) {
        SessionObserver* observer = o.observer;
        o.deliver([observer, shared] { observer->OnSessionEvent(*shared); });
    }
}

// ---- Answers ------------------------------------------------------------------------------------

void SwitchSession::Track(RequestId id, Answered::Operation operation) {
    pending_.emplace_back(id, operation);
}

void SwitchSession::Answer(RequestId id, Answered::Outcome outcome, Answered answer) {
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [id](const auto& p) { return p.first == id; });
    if (it == pending_.end()) {
        return;
    }
    answer.id = id;
    answer.operation = it->second;
    answer.outcome = outcome;
    pending_.erase(it);
    Emit(std::move(answer));
}

void SwitchSession::Refuse(RequestId id, Answered::Refusal refusal, Failure failure) {
    Answered answer;
    answer.refusal = refusal;
    answer.failure = std::move(failure);
    Answer(id, Answered::Outcome::Refused, std::move(answer));
}

std::optional<Answered::Refusal> SwitchSession::RefusalWhileNotSignedIn() const {
    if (closed_) {
        return Answered::Refusal::Closed;
    }
    if (endedElsewhere_) {
        return Answered::Refusal::SignedInElsewhere;
    }
    if (!signedIn_) {
        return Answered::Refusal::NotSignedIn;
    }
    return std::nullopt;
}

void SwitchSession::AnswerSwitch(Answered::Outcome outcome, const Failure& failure) {
    if (!switchRequest_) {
        return;
    }
    Answered answer;
    answer.failure = failure;
    answer.code = static_cast<int>(failure.code);
    const RequestId id = *switchRequest_;
    switchRequest_.reset();
    Answer(id, outcome, std::move(answer));
}

void SwitchSession::AnswerDisconnects() {
    std::vector<RequestId> waiting;
    waiting.swap(disconnectRequests_);
    for (RequestId id : waiting) {
        Answer(id, Answered::Outcome::Done);
    }
}

// ---- Sign-in and the account --------------------------------------------------------------------

RequestId SwitchSession::SignIn(std::wstring userName, std::wstring password, bool force,
                                const char* label) {
    const RequestId id = NewRequestId();
    loop_.Post([this, id, userName = std::move(userName), password = std::move(password), force,
                label]() mutable {
        Track(id, Answered::Operation::SignIn);
        SignInNow(id, std::move(userName), std::move(password), force, label);
    });
    return id;
}

RequestId SwitchSession::ConfirmSignIn(const char* label) {
    const RequestId id = NewRequestId();
    loop_.Post([this, id, label] {
        Track(id, Answered::Operation::SignIn);
        SignInNow(id, userName_, password_, true, label);
    });
    return id;
}

void SwitchSession::SignInNow(RequestId id, std::wstring userName, std::wstring password,
                              bool force, const char* label) {
    if (closed_) {
        Refuse(id, Answered::Refusal::Closed);
        return;
    }
    // One sign-in at a time. Signing in again while signed in replaces the server's session;
    // the link the session tracks stays tracked.
    if (signingIn_) {
        Refuse(id, Answered::Refusal::AlreadySignedIn);
        return;
    }
    // A login the server took but answered too late left a session of this program's own
    // open: the next attempt of the same user replaces it without asking.
    const bool replaceOwn = !force && lastSignInUnanswered_ && userName == userName_;
    if (replaceOwn) {
        Trace("SignIn: the last attempt got no answer in time; this one replaces it\n");
    }
    userName_ = std::move(userName);
    password_ = std::move(password);
    forceLogin_ = force || replaceOwn;
    signingIn_ = true;
    signedIn_ = false;
    signInRequest_ = id;
    // The state is "signing in" from here on: a watcher hears of it now, not at the answer.
    Emit(SignInStarted{});
    const std::string name = WStringToString(userName_);
    const std::string secret = WStringToString(password_);
    const int loginMode = forceLogin_ ? 1 : 0;
    const bool started = tasks_.Start(label, [this, name, secret, loginMode] {
        const int code =
            Client().userLogin(name, secret, kAnyLinkMode, loginMode, kLoginSoftVersion);
        loop_.Post([this, code] { OnLoginAnswered(code); });
    });
    if (!started) {
        signingIn_ = false;
        signInRequest_.reset();
        Answered answer;
        answer.code = kCodeCallFailed;
        Answer(id, Answered::Outcome::Failed, std::move(answer));
    }
}

void SwitchSession::OnLoginAnswered(int code) {
    signingIn_ = false;
    lastSignInUnanswered_ = code == kCodeServerNoAnswer;
    const std::optional<RequestId> request = std::exchange(signInRequest_, std::nullopt);
    if (closed_) {
        return;
    }
    if (request) {
        Answered answer;
        answer.code = code;
        Answer(*request, code == 0 ? Answered::Outcome::Done : Answered::Outcome::Failed,
               std::move(answer));
    }
    if (code == 0) {
        signedIn_ = true;
        endedElsewhere_ = false;
        // Made once, at the first sign-in, and kept for the session's life: two, each with its
        // own entry, so that a seamless switch dials one while the other's link stays up.
        if (dialer_ == nullptr) {
            std::shared_ptr<ReportGate> reports = reports_;
            static const wchar_t* const kEntryNames[] = {L"cdvpn", L"cdvpn2"};
            for (int i = 0; i < 2; ++i) {
                dialers_[i] = std::make_shared<VpnLinkDialer>(
                    [reports, i](const DialReport& report) { reports->Forward(i, report); },
                    options_.remoteAccess, options_.phoneBook, options_.preSharedKey);
                dialers_[i]->setEntryName(kEntryNames[i]);
            }
            dialer_ = dialers_[0];
        }
        // The service may allow this sign-in what it refused the last one.
        secondSessionRefused_ = false;
        fallingBack_ = false;
        PrepareConnect();
        disconnectedEvent_ = platform::CreateNamedEvent("VPNDisConnected");
        stopHeartBeatEvent_ = platform::CreateNamedEvent("StopHeartBeatEvent");
        tasks_.Start(nullptr, [this] {
            vpnms::VpnUserInfoStruct account;
            const int answer = Client().getUserInfo(account);
            loop_.Post([this, answer, account] { OnAccountAnswered(answer, account); });
        });
        BeginKeepAlive();
    }
    Emit(SignInAnswered{code});
}

void SwitchSession::OnAccountAnswered(int code, vpnms::VpnUserInfoStruct account, bool refresh) {
    if (code == 0) {
        account_ = std::move(account);
    }
    const std::string linkMode = Client().identity().linkMode;
    const AccountVerdict verdict =
        JudgeAccount(account_.LeftTime, account_.RemainTraffic, linkMode);
    Emit(AccountChecked{code, account_, linkMode, verdict, refresh});
    if (code == kCodeSignedInElsewhere) {
        OnSignedInElsewhere();
        return;
    }
    if (code == 0 && verdict == AccountVerdict::NothingLeft && connected_ && !Busy()) {
        // Ended for a reason the user must hear: the end says so, and nothing reconnects.
        needReconnect_ = false;
        SetFailure(Failure{FailureKind::NothingLeft, 0, {}, {}});
        StartHangUp("[thread]OnGetUserInfoMsg:DisconnectVPNLink");
    }
}

// ---- Keep-alive ---------------------------------------------------------------------------------

void SwitchSession::BeginKeepAlive() {
    // This session's keep-alive; a loop of an earlier session ends at its next wake-up.
    const std::uint64_t session = keepAlive_.Begin();
    const bool started = tasks_.Start("[thread]OnLoginMsg:HeartBeat", [this] {
        const std::optional<std::uint64_t> mine = keepAlive_.Take();
        if (!mine) {
            return;
        }
        // The first keep-alive right after sign-in, then one every period; each answer is
        // reported one period after its call, unless the session has ended by then.
        while (keepAlive_.IsCurrent(*mine) && !tasks_.Stopping()) {
            const int code = Client().activateHeartbeat();
            if (!keepAlive_.Sleep(*mine, platform::ScaledDuration(kHeartBeatPeriod))) {
                break;
            }
            loop_.Post([this, code] { OnKeepAliveAnswered(code); });
        }
    });
    if (!started) {
        keepAlive_.Forget(session);
    }
}

void SwitchSession::OnKeepAliveAnswered(int code) {
    Emit(KeepAliveAnswered{code});
    if (code == kCodeSignedInElsewhere) {
        OnSignedInElsewhere();
        return;
    }
    // While a link is up no connect checks the account: the keep-alive's rhythm refreshes the
    // time and traffic shown, and an account that ran out ends its link.
    if (code == 0 && connected_) {
        tasks_.Start("[thread]HeartBeat:GetUserInfo", [this] {
            vpnms::VpnUserInfoStruct fetched;
            const int answer = Client().getUserInfo(fetched);
            loop_.Post([this, answer, fetched] { OnAccountAnswered(answer, fetched, true); });
        });
    }
}

void SwitchSession::OnSignedInElsewhere() {
    // Several answers may bring the news at once: the session ends once.
    if (endedElsewhere_) {
        return;
    }
    endedElsewhere_ = true;
    // A connect that runs stops before it dials; nothing reconnects; the link is the account's
    // other session's business now: it is hung up.
    ++generation_;
    userEnded_ = true;
    needReconnect_ = false;
    reconnectLeft_ = 0;
    const bool waited = CancelPendingReconnect();
    StopLinkTick();
    keepAlive_.End();
    signedIn_ = false;
    const Failure failure{FailureKind::SignedInElsewhere, 0, {}, {}};
    SetFailure(failure);
    Emit(SignedInElsewhere{});
    AnswerSwitch(Answered::Outcome::Failed, failure);
    if (disconnectedEvent_ != nullptr) {
        disconnectedEvent_->Set();
    }
    if (heldDialer_ != nullptr && !closed_) {
        RetireLink(std::move(heldDialer_), "[thread]SignedInElsewhere:DisconnectOldLink");
    }
    if ((connected_ || dialRunning_) && !hangUpRunning_ && !closed_) {
        StartHangUp("[thread]SignedInElsewhere:DisconnectVPNLink");
    } else if (waited) {
        EndAskedFor(LinkEnded::Report::ConnectStopped);
    }
}

// ---- Sign-out -----------------------------------------------------------------------------------

RequestId SwitchSession::SignOut(const char* label) {
    const RequestId id = NewRequestId();
    loop_.Post([this, id, label] {
        Track(id, Answered::Operation::SignOut);
        if (closed_) {
            Refuse(id, Answered::Refusal::Closed);
            return;
        }
        if (!signedIn_) {
            Refuse(id, Answered::Refusal::NotSignedIn);
            return;
        }
        // A new sign-in starts from no link: the link work ends first, as at close. Until the
        // logout answers, the link is being hung up, whatever it was.
        const bool hadLink = EndLinkWork();
        signingOut_ = true;
        connected_ = false;
        std::shared_ptr<VpnLinkDialer> dialer = dialer_;
        // Links beside it (kept during a seamless switch, or being hung up) go before the logout.
        std::vector<std::shared_ptr<VpnLinkDialer>> beside = retiring_;
        if (heldDialer_ != nullptr) {
            beside.push_back(std::move(heldDialer_));
        }
        const bool started = tasks_.Start(label, [this, id, hadLink, dialer, beside] {
            if (hadLink && dialer != nullptr) {
                HangUpAndWait(dialer);
            }
            for (const std::shared_ptr<VpnLinkDialer>& other : beside) {
                HangUpAndWait(other);
            }
            const int code = Client().userLogout();
            loop_.Post([this, id, code, hadLink] { OnLogoutAnswered(id, code, hadLink); });
        });
        if (!started) {
            OnLogoutAnswered(id, kCodeCallFailed, hadLink);
        }
    });
    return id;
}

bool SwitchSession::EndLinkWork() {
    const bool hadLink = connected_ || dialRunning_ || connectRunning_ || hangUpRunning_;
    routeGoneAt_.reset();
    ++generation_;
    userEnded_ = true;
    needReconnect_ = false;
    reconnectLeft_ = 0;
    const bool waited = CancelPendingReconnect();
    StopLinkTick();
    if (disconnectedEvent_ != nullptr) {
        // A connect that waits for its hang-up goes on, sees it is no longer wanted, and ends.
        disconnectedEvent_->Set();
    }
    AnswerSwitch(Answered::Outcome::Ended);
    if (hadLink || waited) {
        // The caller reports the end itself once the link is down; the connect's own reports
        // of it come silently.
        endReported_ = true;
    }
    return hadLink || waited;
}

void SwitchSession::OnLogoutAnswered(RequestId id, int code, bool hadLink) {
    signingOut_ = false;
    if (hadLink) {
        connected_ = false;
        dialRunning_ = false;
        linkDurationMs_ = 0;
        Emit(LinkEnded{LinkEnded::Report::HangUpDone,
                       false,
                       {},
                       std::chrono::milliseconds(0),
                       true,
                       {},
                       linkCameUp_});
        AnswerDisconnects();
    }
    Emit(SignedOut{code});
    Answered answer;
    answer.code = code;
    Answer(id, code == 0 ? Answered::Outcome::Done : Answered::Outcome::Failed, std::move(answer));
    if (code == kCodeSignedInElsewhere) {
        OnSignedInElsewhere();
        return;
    }
    if (code != 0) {
        return;
    }
    signedIn_ = false;
    keepAlive_.End();
    if (stopHeartBeatEvent_ != nullptr) {
        stopHeartBeatEvent_->Set();
    }
}

// ---- Line lists ---------------------------------------------------------------------------------

namespace {

// The server's lines, as long as the session goes on: once it ends, every further call of a
// fetch fails at once, so that a fetch over many provinces does not hold up the end.
class StoppableLineSource : public LineSource {
  public:
    StoppableLineSource(LineSource& source, const SessionTasks& tasks)
        : source_(source), tasks_(tasks) {}
    int Regions(const std::string& countryUtf8, RegionLists& out) override {
        return tasks_.Stopping() ? kCodeCallFailed : source_.Regions(countryUtf8, out);
    }
    int Cities(const std::string& provinceUtf8, RegionLists& out) override {
        return tasks_.Stopping() ? kCodeCallFailed : source_.Cities(provinceUtf8, out);
    }
    int StaticLines(std::vector<vpnms::VpnServerInfoStruct>& out, const std::string& countryUtf8,
                    const std::string& provinceUtf8, bool pptpOnly) override {
        return tasks_.Stopping() ? kCodeCallFailed
                                 : source_.StaticLines(out, countryUtf8, provinceUtf8, pptpOnly);
    }

  private:
    LineSource& source_;
    const SessionTasks& tasks_;
};

}  // namespace

RequestId SwitchSession::FetchLines(int lineType, bool pptpOnly, const char* label, FetchUse use) {
    const RequestId id = NewRequestId();
    loop_.Post([this, id, lineType, pptpOnly, label, use] {
        Track(id, Answered::Operation::FetchLines);
        if (const auto refusal = RefusalWhileNotSignedIn()) {
            Refuse(id, *refusal);
            return;
        }
        if (use == FetchUse::Keep) {
            if (Busy() || connected_) {
                Refuse(id, Answered::Refusal::Busy);
                Emit(Refused{Refused::What::FetchLines});
                return;
            }
            // The user's fetch takes the place of a reconnect that waits: the two never run
            // together, and the reconnect would pick from lists being replaced.
            if (CancelPendingReconnect()) {
                reconnectLeft_ = 0;
                EndAskedFor(LinkEnded::Report::ConnectStopped);
            }
            fetching_ = true;
            lineType_ = lineType;
        }
        const bool started = tasks_.Start(label, [this, id, use, lineType, pptpOnly] {
            auto lists = std::make_shared<LineLists>();
            lists->lineType = lineType;
            ManagerLineSource server(Client());
            StoppableLineSource source(server, tasks_);
            const int code = lineType == 0
                                 ? FetchDynamicLines(source, lists->provinces, lists->dynamicLines,
                                                     &lists->failedProvinces)
                                 : FetchStaticLines(source, pptpOnly, lists->provinces,
                                                    lists->staticLines, &lists->failedProvinces);
            loop_.Post(
                [this, id, use, code, lists = std::shared_ptr<const LineLists>(std::move(lists))] {
                    OnLinesFetched(id, use, code, lists);
                });
        });
        if (!started) {
            if (use == FetchUse::Keep) {
                fetching_ = false;
            }
            Answered answer;
            answer.code = kCodeCallFailed;
            Answer(id, Answered::Outcome::Failed, std::move(answer));
        }
    });
    return id;
}

void SwitchSession::OnLinesFetched(RequestId id, FetchUse use, int code,
                                   std::shared_ptr<const LineLists> lists) {
    if (use == FetchUse::Keep) {
        fetching_ = false;
        lists_ = lists;
        Emit(LinesFetched{code, lists->failedProvinces, lists});
    }
    Answered answer;
    answer.code = code;
    answer.lists = lists;
    Answer(id, code == 0 ? Answered::Outcome::Done : Answered::Outcome::Failed, std::move(answer));
    if (code == kCodeSignedInElsewhere) {
        OnSignedInElsewhere();
    }
}

// ---- Selection and preferences ------------------------------------------------------------------

void SwitchSession::SetSelection(LineSelection selection) {
    loop_.Post([this, selection = std::move(selection)] { selection_ = selection; });
}

void SwitchSession::SetPreferences(SwitchPreferences preferences) {
    loop_.Post([this, preferences] { preferences_ = preferences; });
}

// ---- Close --------------------------------------------------------------------------------------

void SwitchSession::Close() {
    bool wasSignedIn = false;
    bool hadLink = false;
    bool alreadyClosed = false;
    std::shared_ptr<VpnLinkDialer> dialer;
    std::shared_ptr<VpnLinkDialer> held;
    loop_.RunSync([&] {
        alreadyClosed = closed_;
        closed_ = true;
        wasSignedIn = signedIn_;
        hadLink = EndLinkWork();
        dialer = dialer_;
        held = std::move(heldDialer_);
    });
    if (alreadyClosed) {
        return;
    }
    // No report of the dialer reaches the session from now on.
    reports_->Close();
    keepAlive_.Stop();
    if (hadLink && dialer != nullptr) {
        HangUpAndWait(dialer);
    }
    if (held != nullptr) {
        HangUpAndWait(held);
    }
    if (wasSignedIn) {
        const int code = Client().userLogout();
        if (code != 0) {
            Trace("Logout FAILED,Return Code is:%d\n", code);
        } else {
            if (stopHeartBeatEvent_ != nullptr) {
                stopHeartBeatEvent_->Set();
            }
            Trace("Logout OK,Return Code is:%d\n", code);
        }
    }
    // Every call of a task is bounded (the client's waits, the hang-up's), and a fetch stops
    // between its calls: the tasks end within a few seconds.
    tasks_.Stop(kCloseBound);
    // What was asked and not answered yet ends with the session; nothing is emitted after this.
    loop_.RunSync([this] {
        AnswerDisconnects();
        std::vector<std::pair<RequestId, Answered::Operation>> waiting = pending_;
        for (const auto& [id, operation] : waiting) {
            Answer(id, Answered::Outcome::Ended);
        }
    });
    loop_.Stop();
}

// ---- Looking ------------------------------------------------------------------------------------

SessionStatus SwitchSession::Status() {
    SessionStatus status;
    loop_.RunSync([&] {
        using State = SessionStatus::State;
        if (!signedIn_) {
            status.state = signingIn_ ? State::SigningIn : State::SignedOut;
        } else if (hangUpRunning_ || signingOut_) {
            status.state = State::HangingUp;
        } else if (connected_) {
            status.state = State::Connected;
        } else if (connectRunning_ || dialRunning_) {
            status.state = State::Connecting;
        } else if (reconnectPending_) {
            status.state = State::Waiting;
        } else if (fetching_) {
            status.state = State::Fetching;
        } else {
            status.state = State::SignedIn;
        }
        status.userName = userName_;
        if (connected_ || connectRunning_ || dialRunning_) {
            status.line = line_;
        }
        status.connectedMs = connected_ ? linkDurationMs_ : 0;
        status.reconnectsLeft = reconnectLeft_;
        status.waitLeft = reconnectPending_ ? reconnectLeftTime_ : std::chrono::milliseconds(0);
        status.lists = lists_;
        status.account = account_;
        status.preferences = preferences_;
        status.selection = selection_;
    });
    return status;
}

std::shared_ptr<VpnLinkDialer> SwitchSession::Dialer() {
    std::shared_ptr<VpnLinkDialer> dialer;
    loop_.RunSync([&] { dialer = dialer_; });
    return dialer;
}

bool SwitchSession::LinkWorkRuns() const {
    return fetching_ || connectRunning_ || dialRunning_ || hangUpRunning_ || signingOut_;
}

bool SwitchSession::Busy() const {
    return LinkWorkRuns() || !retiring_.empty();
}

}  // namespace orvalen::session
