// The window's own tasks, window messages, the run state and the loading animation.

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <future>
#include <system_error>
#include <thread>

#include "app/trace.h"
#include "platform/clock.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui {

namespace {

// How long a closing window waits for its tasks. They end within a server call's deadline; the
// bound only keeps a faulty task from hanging the program's exit.
constexpr auto kTaskEndWait = std::chrono::seconds(30);

constexpr std::chrono::milliseconds kLoadingFrame(50);
constexpr int kLoadingFrames = 12;

int CurrentThreadId() {
    return static_cast<int>(::syscall(SYS_gettid));
}

const char* LabelText(const char* label) {
    return label != nullptr ? label : "(null)";
}

}  // namespace

// ---- Tasks --------------------------------------------------------------------------------------

bool CMainWnd::BeginClassFuncThread(const char* label, TaskFunction function) {
    auto record = std::make_unique<ClassFuncTask>();
    record->owner = this;
    record->label = label;
    record->function = function;
    ClassFuncTask* task = record.get();
    {
        // Listed before the thread starts, so that its end always finds its record.
        std::lock_guard<std::mutex> lock(m_mtxTasks);
        if (m_bClosing) {
            return false;
        }
        m_vecTasks.push_back(std::move(record));
    }
    auto started = std::make_shared<std::promise<int>>();
    std::future<int> threadId = started->get_future();
    try {
        std::thread([task, started] {
            started->set_value(CurrentThreadId());
            RunClassFuncTask(task);
        }).detach();
    } catch (const std::system_error&) {
        Trace("_beginthread FAILED!\n");
        FinishTask(task);
        return false;
    }
    Trace("%s _beginthread OK! ThreadID: %d \n", LabelText(label), threadId.get());
    return true;
}

void CMainWnd::RunClassFuncTask(ClassFuncTask* task) {
    if (task->owner == nullptr) {
        return;
    }
    if (task->function != nullptr) {
        // Nothing may leave a task's thread.
        try {
            (task->owner->*task->function)(task->label);
        } catch (const std::exception& e) {
            Trace("%s ended by an exception: %s\n", LabelText(task->label), e.what());
        } catch (...) {
            Trace("%s ended by an exception\n", LabelText(task->label));
        }
    }
    task->owner->FinishTask(task);
}

void CMainWnd::FinishTask(ClassFuncTask* task) {
    std::lock_guard<std::mutex> lock(m_mtxTasks);
    const auto it = std::find_if(m_vecTasks.begin(), m_vecTasks.end(),
                                 [task](const auto& record) { return record.get() == task; });
    if (it != m_vecTasks.end()) {
        m_vecTasks.erase(it);
    }
    m_cvTasks.notify_all();
}

bool CMainWnd::TaskSleep(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(m_mtxTasks);
    return !m_cvTasks.wait_for(lock, platform::ScaledDuration(d),
                               [this] { return m_bClosing.load(); });
}

void CMainWnd::StopTasks() {
    // No more messages or calls reach the window: a task waiting for the UI thread is released.
    DestroyWindow();
    {
        std::lock_guard<std::mutex> lock(m_mtxTasks);
        m_bClosing = true;
        m_cvTasks.notify_all();
    }
    if (const auto stopLoading = m_hStopLoadingEvent.load()) {
        stopLoading->Set();
    }
    std::unique_lock<std::mutex> lock(m_mtxTasks);
    if (!m_cvTasks.wait_for(lock, kTaskEndWait, [this] { return m_vecTasks.empty(); })) {
        Trace("CMainWnd: %zu tasks still running at close\n", m_vecTasks.size());
    }
}

// ---- Window messages ----------------------------------------------------------------------------

std::intptr_t CMainWnd::HandleCustomMessage(unsigned msg, std::intptr_t wParam,
                                            std::intptr_t lParam, bool& handled) {
    switch (msg) {
        case UM_TRAY_NOTIFY:
            if (lParam >= toolkit::WM_LBUTTONUP) {
                OnTrayNotify(lParam);
            } else {
                handled = false;
            }
            break;
        case toolkit::WM_HOTKEY:
            if (m_nHotKeyId >= 0 && wParam == m_nHotKeyId) {
                if (m_bIdle == 1) {
                    RequestSwitch("[thread]WM_HOTKEY:ConnectVPN");
                } else {
                    toolkit::SetText(m_pLabOfMainNotify, QStringLiteral("程序正在运行请稍候……"));
                }
            }
            break;
        case UM_HOTKEY_REFUSED:
            OnHotKeyRefused(wParam, lParam);
            break;
        case toolkit::WM_COMMAND: {
            const unsigned command = toolkit::LoWord(wParam);
            if (command >= IDM_AUTO_START && command <= IDM_HELP_PAGE) {
                OnTrayMenuCommand(static_cast<int>(command - IDM_AUTO_START));
            }
            break;
        }
        default:
            handled = false;
            break;
    }
    return 0;
}

// ---- Run state ----------------------------------------------------------------------------------

void CMainWnd::SetRunState(int state, const std::wstring& text) {
    toolkit::SetText(m_pLabOfMainNotify, QString::fromStdWString(text));
    SetTrayStatus(text);

    if (state == RUNNING) {
        if (m_bIdle != 1) {
            return;
        }
        if (m_hStopLoadingEvent.load() == nullptr) {
            // Normally made at login; without it the animation could not be stopped.
            m_hStopLoadingEvent = platform::CreateNamedEvent("StopLoadingEvent");
        }
        m_bSwitchHalfDone = false;
        BeginClassFuncThread("[thread]case RUNNING:Loading", &CMainWnd::Loading);
        for (QObject* control : {m_pBtnOfChangeIP, m_pBtnOfDisconnect, m_pCBoxOfAutoChange,
                                 m_pEditOfAutoChange, m_pComboOfHotKey, m_pComboOfLineType}) {
            toolkit::SetEnabled(control, false);
        }
        toolkit::ListSetRowsMouseEnabled(m_pListOfServers, false);
        toolkit::SetEnabled(m_pBtnOfRefresh, false);
        m_bIdle = 0;
        // With its end below, how long the window stayed locked shows in a bug report's trace.
        Trace("Run state: RUNNING\n");
        return;
    }
    if (state != FINISHED) {
        return;
    }
    if (m_bIdle != 0) {
        // Idle already: the texts only. Unless the FINISHED before was the first half of a
        // switch whose connect then stopped without running again (nothing left, the user's
        // end): this end is the final one and unlocks.
        if (!m_bSwitchHalfDone) {
            return;
        }
    } else if (const auto stopLoading = m_hStopLoadingEvent.load()) {
        stopLoading->Set();
    }
    m_bSwitchHalfDone = false;
    if (m_bConnected) {
        toolkit::SetEnabled(m_pBtnOfChangeIP, !toolkit::IsChecked(m_pCBoxOfAutoChange));
        toolkit::SetEnabled(m_pBtnOfDisconnect, true);
        toolkit::SetEnabled(m_pCBoxOfAutoChange, false);
        toolkit::SetEnabled(m_pComboOfLineType, false);
        toolkit::SetEnabled(m_pBtnOfRefresh, false);
    } else {
        toolkit::SetText(m_pLabOfServerInfo, QString());
        toolkit::SetText(m_pLabOfConnectTime, QString());
        if (m_bDisconnectFinal) {
            for (QObject* control : {m_pBtnOfChangeIP, m_pCBoxOfAutoChange, m_pEditOfAutoChange,
                                     m_pComboOfHotKey, m_pComboOfLineType, m_pBtnOfRefresh}) {
                toolkit::SetEnabled(control, true);
            }
        } else {
            // The first half of a switch or reconnect: the next FINISHED unlocks.
            toolkit::SetEnabled(m_pBtnOfChangeIP, false);
            m_bDisconnectFinal = true;
            m_bSwitchHalfDone = true;
        }
        toolkit::SetEnabled(m_pBtnOfDisconnect, false);
    }
    toolkit::ListSetRowsMouseEnabled(m_pListOfServers, true);
    m_bIdle = 1;
    Trace("Run state: FINISHED\n");
}

int CMainWnd::Loading(const char* label) {
    while (true) {
        const auto stop = m_hStopLoadingEvent.load();
        if (stop != nullptr && stop->TryWait()) {
            break;
        }
        const int frame = ++m_nLoadingFrame;
        SetControlBkImage(m_pLayOutOfLoading,
                          QStringLiteral("img\\load%1.png").arg(frame % kLoadingFrames));
        if (!TaskSleep(kLoadingFrame)) {
            break;
        }
    }
    return 0;
}

}  // namespace orvalen::ui
