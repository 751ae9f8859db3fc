#pragma once

// CMainWnd: the program's one main window, a presenter of the switching session. The session
// (session/switch_session.h) owns sign-in, the lines, the link and its reconnects; the window turns
// the session's events into texts, traces, tray tips and control states, and the user's clicks,
// the hot key and the settings-bound controls into the session's operations. Its code is split by
// concern:
//
//   main_wnd.cpp               controls, the event table (Notify), Enter/Escape, the session
//   main_wnd_session.cpp       the session's events, dispatched to the presenters below
//   main_wnd_tasks.cpp         the window's own tasks, window messages, run state, loading
//   animation main_wnd_login.cpp         the login page, the account record, keep-alive notices,
//   logout main_wnd_lines.cpp         the line lists: province combo, rows, sorting, search,
//   selection main_wnd_link.cpp          connect steps, dial states, link up and ended, reconnect
//   waits, tick main_wnd_switch_prefs.cpp  switch preferences, the hot key, "切换IP" and "断开连接"
//   main_wnd_tray.cpp          tray icon and menu, closing the window
//
// Threads: everything here runs on the UI thread. The session's events arrive there through the
// window's own queue (the window's handle), after the window has been made and before it goes.
// The window's own tasks (the loading animation) run on detached threads of their own and touch
// controls only through SkinWindow's control methods.

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/remembered_login_keeper.h"
#include "control/control_service.h"
#include "platform/desktop/desktop_notifier.h"
#include "platform/global_hotkey.h"
#include "platform/named_events.h"
#include "platform/show_request.h"
#include "session/switch_session.h"
#include "ui/line_lists.h"
#include "ui/messages.h"
#include "ui/notify_icon_data.h"
#include "ui/toolkit/skin_window.h"
#include "ui/tray_link.h"
#include "update/update_target.h"
#include "vpnms_types.h"

class QMenu;
class QSystemTrayIcon;

namespace orvalen {
class ManagerClient;
class VpnLinkDialer;
namespace platform::ras {
class RemoteAccess;
}
}  // namespace orvalen

namespace orvalen::ui {

class CMainWnd;

// A task body: a member of CMainWnd that takes the task's label and returns a code nobody reads.
using TaskFunction = int (CMainWnd::*)(const char* label);

// One started task. Its thread runs owner->*function(label).
struct ClassFuncTask {
    CMainWnd* owner = nullptr;
    const char* label = nullptr;  // "[thread]<starter>:<task>", or null
    TaskFunction function = nullptr;
};

class CMainWnd : public toolkit::SkinWindow, public session::SessionObserver {
  public:
    CMainWnd();
    ~CMainWnd() override;

    static const wchar_t* GetWindowClassName() { return L"CMainWnd"; }
    static QString GetSkinFolder() { return QString(); }
    static QString GetSkinFile() { return QStringLiteral("MainWnd.xml"); }

    // ================================================================================================
    // The window's own tasks, window messages, run state (main_wnd_tasks.cpp)
    // ================================================================================================

    // Starts function on a detached thread of its own with label as its argument. False (and a
    // trace) when the thread could not be started. Any thread.
    bool BeginClassFuncThread(const char* label, TaskFunction function);

    // Shows text in LabOfMainNotify, the tray tip and the tray balloon; RUNNING locks the controls
    // that could start another fetch or connect and starts the loading animation, FINISHED
    // unlocks them by the link's state. A second RUNNING or FINISHED changes only the texts.
    void SetRunState(int state, const std::wstring& text);

    // The loading animation (task): a frame every 50 ms until "StopLoadingEvent".
    int Loading(const char* label);

    // For tasks: sleeps d on the program clock; false at once when the window is closing (the
    // task should then end).
    bool TaskSleep(std::chrono::milliseconds d);
    bool IsClosing() const { return m_bClosing.load(); }

    // ================================================================================================
    // The session's events (main_wnd_session.cpp)
    // ================================================================================================

    // UI thread: the session delivers here through the window's queue.
    void OnSessionEvent(const session::SessionEvent& event) override;

    // ================================================================================================
    // Tray icon, tray menu and closing (main_wnd_tray.cpp)
    // ================================================================================================

    // Adds the tray icon with its welcome texts; once it exists, adding again shows nothing new.
    void AddTrayIcon();
    // The tray tip (cut to 127 characters) and, when balloon is not empty, a notification (cut to
    // 255) that replaces the program's previous one, titled with its outcome (the record's title
    // without one); a failure stays until the user closes it. Steps go to the tip only; outcomes
    // notify.
    void SetTrayStatus(const std::wstring& tip, const std::wstring& balloon = {},
                       const wchar_t* outcome = nullptr, bool failure = false);
    // The tray menu at the cursor, its check marks read from the settings; alignment TPM_LEFTALIGN
    // or TPM_RIGHTALIGN. The chosen command arrives as WM_COMMAND.
    void ShowTrayMenu(unsigned alignment);
    // The menu as ShowTrayMenu shows it (built anew each time, check marks from the settings).
    std::unique_ptr<QMenu> BuildTrayMenu();
    // A tray mouse message (WM_LBUTTONUP or above); false when not handled.
    bool OnTrayNotify(std::intptr_t mouseMessage);
    // index = command - 40001 (0 to 5).
    void OnTrayMenuCommand(int index);
    // Removes the tray icon (the record keeps its texts).
    void DeleteTrayIcon();
    bool HasTrayIcon() const { return m_pTrayIcon != nullptr; }
    // Shows the window, also when hidden to the tray or minimized, in front and active.
    void BringToFront();

    // ================================================================================================
    // Login, account record, keep-alive notices, logout (main_wnd_login.cpp)
    // ================================================================================================

    void LoadLoginSettings();
    // The remembered password has been read (from the keyring, which may answer late): it fills
    // the field the user has left empty, then the automatic sign-in starts.
    void OnRememberedPasswordRead(const std::string& name, const std::string& password);
    void OnBtnOfLogin();
    void OnLoginMsg(int code);
    void InitAfterLogin();
    void OnGetUserInfoMsg(const session::AccountChecked& checked);
    void OnSessionNotice(int code);
    // A call's failure: text in the status line, then what the code says of the session. False
    // (and nothing shown) for success.
    bool ReportServerError(int code, const QString& text);
    void OnLogoutMsg(int code);
    void OnRememberPwdChanged(bool checked);
    // Keeps the login of the fields (after the server took it).
    void RememberLogin();
    // The remembered login's keeper, made on first use; its keyring calls never hold the UI
    // thread.
    settings::RememberedLoginKeeper& RememberedLogin();

    // ================================================================================================
    // Line lists (main_wnd_lines.cpp)
    // ================================================================================================

    void OnLinesFetched(const session::LinesFetched& fetched);
    void FillProvinceCombo();
    void ShowProvinceLines();
    void SearchLines();
    int CompareLineItems(const toolkit::ListRow& a, const toolkit::ListRow& b);
    void OnBtnOfRefresh();
    void OnLineTypeChanged();  // "itemselect" of ComboOfLineType
    // An account that may use the static lines only sees the line type and lands on the static
    // lines once the window is idle.
    void SettleLineTypeForAccount(int userLevel);
    void MoveToStaticLinesWhenIdle();
    void OnListHeaderClick(const QString& header);  // "headerclick": sort the rows
    void OnLineSelected();                          // "itemselect" of ListOfServers
    // Sets the run state and asks the session for the lines of the current line type; with
    // setHeaders, the list's header texts follow the line type first.
    void StartLineFetch(const char* dynamicLabel, const char* staticLabel, bool setHeaders);
    // Where the user points now: the province, the selected row, the search hits.
    session::LineSelection CurrentSelection() const;
    // Tells the session where the user points now.
    void SelectionChanged();

    // ================================================================================================
    // The link as the window shows it (main_wnd_link.cpp)
    // ================================================================================================

    void OnConnectProgress(const session::ConnectStepped& stepped);
    void OnDialState(std::uint32_t state);
    void OnLinkUp(const session::LinkUp& up);
    void OnLinkKept(const session::LinkKept& kept);
    void OnLinkEnded(const session::LinkEnded& ended);
    void OnReconnectWaiting(const session::ReconnectWaiting& waiting);
    void OnReconnectStarting(const session::ReconnectStarting& starting);
    void OnLinkLost();
    void OnLinkTicked(const session::LinkTicked& tick);
    void OnIpStatistics(const vpnms::IpStatisticsInfoStruct& statistics);

    // ================================================================================================
    // Switch preferences, hot key, switching (main_wnd_switch_prefs.cpp)
    // ================================================================================================

    // Before a switch: the preferences as the controls show them go to the session, and the
    // switch is expected to end for good. (The session resets its own connection state.)
    void PrepareConnect();
    // A switch the user (button, hot key) asked for.
    void RequestSwitch(const char* label);
    void OnBtnOfDisconnect();
    void OnAutoChangeChanged(bool checked);
    void OnSeamlessChanged(bool checked);
    void OnVpnProtocolSelected(int protocol);  // 0 "默认" or "L2TP", 1 "PPTP"
    void OnAutoChangeIntervalKillFocus();
    void OnReconnectTimesSelected(int index);
    void OnHotKeySelected(int index);
    void LoadSwitchPreferences();
    void RegisterSwitchHotKey(int index);
    // why: a platform::HotKeyRefusal.
    void OnHotKeyRefused(std::intptr_t id, std::intptr_t why = 0);
    // The switch preferences as the controls show them.
    session::SwitchPreferences CurrentPreferences() const;
    void PreferencesChanged();

  protected:
    void InitWindow() override;
    void Notify(const toolkit::Notification& n) override;
    std::intptr_t ResponseDefaultKeyEvent(int virtualKey) override;
    bool OnClose(std::intptr_t closeCode) override;
    std::intptr_t HandleCustomMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam,
                                      bool& handled) override;

    // Whether the desktop shows a system tray at all (the icon can only bring the window back
    // where it does).
    virtual bool IsSystemTrayAvailable() const;
    // The remote-access service the dialer uses: the one ORVALEN_DIALER names.
    virtual std::shared_ptr<platform::ras::RemoteAccess> CreateRemoteAccess();
    // What the version check's update replaces: this program's own file and data folder.
    virtual update::UpdateTarget MakeUpdateTarget() const;
    // How the session's events reach the window: through its queue to the UI thread.
    virtual session::Deliver SessionDelivery();

    // Closing: wakes the waiting tasks and waits for all of them to end. The destructor calls it;
    // a subclass whose tasks use its own members calls it first in its destructor.
    void StopTasks();

    // ---- Controls, looked up once by InitWindow -----------------------------------------------
    QObject* m_pBtnOfBuy = nullptr;
    QObject* m_pBtnOfSetting = nullptr;
    QObject* m_pTabOfMainWnd = nullptr;
    QObject* m_pLabOfLoginNotify = nullptr;
    QObject* m_pTabOfLogin = nullptr;
    QObject* m_pEditOfLoginName = nullptr;
    QObject* m_pEditOfLoginPwd = nullptr;
    QObject* m_pCBoxOfRememberPwd = nullptr;
    QObject* m_pBtnOfLogin = nullptr;
    QObject* m_pOptOfRegiste = nullptr;
    QObject* m_pLabOfUserName = nullptr;
    QObject* m_pLabOfUserType = nullptr;
    QObject* m_pLabOfUserTime = nullptr;
    QObject* m_pCBoxOfDefaultType = nullptr;
    QObject* m_pCBoxOfL2TP = nullptr;
    QObject* m_pCBoxOfPPTP = nullptr;
    QObject* m_pBtnOfChangeIP = nullptr;
    QObject* m_pBtnOfDisconnect = nullptr;
    QObject* m_pCBoxOfAutoChange = nullptr;
    QObject* m_pCBoxOfSeamless = nullptr;
    QObject* m_pEditOfAutoChange = nullptr;
    QObject* m_pComboOfReconnectTimes = nullptr;
    QObject* m_pComboOfHotKey = nullptr;
    QObject* m_pComboOfLineType = nullptr;
    QObject* m_pComboOfProvince = nullptr;
    QObject* m_pBtnOfRefresh = nullptr;
    QObject* m_pEditOfSearch = nullptr;
    QObject* m_pBtnOfSearch = nullptr;
    QObject* m_pListOfServers = nullptr;
    QObject* m_pListHeadOfName = nullptr;
    QObject* m_pListHeadOfInfo = nullptr;
    QObject* m_pLayOutOfLoading = nullptr;
    QObject* m_pLabOfMainNotify = nullptr;
    QObject* m_pLabOfServerInfo = nullptr;
    QObject* m_pLabOfConnectTime = nullptr;

    // The last notification's type and sender.
    QString m_sNotifyType;
    QString m_sNotifySender;

    // ---- The session the window presents -------------------------------------------------------
    std::unique_ptr<session::SwitchSession> m_pSession;  // made by InitWindow
    // The control interface for orvalen-cli and scripts; none without a session bus.
    std::unique_ptr<control::ControlService> m_pControl;
    // A second start's request to come back that needs no session bus (the instance's socket).
    std::unique_ptr<platform::ShowRequestListener> m_pShowRequests;
    std::unique_ptr<settings::RememberedLoginKeeper> m_pRememberedLogin;
    // What the window last heard of it (UI thread): a link is up; the end now coming is final
    // (false while a switch or reconnect hangs up, so that the switch button stays locked).
    bool m_bConnected = false;
    bool m_bDisconnectFinal = true;
    // The last FINISHED was the first half of a switch: the next FINISHED unlocks, even idle.
    bool m_bSwitchHalfDone = false;
    // A sign-in elsewhere is being handled: the program is ending, later notices are dropped.
    bool m_bEndedElsewhere = false;
    // The user's choice of protocol: 0 "默认" or "L2TP", 1 "PPTP".
    int m_nVpnProtocol = 0;

    // ---- Tray ----------------------------------------------------------------------------------
    NotifyIconData m_NotifyIconData;
    std::unique_ptr<QSystemTrayIcon> m_pTrayIcon;  // none before the first successful login
    // The desktop's notifications, one at a time; made with the tray icon.
    std::unique_ptr<platform::DesktopNotifier> m_pNotifier;
    // What the tray shows of the link (UI thread): its icon, and for the tip the last status and,
    // while a link is up, its line, address and time connected.
    TrayLink m_trayLink = TrayLink::None;
    TrayLink m_trayLinkShown = TrayLink::None;  // the icon the tray has
    std::wstring m_trayStatus;
    std::wstring m_trayLine;
    std::wstring m_trayAddress;
    std::uint64_t m_trayConnectedMs = 0;

    // ---- Hot key -------------------------------------------------------------------------------
    int m_nHotKeyId = -1;             // the registered switch hot key's 16-bit id; -1 while none
    std::uint16_t m_nHotKeyAtom = 0;  // the atom "HotKey" added for it; 0 while none
    bool m_bHotKeyRegistered = false;
    // The desktop's hot keys, made at the first registration; none where the desktop has none.
    std::unique_ptr<platform::GlobalHotKeys> m_pHotKeys;
    bool m_bHotKeysMade = false;

    // ---- Tasks, run state, the loading animation -----------------------------------------------
    std::atomic<int> m_nLoadingFrame{0};
    // Made at each successful login; read by the loading task.
    std::atomic<std::shared_ptr<platform::AutoResetEvent>> m_hStopLoadingEvent;
    int m_bIdle = 1;  // 1 FINISHED, 0 RUNNING

    // The records of the window's tasks still running, in start order.
    std::mutex m_mtxTasks;
    std::condition_variable m_cvTasks;
    std::vector<std::unique_ptr<ClassFuncTask>> m_vecTasks;
    std::atomic<bool> m_bClosing{false};

    // ---- Line lists (UI thread) ----------------------------------------------------------------
    // The lists of the fetch shown last: a whole fetch, never changed.
    std::shared_ptr<const LineLists> m_pLines = std::make_shared<const LineLists>();
    bool m_bSearchResult = false;
    std::vector<int> m_vecSearchHits;
    int m_nLineType = 0;  // 0 dynamic lines, 1 static lines
    // The first account record of a sign-in decided the line type; a move to the static lines
    // waits for the fetch under way.
    bool m_bLineTypeSettled = false;
    bool m_bMoveToStaticLines = false;
    // Sort state of ListOfServers: the column (0 until a named header is clicked; then 2, 7, 9
    // or 26) and the order (0 never sorted, 1 ascending, 2 descending).
    int m_nSortColumn = 0;
    int m_nSortOrder = 0;

  private:
    // The thread body of every task.
    static void RunClassFuncTask(ClassFuncTask* task);
    // Removes a task's record when its thread ends.
    void FinishTask(ClassFuncTask* task);
    bool LookUpControls();
    bool CreateSession();
    void ShowTrayBalloon(const wchar_t* outcome = nullptr, bool failure = false);
    // The tray icon and tip for the link's state.
    void UpdateTrayLook();
    // The first close that hides the window says where it went, once for good.
    void TellHiddenInTrayOnce();
    // The tip for the tray's link state and the last status, cut to the tray's room.
    QString ComposeTrayTip() const;
};

}  // namespace orvalen::ui
