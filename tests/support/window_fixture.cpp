/*
 * Drives the real main window in a test, with simulated dialing, fake hot keys and a local server.
 * WindowTest prepares a first-run state, Open creates a TestMainWnd, and TearDown undoes the
 * process-wide hooks. The session hands its calls to a queue in TestMainWnd; they run on the UI
 * thread, either from the event loop or at once through SyncSession. On the way to the window's
 * own handlers, events, messages and notifications are recorded along with the texts they leave
 * behind. Session fields are read and set through SwitchSessionTestAccess, on the session's
 * thread.
 */
#include "tests/support/window_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/paths.h"
#include "app/settings.h"
#include "dialer/ras_states.h"
#include "platform/dialogs.h"
#include "tests/support/test_env.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/modal_loops.h"
#include "ui/toolkit/shell_open.h"
#include "ui/toolkit/skin_loader.h"

namespace orvalen::ui::test {

namespace {

// A loopback port nobody listens on: a call made by a window without a server fails at once,
// and nothing leaves the machine.
int ClosedLoopbackPort() {
    // Binding with port 0 makes the system pick a free port. The socket never listens and is
    // closed again, so a connection to that port is refused.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Stays in use if bind or getsockname fails.
    int port = 9;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(s);
    return port;
}

// Host and fallback both name the loopback address, so neither leads off the machine. StartServer
// calls this again to replace the closed port that SetUp chose.
void PointClientAt(int port) {
    setenv("ORVALEN_SERVER_HOST", "127.0.0.1", 1);
    setenv("ORVALEN_SERVER_FALLBACK_IP", "127.0.0.1", 1);
    setenv("ORVALEN_SERVER_PORT", std::to_string(port).c_str(), 1);
}

// Keeps its registrations in the FakeDesktop rather than in itself, so that Press and the tests
// can see them. The desktop must therefore outlive it.
class FakeHotKeys : public platform::GlobalHotKeys {
  public:
    explicit FakeHotKeys(FakeDesktop* desktop) : desktop_(desktop) {}
    // Drops every key of the desktop, not just those registered through this object, so a desktop
    // serves one such object at a time.
    ~FakeHotKeys() override {
        std::lock_guard<std::mutex> lock(desktop_->mutex);
        desktop_->keys.clear();
    }
    // Fails for a key listed in refused, a key already registered under another id, or an id
    // already in use. After Register(1, 5) succeeds, both Register(2, 5) and Register(1, 6) return
    // false.
    bool Register(int id, int functionKey) override {
        std::lock_guard<std::mutex> lock(desktop_->mutex);
        const auto& refused = desktop_->refused;
        const bool held = std::find(refused.begin(), refused.end(), functionKey) != refused.end();
        const bool taken =
            std::any_of(desktop_->keys.begin(), desktop_->keys.end(),
                        [functionKey](const auto& key) { return key.second == functionKey; });
        if (held || taken || desktop_->keys.count(id) != 0) {
            return false;
        }
        desktop_->keys[id] = functionKey;
        return true;
    }
    bool Unregister(int id) override {
        std::lock_guard<std::mutex> lock(desktop_->mutex);
        // erase returns the number removed, so an id that is not registered gives false.
        return desktop_->keys.erase(id) != 0;
    }

  private:
    FakeDesktop* desktop_;
};

}  // namespace

// ---- TestMainWnd --------------------------------------------------------------------------------

std::vector<std::string> TestMainWnd::Of(const char* type) const {
    std::vector<std::string> out;
    for (const toolkit::Notification& n : notes) {
        if (n.type == QLatin1String(type)) {
            out.push_back(n.senderName.toStdString());
        }
    }
    return out;
}

// Without a wParam every message of that number counts; with one, only those that carry the same
// value.
std::size_t TestMainWnd::CountOf(unsigned msg, std::optional<std::intptr_t> wParam) const {
    return static_cast<std::size_t>(std::count_if(
        received.begin(), received.end(),
        [&](const Received& r) { return r.msg == msg && (!wParam || r.wParam == *wParam); }));
}

// Searches from the newest entry back. The result points into received and is good only as long as
// that entry is.
const Received* TestMainWnd::Last(unsigned msg) const {
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
        if (it->msg == msg) {
            return &*it;
        }
    }
    return nullptr;
}

std::size_t TestMainWnd::RunningTasks() {
    return RunningLabels().size();
}

// Joins the window's own tasks with the session's. The two lists are read one after the other, so
// the result is not a picture of a single instant, and the task lock is released before the
// session is asked.
std::vector<std::string> TestMainWnd::RunningLabels() {
    std::vector<std::string> labels;
    {
        std::lock_guard<std::mutex> lock(m_mtxTasks);
        for (const auto& task : m_vecTasks) {
            labels.emplace_back(task->label != nullptr ? task->label : "(null)");
        }
    }
    if (m_pSession != nullptr) {
        for (std::string& label : m_pSession->RunningTasks()) {
            labels.push_back(std::move(label));
        }
    }
    return labels;
}

// Looks only among the window's own tasks, not the session's. The lock ends with the call, so the
// caller must know that the task is still held when it uses the pointer.
const ClassFuncTask* TestMainWnd::RunningTask(const std::string& label) {
    std::lock_guard<std::mutex> lock(m_mtxTasks);
    for (const auto& task : m_vecTasks) {
        if (task->label != nullptr && label == task->label) {
            return task.get();
        }
    }
    return nullptr;
}

namespace {

using Access = session::SwitchSessionTestAccess;

// Everything but StopHeartBeat becomes Disconnected, so callers deal with StopLoading first, as
// that event belongs to the window.
Access::Event SessionEventOf(WndEvent which) {
    return which == WndEvent::StopHeartBeat ? Access::Event::StopHeartBeat
                                            : Access::Event::Disconnected;
}

// The message a session event stands for, as the window's parts used to exchange it.
std::optional<std::pair<unsigned, std::intptr_t>> MessageOf(const session::SessionEvent& event) {
    using Message = std::optional<std::pair<unsigned, std::intptr_t>>;
    // The lambda names its return type because its branches return pairs and nullopt, which share
    // no deduced type. With if constexpr only the matching branch is compiled for each event type,
    // so a branch may use members the other types lack.
    return std::visit(
        [](const auto& e) -> Message {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, session::SignInAnswered>) {
                return std::pair{UM_LOGIN_DONE, std::intptr_t{e.code}};
            } else if constexpr (std::is_same_v<E, session::AccountChecked>) {
                return std::pair{UM_USERINFO_DONE, std::intptr_t{e.code}};
            } else if constexpr (std::is_same_v<E, session::KeepAliveAnswered>) {
                return std::pair{UM_SESSION_NOTICE, std::intptr_t{e.code}};
            } else if constexpr (std::is_same_v<E, session::SignedOut>) {
                return std::pair{UM_LOGOUT_DONE, std::intptr_t{e.code}};
            } else if constexpr (std::is_same_v<E, session::LinesFetched>) {
                // One event type serves both kinds of line; lineType 0 gives UM_REGIONS_DONE, any
                // other value UM_STATIC_LINES_DONE.
                return std::pair{e.lists->lineType == 0 ? UM_REGIONS_DONE : UM_STATIC_LINES_DONE,
                                 std::intptr_t{e.code}};
            } else if constexpr (std::is_same_v<E, session::ConnectStepped>) {
                return std::pair{UM_CONNECT_PROGRESS, std::intptr_t{e.step}};
            } else if constexpr (std::is_same_v<E, session::DialStateReached>) {
                return std::pair{UM_RAS_STATE, static_cast<std::intptr_t>(e.state)};
            } else if constexpr (std::is_same_v<E, session::DialFailed>) {
                // A failed dial is noted as state 0, whatever the event itself carries.
                return std::pair{UM_RAS_STATE, std::intptr_t{0}};
            } else if constexpr (std::is_same_v<E, session::LinkUp>) {
                return std::pair{UM_RAS_STATE, std::intptr_t{platform::ras::RASCS_Connected}};
            } else if constexpr (std::is_same_v<E, session::LinkEnded>) {
                // Two of the reports have a dial state to stand for them. ConnectStopped has none
                // and falls out of the switch to nullopt.
                switch (e.report) {
                    case session::LinkEnded::Report::HangUpDone:
                        return std::pair{UM_RAS_STATE, std::intptr_t{dialer::LinkClosedState}};
                    case session::LinkEnded::Report::ServiceDisconnected:
                        return std::pair{UM_RAS_STATE,
                                         std::intptr_t{platform::ras::RASCS_Disconnected}};
                    case session::LinkEnded::Report::ConnectStopped:
                        break;
                }
                return std::nullopt;
            } else {
                // An event without a message still reaches the window; it just leaves no entry in
                // received.
                return std::nullopt;
            }
        },
        event);
}

}  // namespace

std::shared_ptr<platform::AutoResetEvent> TestMainWnd::Event(WndEvent which) const {
    // The window holds this event itself, so the session is not asked and need not exist.
    if (which == WndEvent::StopLoading) {
        return m_hStopLoadingEvent.load();
    }
    return Access::EventOf(*m_pSession, SessionEventOf(which));
}

void TestMainWnd::CreateEvent(WndEvent which) {
    if (which == WndEvent::StopLoading) {
        m_hStopLoadingEvent = platform::CreateNamedEvent("StopLoadingEvent");
        return;
    }
    Access::CreateEvent(*m_pSession, SessionEventOf(which));
}

bool TestMainWnd::IsSignedIn() const {
    return Access::Read(*m_pSession).signedIn;
}

bool TestMainWnd::ForcesLogin() const {
    return Access::Read(*m_pSession).forceLogin;
}

void TestMainWnd::SetSignedIn() {
    // Sets the flag alone: no request is sent and no event is raised, so the window's controls
    // stay as they were.
    Access::Change change;
    change.signedIn = true;
    Access::Write(*m_pSession, change);
}

LinkFields TestMainWnd::Link() const {
    const Access::Fields f = Access::Read(*m_pSession);
    LinkFields link;
    // What the window shows of the link is its own view; the counters are the session's.
    link.connected = m_bConnected;
    link.disconnectFinal = m_bDisconnectFinal;
    link.needReconnect = f.needReconnect;
    link.reconnectTimes = f.reconnectTimes;
    link.reconnectLeft = f.reconnectLeft;
    link.linkDurationMs = static_cast<int>(f.linkDurationMs);
    link.vpnProtocol = m_nVpnProtocol;
    link.useL2tp = f.useL2tp ? 1 : 0;
    return link;
}

// connected and disconnectFinal exist twice, in the window and in the session, and both copies are
// written here so that they agree. vpnProtocol is the window's alone, the remaining fields the
// session's. Whatever is left empty in change keeps its value.
void TestMainWnd::SetLink(const LinkChange& change) {
    if (change.connected) {
        m_bConnected = *change.connected;
    }
    if (change.disconnectFinal) {
        m_bDisconnectFinal = *change.disconnectFinal;
    }
    if (change.vpnProtocol) {
        m_nVpnProtocol = *change.vpnProtocol;
    }
    Access::Change c;
    c.connected = change.connected;
    c.needReconnect = change.needReconnect;
    c.disconnectFinal = change.disconnectFinal;
    c.reconnectTimes = change.reconnectTimes;
    c.reconnectLeft = change.reconnectLeft;
    if (change.linkDurationMs) {
        c.linkDurationMs = static_cast<std::uint32_t>(*change.linkDurationMs);
    }
    if (change.useL2tp) {
        // Any value but 0 turns it on; an empty one leaves the session's choice alone.
        c.useL2tp = *change.useL2tp != 0;
    }
    Access::Write(*m_pSession, c);
}

std::vector<int> TestMainWnd::SearchHits() const {
    return m_vecSearchHits;
}

std::optional<DynamicLine> TestMainWnd::DynamicLineAt(int tag) const {
    const LineLists& lists = *m_pLines;
    // The tag is an index into dynamicLines: with three lines, 0 to 2 give a copy of a line, while
    // -1 and 3 give nullopt.
    if (tag < 0 || static_cast<std::size_t>(tag) >= lists.dynamicLines.size()) {
        return std::nullopt;
    }
    return lists.dynamicLines[static_cast<std::size_t>(tag)];
}

// Fetches the dynamic lines on the calling thread and posts the outcome to the session. The 0
// returned says nothing about whether the fetch worked; its code goes to the session.
int TestMainWnd::GetVPNServerRegion(const char* label) {
    Access::FetchNow(*m_pSession, 0);
    return 0;
}

session::Deliver TestMainWnd::SessionDelivery() {
    const toolkit::WindowHandle window = Handle();
    // The call itself waits in sessionCalls_, and the UI thread is only asked to take one from the
    // front. This lets SyncSession run calls ahead of the event loop without changing their order:
    // if it has run two queued calls, the two requests still pending find the queue empty, or take
    // later calls in turn.
    return [this, window](std::function<void()> call) {
        {
            std::lock_guard<std::mutex> lock(sessionCallsMutex_);
            sessionCalls_.push_back(std::move(call));
        }
        window.RunOnUiThread([this] { TakeOneSessionCall(); });
    };
}

void TestMainWnd::TakeOneSessionCall() {
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(sessionCallsMutex_);
        if (sessionCalls_.empty()) {
            return;
        }
        call = std::move(sessionCalls_.front());
        sessionCalls_.pop_front();
    }
    // Runs after the lock is released, because the call may lead back to the queue, and locking
    // the mutex twice on one thread would deadlock.
    call();
}

std::size_t TestMainWnd::SessionCallsMade() {
    // Called on the session's thread, which alone adds to the queue: the count is exactly what
    // the session made so far.
    std::lock_guard<std::mutex> lock(sessionCallsMutex_);
    return sessionCalls_.size();
}

void TestMainWnd::SyncSession() {
    std::size_t made = 0;
    // This thread waits while the session counts, so when called on the UI thread nothing is taken
    // in between. Calls that arrive later stay queued for the event loop, which keeps the loop
    // below finite even if a call it runs prompts new ones.
    Access::Sync(*m_pSession, [&] { made = SessionCallsMade(); });
    for (std::size_t i = 0; i < made; ++i) {
        TakeOneSessionCall();
    }
}

void TestMainWnd::OnSessionEvent(const session::SessionEvent& event) {
    const auto message = MessageOf(event);
    // The entry is added before the window handles the event, so received keeps the order of
    // arrival. It is found again by index, since handling may add further entries and move the
    // storage.
    const std::size_t at = received.size();
    if (message) {
        received.push_back(Received{message->first, message->second, {}, {}, {}, false});
    }
    CMainWnd::OnSessionEvent(event);
    // The texts are read only now, so they show what the window made of the event.
    if (message) {
        received[at].loginNotify = toolkit::Text(C("LabOfLoginNotify"));
        received[at].mainNotify = toolkit::Text(C("LabOfMainNotify"));
        received[at].trayStatus = QString::fromStdWString(m_trayStatus);
        received[at].changeIpEnabled = toolkit::IsEnabled(C("BtnOfChangeIP"));
    }
    NoteStatus();
}

std::intptr_t TestMainWnd::HandleCustomMessage(unsigned msg, std::intptr_t wParam,
                                               std::intptr_t lParam, bool& handled) {
    // A dial report goes to the session rather than to the window's handler. No entry is made
    // here, because MessageOf turns the dial events that come of it into UM_RAS_STATE when they
    // arrive.
    if (msg == UM_RAS_STATE) {
        // What the report itself made, and nothing that the work it started made later.
        std::size_t made = 0;
        Access::Report(*m_pSession, static_cast<std::uint32_t>(wParam),
                       static_cast<std::uint32_t>(lParam), [&] { made = SessionCallsMade(); });
        for (std::size_t i = 0; i < made; ++i) {
            TakeOneSessionCall();
        }
        return 0;
    }
    // As in OnSessionEvent, the entry comes first and is completed by index once the window has
    // handled the message.
    const std::size_t at = received.size();
    received.push_back(Received{msg, wParam, {}, {}, {}, false});
    const std::intptr_t result = CMainWnd::HandleCustomMessage(msg, wParam, lParam, handled);
    received[at].loginNotify = toolkit::Text(C("LabOfLoginNotify"));
    received[at].mainNotify = toolkit::Text(C("LabOfMainNotify"));
    received[at].trayStatus = QString::fromStdWString(m_trayStatus);
    received[at].changeIpEnabled = toolkit::IsEnabled(C("BtnOfChangeIP"));
    NoteStatus();
    return result;
}

void TestMainWnd::Notify(const toolkit::Notification& n) {
    // Noted before the window reacts, so notifications raised during the handling come after the
    // one that caused them.
    notes.push_back(n);
    CMainWnd::Notify(n);
    NoteStatus();
}

// Keeps a text only when it differs from the last one kept: A, A, B, A is stored as A, B, A. It
// looks after each event, message or notification, so a text that comes and goes within one of
// them is missed.
void TestMainWnd::NoteStatus() {
    for (const auto& [name, texts] : {std::pair{"LabOfMainNotify", &statusTexts},
                                      std::pair{"LabOfConnectTime", &connectTimeTexts}}) {
        // A control the window does not have is passed over.
        if (QObject* label = C(name)) {
            const QString text = toolkit::Text(label);
            if (texts->empty() || texts->back() != text) {
                texts->push_back(text);
            }
        }
    }
}

int TestMainWnd::RecordTask(const char* label) {
    probe->label = label != nullptr ? label : "(none)";
    // The kernel's thread id lets a test compare the task's thread with its own.
    probe->threadId = static_cast<int>(::syscall(SYS_gettid));
    ++probe->runs;
    return 0;
}

int TestMainWnd::SleepyTask(const char* label) {
    ++probe->runs;
    // A false from TaskSleep counts as an interruption. finished is set after it, so a test waits
    // for finished before it looks at sleepInterrupted.
    probe->sleepInterrupted = !TaskSleep(std::chrono::hours(10));
    probe->finished = true;
    return 0;
}

// ---- FakeDesktop --------------------------------------------------------------------------------

bool FakeDesktop::Press(int functionKey) {
    // Stays -1 when no registration has the key; the press then reaches nobody and the result is
    // false.
    int id = -1;
    platform::GlobalHotKeys::PressHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [registered, key] : keys) {
            if (key == functionKey) {
                id = registered;
            }
        }
        // The handler is copied and called without the lock, since it may register or unregister
        // keys, which locks the same mutex.
        handler = onPress;
    }
    if (id < 0 || !handler) {
        return false;
    }
    handler(id);
    return true;
}

platform::GlobalHotKeysFactory FakeDesktop::Factory() {
    // The factory keeps a pointer to this desktop, which must outlive its use. Each call replaces
    // onPress, so presses go to the handler given last.
    return [this](platform::GlobalHotKeys::PressHandler press) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            onPress = std::move(press);
        }
        return std::make_unique<FakeHotKeys>(this);
    };
}

// ---- WindowTest ---------------------------------------------------------------------------------

WindowTest::WindowTest(const char* timeScale, platform::ras::SimulatedRas::Script dial)
    : dialScript_(std::move(dial)) {
    setenv("ORVALEN_TIME_SCALE", timeScale, 1);
}

void WindowTest::SetUp() {
    InitProcessPaths();
    // Every case starts from a first run, also when the cases share one process: what an earlier
    // case wrote (config.ini, the phone book) must not decide this one.
    std::filesystem::remove_all(FileSystemPath(g_wsDataFilePath));
    std::filesystem::create_directories(FileSystemPath(g_wsDataFilePath));
    // These hooks are process-wide and point into the fixture, so TearDown must take them back
    // before the fixture is gone.
    platform::SetDialogService(&dialogs);
    platform::SetHostResolver(&resolver);
    PointClientAt(ClosedLoopbackPort());
    toolkit::SetShellOpenHandler([this](const QUrl& url) { opened.push_back(url); });
    ras = std::make_shared<platform::ras::SimulatedRas>(dialScript_);
}

// Call it before Open, which hands the window whichever dialer is current.
void WindowTest::UseManualClock() {
    // Each reading returns the present value and moves the clock on by 1 ms, so with manualNow at
    // 500 two readings give 500 and 501.
    ras = std::make_shared<platform::ras::SimulatedRas>(
        dialScript_, [this] { return std::chrono::milliseconds(manualNow.fetch_add(1)); });
}

void WindowTest::TearDown() {
    // The window goes first, while the server, dialogs and resolver it may still use are in place.
    // Pump then runs what its end left queued, and only after that are the others removed.
    wnd.reset();
    Pump();
    if (server != nullptr) {
        server->Stop();
        server.reset();
    }
    toolkit::SetShellOpenHandler({});
    // SetUp installs no factory, but a test may have put in that of a FakeDesktop, which does not
    // outlive the test.
    platform::SetGlobalHotKeysFactory({});
    platform::SetHostResolver(nullptr);
    platform::SetDialogService(nullptr);
    toolkit::ClearQuitMessage();
}

devserver::ServiceData WindowTest::DemoData() {
    std::string error;
    std::optional<devserver::ServiceData> data =
        devserver::LoadServiceData(ORVALEN_DEMO_DATA, error);
    // A failed load is reported as a test failure, and the caller gets empty data rather than a
    // crash.
    EXPECT_TRUE(data.has_value()) << error;
    if (!data) {
        return {};
    }
    auto account = [](const char* id, const char* name, int64_t leftMs, double traffic,
                      const char* mode) {
        devserver::Account a;
        a.userId = id;
        a.name = name;
        // The password follows from the name: the account "hours" signs in with "hours-pw".
        a.password = std::string(name) + "-pw";
        a.userType = "白金用户";
        a.level = 2;
        a.leftTimeMs = leftMs;
        a.remainTraffic = traffic;
        a.linkMode = mode;
        return a;
    };
    // Five hours and no traffic, signed in to use traffic; no time and traffic, to use time.
    data->accounts.push_back(account("20001", "hours", 5 * 3600 * 1000, 0.0, "0"));
    data->accounts.push_back(account("20002", "bytes", 0, 100.0, "1"));
    return *data;
}

void WindowTest::StartServer(devserver::ServiceData data) {
    devserver::DevServer::Options options;
    // Port 0 lets the system choose a free port, which is known only after Start; hence the client
    // is pointed at it last.
    options.port = 0;
    options.log = false;
    server = std::make_unique<devserver::DevServer>(std::move(data), options);
    std::string error;
    // A failed ASSERT leaves this helper only, not the test that called it, and the client then
    // stays on the closed port.
    ASSERT_TRUE(server->Start(error)) << error;
    PointClientAt(server->Port());
}

TestMainWnd& WindowTest::Open(const QString& skinPath) {
    wnd = std::make_unique<TestMainWnd>();
    // The dialer is handed over before Create, so it is there for whatever the window does while
    // it is being built.
    wnd->ras = ras;
    wnd->Create(skinPath.isEmpty() ? toolkit::SkinResourcePath(CMainWnd::GetSkinFile()) : skinPath);
    // "windowinit" is queued behind what InitWindow posted.
    Pump();
    return *wnd;
}

TestMainWnd& WindowTest::OpenShown() {
    TestMainWnd& w = Open();
    w.show();
    w.activateWindow();
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    return w;
}

void WindowTest::Pump() {
    // Handling one round may queue more work, so it is repeated, but with a limit so that events
    // which keep renewing themselves cannot hold it here. Work on other threads is not waited for;
    // that takes WaitFor.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

bool WindowTest::WaitFor(const std::function<bool()>& pred) {
    // Qt keeps handling events between the checks, so calls delivered to the UI thread still run.
    // It returns as soon as pred holds, or false after 30 seconds.
    return QTest::qWaitFor(pred, 30000);
}

std::string WindowTest::ConfigText() const {
    return orvalen::test::ReadFile(settings::ConfigFilePath());
}

QString WindowTest::Text(const char* control) const {
    return toolkit::Text(wnd->C(control));
}

void WindowTest::Click(const char* button) {
    // The cast gives null both for a missing control and for one that is not a button. Qt ignores
    // click on a disabled button, so such a click passes without a failure here.
    auto* b = qobject_cast<QAbstractButton*>(wnd->C(button));
    ASSERT_NE(b, nullptr) << button;
    b->click();
}

void WindowTest::ClickLogin(const QString& name, const QString& password) {
    toolkit::SetText(wnd->C("EditOfLoginName"), name);
    toolkit::SetText(wnd->C("EditOfLoginPwd"), password);
    Click("BtnOfLogin");
}

bool WindowTest::LinesShown() const {
    // The tab alone is not enough: the window must also be idle and both lists filled, so that a
    // test does not go on while a task may still change them.
    return toolkit::SelectedTab(wnd->C("TabOfMainWnd")) == 2 && wnd->IsIdle() &&
           toolkit::ComboCount(wnd->C("ComboOfProvince")) > 0 &&
           toolkit::ListRowCount(wnd->C("ListOfServers")) > 0;
}

void WindowTest::SignIn(const QString& name, const QString& password) {
    ClickLogin(name, password);
    // On a timeout the two status texts tell how far the sign-in came. As in StartServer, the
    // ASSERT ends only this helper.
    ASSERT_TRUE(WaitFor([this] { return LinesShown(); }))
        << "status: " << Text("LabOfLoginNotify").toStdString() << " / "
        << Text("LabOfMainNotify").toStdString();
}

}  // namespace orvalen::ui::test
