#pragma once

// The main window under test and the fixture that opens it: the real skin, scripted message
// boxes, a host resolver that answers as told, the simulated remote-access service, recorded
// shell openings, a tray only where a test offers one, and the program clock sped up. The window
// tests run it on its own (its calls fail at once at a closed loopback port); the login, line and
// connect tests start the development server in process first.

#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "platform/global_hotkey.h"
#include "platform/host_lookup.h"
#include "platform/named_events.h"
#include "platform/ras/simulated_ras.h"
#include "platform/scripted_dialogs.h"
#include "tests/support/session_test_access.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/notification.h"

class QSystemTrayIcon;

namespace orvalen::ui::test {

// The messages the window's parts used to exchange, as the tests name what happened: each of the
// session's events is recorded as the message that carried the same news (its number in wParam
// as before: a code, a step, a dial state).
inline constexpr unsigned UM_LOGIN_DONE = WM_USER + 100;
inline constexpr unsigned UM_USERINFO_DONE = WM_USER + 101;
inline constexpr unsigned UM_LOGOUT_DONE = WM_USER + 102;
inline constexpr unsigned UM_REGIONS_DONE = WM_USER + 103;
inline constexpr unsigned UM_STATIC_LINES_DONE = WM_USER + 104;
inline constexpr unsigned UM_SESSION_NOTICE = WM_USER + 105;
inline constexpr unsigned UM_CONNECT_PROGRESS = WM_USER + 107;
inline constexpr unsigned UM_RAS_STATE = WM_USER + 201;

// What the test tasks of TestMainWnd saw; they touch nothing else.
struct TaskProbe {
    std::atomic<int> runs{0};
    std::atomic<int> threadId{0};
    std::atomic<bool> sleepInterrupted{false};
    std::atomic<bool> finished{false};
    std::string label;  // written by the task before `runs` is raised
};

// A window message as the window received it (or a session event, as the message it stands for),
// the two status lines and the status the tray's tip shows right after its handler, and whether
// the switch button was enabled then.
struct Received {
    unsigned msg;
    std::intptr_t wParam;
    QString loginNotify;
    QString mainNotify;
    QString trayStatus;
    bool changeIpEnabled = false;
};

// The connection fields that the event handlers, the link-state handler and PrepareConnect read
// and write, as a test checks them: the session's, and the window's view of the link.
struct LinkFields {
    bool connected = false;
    bool needReconnect = false;
    bool disconnectFinal = true;
    int reconnectTimes = 0;
    int reconnectLeft = 0;
    int linkDurationMs = 0;
    int vpnProtocol = 0;  // 0 "默认" or "L2TP", 1 "PPTP"
    int useL2tp = 1;
};

// A change of some of those fields; a field left out keeps its value. Written with designated
// initializers: w.SetLink({.connected = false, .reconnectLeft = 0}).
struct LinkChange {
    std::optional<bool> connected{};
    std::optional<bool> needReconnect{};
    std::optional<bool> disconnectFinal{};
    std::optional<int> reconnectTimes{};
    std::optional<int> reconnectLeft{};
    std::optional<int> linkDurationMs{};
    std::optional<int> vpnProtocol{};
    std::optional<int> useL2tp{};
};

// The three events a successful login creates.
enum class WndEvent { StopLoading, StopHeartBeat, VpnDisconnected };

class TestMainWnd : public CMainWnd {
  public:
    ~TestMainWnd() override {
        // The session's events stop coming before the queue they come to goes.
        if (m_pSession != nullptr) {
            m_pSession->RemoveObserver(this);
            if (m_pControl != nullptr) {
                m_pSession->RemoveObserver(m_pControl.get());
                m_pControl.reset();
            }
        }
        StopTasks();
    }

    // Set before the window is created.
    bool trayAvailable = false;
    std::shared_ptr<platform::ras::SimulatedRas> ras;  // the service the window dials with

    // Every notification, in order (UI thread).
    std::vector<toolkit::Notification> notes;
    // The window messages handled so far (UI thread).
    std::vector<Received> received;
    // Every text LabOfMainNotify showed after a message or notification, in order, each change
    // once (UI thread).
    std::vector<QString> statusTexts;
    // The same for LabOfConnectTime.
    std::vector<QString> connectTimeTexts;

    QObject* C(const char* name) const { return FindControl(QString::fromLatin1(name)); }
    // The notifications of one type, by sender.
    std::vector<std::string> Of(const char* type) const;
    std::size_t CountOf(unsigned msg, std::optional<std::intptr_t> wParam = std::nullopt) const;
    // The last message msg received; nullptr when none.
    const Received* Last(unsigned msg) const;

    // ---- Observers ------------------------------------------------------------------------------
    std::size_t RunningTasks();
    // Labels of the tasks still running, in start order ("(null)" for none).
    std::vector<std::string> RunningLabels();
    // The record of the running task with this label, or nullptr.
    const ClassFuncTask* RunningTask(const std::string& label);
    bool IsIdle() const { return m_bIdle == FINISHED; }
    bool IsSignedIn() const;
    bool ForcesLogin() const;
    bool TrayShown() const { return m_pTrayIcon != nullptr; }
    QSystemTrayIcon* Tray() const { return m_pTrayIcon.get(); }
    const NotifyIconData& TrayData() const { return m_NotifyIconData; }
    int HotKeyId() const { return m_nHotKeyId; }
    int LoadingFrame() const { return m_nLoadingFrame; }
    ManagerClient* Client() const { return m_pSession ? &m_pSession->Client() : nullptr; }
    VpnLinkDialer* Dialer() const { return m_pSession ? m_pSession->Dialer().get() : nullptr; }
    session::SwitchSession& Session() const { return *m_pSession; }
    std::shared_ptr<platform::AutoResetEvent> Event(WndEvent which) const;
    LinkFields Link() const;
    int LineType() const { return m_nLineType; }
    bool ShowsSearchHits() const { return m_bSearchResult; }
    std::vector<int> SearchHits() const;  // UI thread
    // The dynamic line a row's tag names; none when the tag names no line.
    std::optional<DynamicLine> DynamicLineAt(int tag) const;

    // ---- A state to start from (UI thread, with no task running) --------------------------------
    void SetIdle(bool idle) { m_bIdle = idle ? FINISHED : RUNNING; }
    void SetSignedIn();
    void SetHotKeyId(int id) { m_nHotKeyId = id; }
    void SetLink(const LinkChange& change);
    // The event as a successful login creates it.
    void CreateEvent(WndEvent which);

    // The window's own entry points for a key and a window message. UM_RAS_STATE (a dial report)
    // and UM_CONNECT_PROGRESS (a connect's step) go to the session as the dialer and the connect
    // bring them, and return once the window has shown what the session made of them.
    using CMainWnd::ResponseDefaultKeyEvent;
    std::intptr_t HandleCustomMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam,
                                      bool& handled) override;
    void OnSessionEvent(const session::SessionEvent& event) override;
    // Lets the window take every event the session made before the call.
    void SyncSession();
    // The lines fetched on the calling thread and handed to the session, as a fetch task does.
    int GetVPNServerRegion(const char* label);
    void StopTasksForTest() { StopTasks(); }

    // Test tasks, which report to the probe.
    TaskProbe* probe = nullptr;
    int RecordTask(const char* label);
    int SleepyTask(const char* label);

  protected:
    bool IsSystemTrayAvailable() const override { return trayAvailable; }
    std::shared_ptr<platform::ras::RemoteAccess> CreateRemoteAccess() override { return ras; }
    void Notify(const toolkit::Notification& n) override;
    // The session's events queue here and are taken in order on the UI thread, so that a test can
    // take exactly those made so far.
    session::Deliver SessionDelivery() override;

  private:
    void TakeOneSessionCall();
    std::size_t SessionCallsMade();
    std::mutex sessionCallsMutex_;
    std::deque<std::function<void()>> sessionCalls_;
    void NoteStatus();
};

// Answers every host name with one address, or (by default) with none: the client then takes
// the configured address as it is.
class FixedResolver : public platform::HostResolver {
  public:
    std::optional<std::string> answer;
    std::optional<std::string> ResolveIPv4(const std::string& host) override { return answer; }
};

// A desktop with hot keys that records what is registered and can press a key.
struct FakeDesktop {
    std::mutex mutex;
    std::map<int, int> keys;   // id -> function key
    std::vector<int> refused;  // function keys that another program holds
    platform::GlobalHotKeys::PressHandler onPress;

    // Presses function key F<n>; false when no id holds it.
    bool Press(int functionKey);
    // The factory to install with platform::SetGlobalHotKeysFactory.
    platform::GlobalHotKeysFactory Factory();
};

class WindowTest : public ::testing::Test {
  protected:
    // timeScale: how much faster every wait of the program runs (ORVALEN_TIME_SCALE); set here,
    // before anything reads the program clock. dial: the simulated service's script.
    WindowTest(const char* timeScale, platform::ras::SimulatedRas::Script dial);

    void SetUp() override;
    void TearDown() override;

    // The demo data with more accounts for the account cases.
    static devserver::ServiceData DemoData();
    // Starts the development server on a free loopback port and points the client at it.
    void StartServer(devserver::ServiceData data = DemoData());

    // The simulated service's clock moves only as the test moves it (program milliseconds),
    // and by one millisecond each time it is read, so that a link is never up for no time.
    void UseManualClock();
    std::atomic<long long> manualNow{1000};

    // Hot keys come from the fake desktop.
    void UseFakeDesktop() { platform::SetGlobalHotKeysFactory(desktop.Factory()); }

    // A window made from the skin at skinPath (the real one by default), once its "windowinit"
    // has been handled (or, on the failure path, once the quit is pending).
    TestMainWnd& Open(const QString& skinPath = QString());
    // Shown and active, for the keyboard and focus changes.
    TestMainWnd& OpenShown();

    // Lets the UI thread handle what is queued.
    static void Pump();
    // Runs the UI thread until pred holds; false if it does not within a generous limit.
    static bool WaitFor(const std::function<bool()>& pred);

    std::string ConfigText() const;
    QString Text(const char* control) const;
    void Click(const char* button);
    // Types name and password and clicks "登录".
    void ClickLogin(const QString& name, const QString& password);
    // Signs in and waits until the main page shows the fetched lines.
    void SignIn(const QString& name = QStringLiteral("demo"),
                const QString& password = QStringLiteral("demo123"));
    // The main page shows lines and nothing runs.
    bool LinesShown() const;

    platform::ScriptedDialogService dialogs;
    FixedResolver resolver;
    std::vector<QUrl> opened;
    FakeDesktop desktop;                               // installed by UseFakeDesktop()
    std::shared_ptr<platform::ras::SimulatedRas> ras;  // made by SetUp, the window's service
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<TestMainWnd> wnd;

  private:
    platform::ras::SimulatedRas::Script dialScript_;
};

// The window on its own: every wait twenty times shorter (animation frames, the timed notice
// stay long enough to be seen), a dial step of 10 ms.
class MainWndTest : public WindowTest {
  protected:
    MainWndTest() : WindowTest("0.05", DialScript()) {}

  private:
    static platform::ras::SimulatedRas::Script DialScript() {
        platform::ras::SimulatedRas::Script script;
        script.stepDelay = std::chrono::milliseconds(10);
        return script;
    }
};

// The window in a session with the development server: every wait a thousand times shorter (a
// 30 s keep-alive takes 30 ms), the service's own dial steps.
class SessionTest : public WindowTest {
  protected:
    SessionTest() : WindowTest("0.001", {}) {}
};

}  // namespace orvalen::ui::test
