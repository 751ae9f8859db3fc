#pragma once

// The main window against the development server in process: the real skin, scripted message
// boxes, no tray, and the program clock a thousand times faster (a 30 s keep-alive takes 30 ms).

#include <gtest/gtest.h>

#include <QString>
#include <atomic>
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
#include "platform/ras/simulated_ras.h"
#include "platform/scripted_dialogs.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui::test {

// A window message as the window received it, the two status lines and the tray tip right after
// its handler, and whether the switch button was enabled then.
struct Received {
    unsigned msg;
    std::intptr_t wParam;
    QString loginNotify;
    QString mainNotify;
    QString trayTip;
    bool changeIpEnabled = false;
};

class SessionWnd : public CMainWnd {
  public:
    ~SessionWnd() override { StopTasks(); }

    QObject* C(const char* name) const { return FindControl(QString::fromLatin1(name)); }

    // The window messages handled so far (UI thread).
    std::vector<Received> received;
    // Every text LabOfMainNotify showed after a message or notification, in order, each change
    // once (UI thread).
    std::vector<QString> statusTexts;
    // The same for LabOfConnectTime.
    std::vector<QString> connectTimeTexts;
    // The remote-access service the window dials with.
    std::shared_ptr<platform::ras::SimulatedRas> ras;
    std::size_t CountOf(unsigned msg, std::optional<std::intptr_t> wParam = std::nullopt) const;
    // The last message msg received; nullptr when none.
    const Received* Last(unsigned msg) const;

    // Labels of the tasks still running, in start order ("(null)" for none).
    std::vector<std::string> RunningLabels();
    // The record of the running task with this label, or nullptr.
    const ClassFuncTask* RunningTask(const std::string& label);

    using CMainWnd::HandleCustomMessage;
    using CMainWnd::m_bConnected;
    using CMainWnd::m_bDisconnectFinal;
    using CMainWnd::m_bForceLogin;
    using CMainWnd::m_bIdle;
    using CMainWnd::m_bLogined;
    using CMainWnd::m_bSearchResult;
    using CMainWnd::m_hStopHeartBeatEvent;
    using CMainWnd::m_mtxLines;
    using CMainWnd::m_nHotKeyId;
    using CMainWnd::m_nLineType;
    using CMainWnd::m_NotifyIconData;
    using CMainWnd::m_nReconnectLeft;
    using CMainWnd::m_nReconnectTimes;
    using CMainWnd::m_nVpnProtocol;
    using CMainWnd::m_pDialer;
    using CMainWnd::m_pManagerClient;
    using CMainWnd::m_vecDynamicLines;
    using CMainWnd::m_vecProvinces;
    using CMainWnd::m_vecSearchHits;
    using CMainWnd::m_vecStaticLines;

  protected:
    bool IsSystemTrayAvailable() const override { return false; }
    std::shared_ptr<platform::ras::RemoteAccess> CreateRemoteAccess() override { return ras; }
    std::intptr_t HandleCustomMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam,
                                      bool& handled) override {
        const std::size_t at = received.size();
        received.push_back(Received{msg, wParam, {}, {}, {}, false});
        const std::intptr_t result = CMainWnd::HandleCustomMessage(msg, wParam, lParam, handled);
        received[at].loginNotify = toolkit::Text(C("LabOfLoginNotify"));
        received[at].mainNotify = toolkit::Text(C("LabOfMainNotify"));
        received[at].trayTip = m_NotifyIconData.szTip;
        received[at].changeIpEnabled = toolkit::IsEnabled(C("BtnOfChangeIP"));
        NoteStatus();
        return result;
    }
    void Notify(const toolkit::Notification& n) override {
        CMainWnd::Notify(n);
        NoteStatus();
    }

  private:
    void NoteStatus() {
        for (const auto& [name, texts] : {std::pair{"LabOfMainNotify", &statusTexts},
                                          std::pair{"LabOfConnectTime", &connectTimeTexts}}) {
            if (QObject* label = C(name)) {
                const QString text = toolkit::Text(label);
                if (texts->empty() || texts->back() != text) {
                    texts->push_back(text);
                }
            }
        }
    }
};

// Host names never resolve: the client takes the configured address (127.0.0.1) as it is.
class NoResolver : public platform::HostResolver {
  public:
    std::optional<std::string> ResolveIPv4(const std::string& host) override {
        return std::nullopt;
    }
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

class SessionTest : public ::testing::Test {
  protected:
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

    // A window once its "windowinit" has been handled.
    SessionWnd& Open();
    // The same, shown and active (for focus changes).
    SessionWnd& OpenShown();

    // Lets the UI thread handle what is queued.
    static void Pump();
    // Runs the UI thread until pred holds; false if it does not within a generous limit.
    static bool WaitFor(const std::function<bool()>& pred);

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
    NoResolver resolver;
    FakeDesktop desktop;                               // installed by UseFakeDesktop()
    std::shared_ptr<platform::ras::SimulatedRas> ras;  // made by SetUp, the window's service
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<SessionWnd> wnd;
};

}  // namespace orvalen::ui::test
