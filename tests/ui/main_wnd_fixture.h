#pragma once

// The main window under test: the real skin, scripted message boxes, an injected host resolver,
// recorded shell openings, and the program clock sped up.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_lookup.h"
#include "platform/ras/simulated_ras.h"
#include "platform/scripted_dialogs.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/notification.h"

namespace orvalen::ui::test {

// What the test tasks of TestMainWnd saw; they touch nothing else.
struct TaskProbe {
    std::atomic<int> runs{0};
    std::atomic<int> threadId{0};
    std::atomic<bool> sleepInterrupted{false};
    std::atomic<bool> finished{false};
    std::string label;  // written by the task before `runs` is raised
};

class TestMainWnd : public CMainWnd {
  public:
    ~TestMainWnd() override { StopTasks(); }

    bool trayAvailable = false;
    std::vector<toolkit::Notification> notes;
    TaskProbe* probe = nullptr;

    QObject* C(const char* name) const { return FindControl(QString::fromLatin1(name)); }
    // The notifications of one type, by sender.
    std::vector<std::string> Of(const char* type) const;

    // Test tasks.
    int RecordTask(const char* label);
    int SleepyTask(const char* label);

    using CMainWnd::HandleCustomMessage;
    using CMainWnd::m_bConnected;
    using CMainWnd::m_bDisconnectFinal;
    using CMainWnd::m_bIdle;
    using CMainWnd::m_bLogined;
    using CMainWnd::m_bNeedReconnect;
    using CMainWnd::m_bUseL2tp;
    using CMainWnd::m_hStopHeartBeatEvent;
    using CMainWnd::m_hStopLoadingEvent;
    using CMainWnd::m_hVPNDisConnectedEvent;
    using CMainWnd::m_mtxTasks;
    using CMainWnd::m_nHotKeyId;
    using CMainWnd::m_nLinkDurationMs;
    using CMainWnd::m_nLoadingFrame;
    using CMainWnd::m_NotifyIconData;
    using CMainWnd::m_nReconnectLeft;
    using CMainWnd::m_nReconnectTimes;
    using CMainWnd::m_nVpnProtocol;
    using CMainWnd::m_pManagerClient;
    using CMainWnd::m_pTrayIcon;
    using CMainWnd::m_vecTasks;
    using CMainWnd::ResponseDefaultKeyEvent;

    void StopTasksForTest() { StopTasks(); }

    std::size_t RunningTasks() {
        std::lock_guard<std::mutex> lock(m_mtxTasks);
        return m_vecTasks.size();
    }

  protected:
    bool IsSystemTrayAvailable() const override { return trayAvailable; }
    // The simulated service: no test reaches the system's.
    std::shared_ptr<platform::ras::RemoteAccess> CreateRemoteAccess() override;
    void Notify(const toolkit::Notification& n) override {
        notes.push_back(n);
        CMainWnd::Notify(n);
    }
};

// Answers every host name with one address, or with none.
class FixedResolver : public platform::HostResolver {
  public:
    std::optional<std::string> answer;
    std::optional<std::string> ResolveIPv4(const std::string& host) override { return answer; }
};

class MainWndTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A window made from the skin at skinPath (the real one by default), once its "windowinit"
    // has been handled (or, on the failure path, once the quit is pending).
    TestMainWnd& Open(const QString& skinPath = QString());
    // Shown and active, for the keyboard.
    TestMainWnd& OpenShown();

    // Lets the UI thread handle what is queued.
    static void Pump();

    std::string ConfigText() const;

    platform::ScriptedDialogService dialogs;
    FixedResolver resolver;
    std::vector<QUrl> opened;
    std::unique_ptr<TestMainWnd> wnd;
};

}  // namespace orvalen::ui::test
