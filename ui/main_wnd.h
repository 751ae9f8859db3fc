#pragma once

// CMainWnd: the program's one main window. It owns the session's client-side state and is where
// all user input arrives. Its code is split by concern:
//
//   main_wnd.cpp          controls, the event table (Notify), Enter/Escape, PrepareConnect
//   main_wnd_tasks.cpp    background tasks, window messages, the run state, the loading animation
//   main_wnd_tray.cpp     tray icon and menu, closing the window
//   main_wnd_login.cpp    login, account record, keep-alive, logout, switch preferences
//   main_wnd_lines.cpp    line lists: regions, static lines, sorting and search
//   main_wnd_connect.cpp  connect, switch IP, reconnect, disconnect
//
// Threads: the UI thread runs every notification, message handler and tray action. A task (a
// member started by BeginClassFuncThread) runs on a detached thread of its own; it talks to the
// server or the dialer, writes its results into window fields and posts a message whose handler
// reads them on the UI thread. Tasks touch controls only through SkinWindow's control methods,
// which carry the call over to the UI thread. Scalar fields that tasks and the UI thread both
// write are atomics; the line vectors, the account record and the credentials have their mutex.
//
// A task must not outlive the window: the window waits for its running tasks when it is
// destroyed. Tasks wait only through TaskSleep (which returns false once the window is closing)
// or on the three events (which the closing window sets), and end when told.

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/global_hotkey.h"
#include "platform/named_events.h"
#include "ui/keep_alive.h"
#include "ui/line_choice.h"
#include "ui/line_lists.h"
#include "ui/messages.h"
#include "ui/notify_icon_data.h"
#include "ui/reconnect_rule.h"
#include "ui/toolkit/skin_window.h"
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

class CMainWnd : public toolkit::SkinWindow {
  public:
    CMainWnd();
    ~CMainWnd() override;

    static const wchar_t* GetWindowClassName() { return L"CMainWnd"; }
    static QString GetSkinFolder() { return QString(); }
    static QString GetSkinFile() { return QStringLiteral("MainWnd.xml"); }

    // ================================================================================================
    // Background tasks and window messages (main_wnd_tasks.cpp)
    // ================================================================================================

    // Starts function on a detached thread of its own with label as its argument. False (and a
    // trace) when the thread could not be started. Any thread.
    bool BeginClassFuncThread(const char* label, TaskFunction function);

    // Shows text in LabOfMainNotify, the tray tip and the tray balloon; RUNNING locks the controls
    // that could start another fetch or connect and starts the loading animation, FINISHED
    // unlocks them by the connection state. A second RUNNING or FINISHED changes only the texts.
    // UI thread.
    void SetRunState(int state, const std::wstring& text);

    // The loading animation (task): a frame every 50 ms until "StopLoadingEvent".
    int Loading(const char* label);

    // For tasks: sleeps d on the program clock; false at once when the window is closing (the
    // task should then end).
    bool TaskSleep(std::chrono::milliseconds d);
    bool IsClosing() const { return m_bClosing.load(); }

    // ================================================================================================
    // Tray icon, tray menu and closing (main_wnd_tray.cpp)
    // ================================================================================================

    // Adds the tray icon with its welcome texts; once it exists, adding again shows nothing new.
    void AddTrayIcon();
    // The tray tip (cut to 127 characters) and balloon (cut to 255); the balloon shows again.
    void SetTrayStatus(const std::wstring& tip, const std::wstring& balloon);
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

    // ================================================================================================
    // Login, keep-alive, logout, switch preferences (main_wnd_login.cpp)
    // ================================================================================================

    void LoadLoginSettings();
    void OnBtnOfLogin();
    int Login(const char* label);  // task
    void OnLoginMsg(int code);
    void InitAfterLogin();
    // Fetches the account record into m_UserInfo and posts UM_USERINFO_DONE; when
    // pbHasTimeOrTraffic is given, sets it to whether time or traffic is left. Any thread.
    int GetUserInfo(bool* pbHasTimeOrTraffic);
    int GetUserInfoTask(const char* label);  // task form of GetUserInfo(nullptr); label is null
    void OnGetUserInfoMsg(int code);
    int HeartBeat(const char* label);  // task
    void OnSessionNotice(int code);
    // A call's failure: text in the status line, then what the code says of the session. False
    // (and nothing shown) for success.
    bool ReportServerError(int code, const QString& text);
    int Logout(const char* label);  // task
    void OnLogoutMsg(int code);
    // Event-table rows of the controls bound to settings.
    void OnRememberPwdChanged(bool checked);
    void OnAutoChangeIntervalKillFocus();
    void OnReconnectTimesSelected(int index);
    void OnHotKeySelected(int index);
    void LoadSwitchPreferences();
    void RegisterSwitchHotKey(int index);

    // ================================================================================================
    // Line lists (main_wnd_lines.cpp)
    // ================================================================================================

    int GetVPNServerRegion(const char* label);  // task
    void OnGetVPNServerRegionMsg(int code);
    int GetStaticVPNServers(const char* label);  // task
    void OnGetStaticVPNServersMsg(int code);
    void FillProvinceCombo();
    void ShowProvinceLines();
    void SearchLines();
    int CompareLineItems(const toolkit::ListRow& a, const toolkit::ListRow& b);
    void OnBtnOfRefresh();
    void OnLineTypeChanged();                       // "itemselect" of ComboOfLineType
    void OnListHeaderClick(const QString& header);  // "headerclick": sort the rows
    void OnLineSelected();                          // "itemselect" of ListOfServers
    // Sets the run state and starts the fetch of the current line type with its label; with
    // setHeaders, the list's header texts follow the line type first.
    void StartLineFetch(const char* dynamicLabel, const char* staticLabel, bool setHeaders);

    // ================================================================================================
    // Connect, switch IP, reconnect, disconnect (main_wnd_connect.cpp)
    // ================================================================================================

    // Resets the connection fields before a connect (and drops a reconnect that waits). UI
    // thread.
    void PrepareConnect();
    int ConnectVPN(const char* label);         // task
    int DisconnectVPNLink(const char* label);  // task, or called on ConnectVPN's thread
    bool SelectConnectLine();                  // ConnectVPN's thread
    void DialVpnLine();                        // ConnectVPN's thread
    void OnConnectProgress(int step);
    void OnVPNConStateChange();
    void OnVpnLinkStateMsg(std::intptr_t state, std::intptr_t error);
    void OnLinkTrafficTimer();  // TIMERLINKTRAFFIC
    void OnReconnectTimer();    // TIMERRECONNECT: a second of a reconnect's wait has passed
    void OnBtnOfDisconnect();
    void OnAutoChangeChanged(bool checked);
    void OnVpnProtocolSelected(int protocol);  // 0 "默认" or "L2TP", 1 "PPTP"
    // The IP statistics of the line now connected into LabOfServerInfo (task).
    int GetIpStatistics(const char* label);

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

    // ---- Session -------------------------------------------------------------------------------
    std::unique_ptr<ManagerClient> m_pManagerClient;

    // Credentials as typed: written by the UI thread, read by tasks under m_mtxCredentials.
    mutable std::mutex m_mtxCredentials;
    std::string m_sUserName;  // code page 936
    std::wstring m_wsUserName;
    std::string m_sPassword;  // code page 936
    std::wstring m_wsPassword;

    std::atomic<bool> m_bForceLogin{false};
    std::atomic<bool> m_bLogined{false};

    // The last account record; written by GetUserInfo on any thread.
    mutable std::mutex m_mtxUserInfo;
    vpnms::VpnUserInfoStruct m_UserInfo;

    // Keep-alive: one loop per session, which lives while its session is the current one.
    KeepAliveSessions m_KeepAlive;
    // A sign-in elsewhere is being handled: the program is ending, later notices are dropped.
    bool m_bEndedElsewhere = false;

    // ---- Tray ----------------------------------------------------------------------------------
    NotifyIconData m_NotifyIconData;
    std::unique_ptr<QSystemTrayIcon> m_pTrayIcon;  // none before the first successful login

    // ---- Hot key -------------------------------------------------------------------------------
    int m_nHotKeyId = -1;             // the registered switch hot key's 16-bit id; -1 while none
    std::uint16_t m_nHotKeyAtom = 0;  // the atom "HotKey" added for it; 0 while none
    bool m_bHotKeyRegistered = false;
    // The desktop's hot keys, made at the first registration; none where the desktop has none.
    std::unique_ptr<platform::GlobalHotKeys> m_pHotKeys;
    bool m_bHotKeysMade = false;

    // ---- Tasks, run state, events --------------------------------------------------------------
    std::atomic<int> m_nLoadingFrame{0};
    // Created at each successful login ("StopLoadingEvent", "StopHeartBeatEvent",
    // "VPNDisConnected"); null before.
    std::atomic<std::shared_ptr<platform::AutoResetEvent>> m_hStopLoadingEvent;
    std::atomic<std::shared_ptr<platform::AutoResetEvent>> m_hStopHeartBeatEvent;
    std::atomic<std::shared_ptr<platform::AutoResetEvent>> m_hVPNDisConnectedEvent;
    std::atomic<int> m_bIdle{1};  // 1 FINISHED, 0 RUNNING

    // The records of the tasks still running, in start order.
    std::mutex m_mtxTasks;
    std::condition_variable m_cvTasks;
    std::vector<std::unique_ptr<ClassFuncTask>> m_vecTasks;
    std::atomic<bool> m_bClosing{false};

    // ---- Line lists ----------------------------------------------------------------------------
    // The vectors are rebuilt by the fetch tasks while the UI thread may read them: both hold
    // m_mtxLines while they touch them.
    mutable std::mutex m_mtxLines;
    std::vector<ProvinceEntry> m_vecProvinces;
    std::vector<DynamicLine> m_vecDynamicLines;
    std::vector<vpnms::VpnServerInfoStruct> m_vecStaticLines;
    std::atomic<bool> m_bSearchResult{false};
    std::vector<int> m_vecSearchHits;
    std::atomic<int> m_nVpnProtocol{0};  // 0 "默认" or "L2TP", 1 "PPTP"
    std::atomic<int> m_nLineType{0};     // 0 dynamic lines, 1 static lines
    // Sort state of ListOfServers: the column (0 until a named header is clicked; then 2, 7, 9
    // or 26) and the order (0 never sorted, 1 ascending, 2 descending). UI thread.
    int m_nSortColumn = 0;
    int m_nSortOrder = 0;

    // ---- Connection ----------------------------------------------------------------------------
    std::shared_ptr<platform::ras::RemoteAccess> m_pRemoteAccess;  // chosen by InitWindow
    std::shared_ptr<VpnLinkDialer> m_pDialer;                      // created at the first login
    std::atomic<bool> m_bConnected{false};
    std::atomic<int> m_bUseL2tp{1};
    std::atomic<int> m_nLinkDurationMs{0};
    std::atomic<bool> m_bNeedReconnect{false};
    std::atomic<int> m_nReconnectTimes{0};
    std::atomic<int> m_nReconnectLeft{0};
    std::atomic<bool> m_bDisconnectFinal{true};
    std::atomic<int> m_nLastDialError{0};
    // The current connect attempt brought a link up (reset when an attempt starts).
    std::atomic<bool> m_bLinkCameUp{false};
    // The line being dialed, and why the last attempt failed (shown with the outcome): written
    // on ConnectVPN's thread and read by the UI thread, under m_mtxCurLine.
    mutable std::mutex m_mtxCurLine;
    std::string m_sPptpHost;
    std::string m_sLineDisplayName;
    vpnms::VpnServerPcDisplayInfoStruct m_CurLineInfo;
    std::wstring m_wsLastFailure;
    // Where the user pointed when the switch was asked for (read on the UI thread, used by
    // ConnectVPN), under m_mtxCurLine.
    LineSelection m_ConnectSelection;
    // A reconnect that waits before it starts (UI thread): TIMERRECONNECT counts it down.
    ReconnectBackoff m_ReconnectBackoff;
    bool m_bReconnectPending = false;
    std::chrono::milliseconds m_ReconnectWaitLeft{0};
    std::wstring m_wsReconnectText;

  private:
    // The thread body of every task.
    static void RunClassFuncTask(ClassFuncTask* task);
    // Removes a task's record when its thread ends.
    void FinishTask(ClassFuncTask* task);
    bool LookUpControls();
    bool CreateManagerClient();
    void ShowTrayBalloon();
    // Connection helpers (main_wnd_connect.cpp).
    void CreateDialer();
    void SetLastFailure(std::wstring text);
    std::wstring LastFailure() const;
    // "错误：<code> <the service's text>", what the status line says of a dial error.
    std::wstring DialErrorText(int error) const;
    // Waits until the link just hung up is gone, at most the hang-up time (ConnectVPN's or a
    // disconnect task's thread).
    void WaitForHungUpLink();
    // Starts ConnectVPN with the selection as it is now (UI thread).
    void BeginConnectTask(const char* label);
    // Starts ConnectVPN for a reconnect, at once or after wait; text is the rule's status text.
    void StartReconnect(std::chrono::milliseconds wait, std::wstring text);
    // Drops a reconnect that waits; false when none was waiting.
    bool CancelPendingReconnect();
    void ShowReconnectWait();
};

}  // namespace orvalen::ui
