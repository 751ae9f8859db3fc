#include "ui/main_wnd.h"

#include <QSystemTrayIcon>
#include <QUrl>
#include <exception>
#include <string>

#include "app/product.h"
#include "app/server_address.h"
#include "app/trace.h"
#include "dialer/dialer_setup.h"
#include "platform/dialogs.h"
#include "rpc/manager_client.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/shell_open.h"
#include "ui/toolkit/web_site.h"
#include "update/version_check.h"

namespace orvalen::ui {

namespace {

using toolkit::Notification;

constexpr int kServerIoTimeoutMs = 3000;
constexpr int kServerConnectTimeoutMs = 5000;

}  // namespace

CMainWnd::CMainWnd() {
    setObjectName(QString::fromWCharArray(GetWindowClassName()));
}

CMainWnd::~CMainWnd() {
    // No request to come back reaches a window that is going.
    m_pShowRequests.reset();
    StopTasks();
    // Whatever was not ended at close (a window destroyed without closing) ends here; the
    // session's events stop reaching the window, which is gone.
    if (m_pSession != nullptr) {
        m_pSession->RemoveObserver(this);
        if (m_pControl != nullptr) {
            m_pSession->RemoveObserver(m_pControl.get());
            m_pControl.reset();
        }
        m_pSession->Close();
    }
}

// ---- Initialisation -----------------------------------------------------------------------------

void CMainWnd::InitWindow() {
    if (!LookUpControls()) {
        platform::ShowMessageBox(static_cast<QWidget*>(this), L"初始化界面控件句柄失败！",
                                 L"初始化错误", platform::DialogButtons::Ok,
                                 platform::DialogIcon::Error);
        PostMessage(toolkit::WM_QUIT, 0, 0);
        return;
    }
    if (!CreateSession()) {
        platform::ShowMessageBox(static_cast<QWidget*>(this), L"初始化VPN管理客户端失败！", L"错误",
                                 platform::DialogButtons::Ok, platform::DialogIcon::Error);
        PostMessage(toolkit::WM_QUIT, 0, 0);
        return;
    }
    // The keyboard starts where a login starts.
    toolkit::SetFocus(m_pEditOfLoginName);
    // Last: an accepted update runs its window before this one is first shown.
    update::CheckSoftVersion(m_pSession->Client(), *this, MakeUpdateTarget());
}

update::UpdateTarget CMainWnd::MakeUpdateTarget() const {
    return update::UpdateTargetForThisProgram();
}

bool CMainWnd::LookUpControls() {
    // In this order; every one must be found.
    struct Lookup {
        const char* name;
        QObject** control;
    };
    const Lookup lookups[] = {
        {"BtnOfBuy", &m_pBtnOfBuy},
        {"BtnOfSetting", &m_pBtnOfSetting},
        {"TabOfMainWnd", &m_pTabOfMainWnd},
        {"LabOfLoginNotify", &m_pLabOfLoginNotify},
        {"TabOfLogin", &m_pTabOfLogin},
        {"EditOfLoginName", &m_pEditOfLoginName},
        {"EditOfLoginPwd", &m_pEditOfLoginPwd},
        {"CBoxOfRememberPwd", &m_pCBoxOfRememberPwd},
        {"BtnOfLogin", &m_pBtnOfLogin},
        {"OptOfRegiste", &m_pOptOfRegiste},
        {"LabOfUserName", &m_pLabOfUserName},
        {"LabOfUserType", &m_pLabOfUserType},
        {"LabOfUserTime", &m_pLabOfUserTime},
        {"CBoxOfDefaultType", &m_pCBoxOfDefaultType},
        {"CBoxOfL2TP", &m_pCBoxOfL2TP},
        {"CBoxOfPPTP", &m_pCBoxOfPPTP},
        {"BtnOfChangeIP", &m_pBtnOfChangeIP},
        {"BtnOfDisconnect", &m_pBtnOfDisconnect},
        {"CBoxOfAutoChange", &m_pCBoxOfAutoChange},
        {"CBoxOfSeamless", &m_pCBoxOfSeamless},
        {"EditOfAutoChange", &m_pEditOfAutoChange},
        {"ComboOfReconnectTimes", &m_pComboOfReconnectTimes},
        {"ComboOfHotKey", &m_pComboOfHotKey},
        {"ComboOfLineType", &m_pComboOfLineType},
        {"ComboOfProvince", &m_pComboOfProvince},
        {"BtnOfRefresh", &m_pBtnOfRefresh},
        {"EditOfSearch", &m_pEditOfSearch},
        {"BtnOfSearch", &m_pBtnOfSearch},
        {"ListOfServers", &m_pListOfServers},
        {"ListHeadOfName", &m_pListHeadOfName},
        {"ListHeadOfInfo", &m_pListHeadOfInfo},
        {"LayOutOfLoading", &m_pLayOutOfLoading},
        {"LabOfMainNotify", &m_pLabOfMainNotify},
        {"LabOfServerInfo", &m_pLabOfServerInfo},
        {"LabOfConnectTime", &m_pLabOfConnectTime},
    };
    for (const Lookup& lookup : lookups) {
        *lookup.control = FindControl(QString::fromLatin1(lookup.name));
        if (*lookup.control == nullptr) {
            return false;
        }
    }
    // Five digits hold the longest interval, a day.
    // Room for more digits than a day has seconds: a number above the limit is answered with the
    // limit, not cut short while typed.
    toolkit::SetDigitsOnly(m_pEditOfAutoChange, 9);
    return true;
}

bool CMainWnd::CreateSession() {
    session::SessionOptions options;
    try {
        options.client = std::make_shared<ManagerClient>(
            ChooseServerAddress(), ServerPort(), kServerIoTimeoutMs, kServerConnectTimeoutMs);
    } catch (const std::exception& e) {
        Trace("CMainWnd: cannot create the management client: %s\n", e.what());
        return false;
    }
    // The remote-access service is chosen at start, so that a wrong choice shows at once.
    options.remoteAccess = CreateRemoteAccess();
    options.phoneBook = dialer::PhoneBookPath();
    options.preSharedKey = dialer::PreSharedKeySetting();
    m_pSession = std::make_unique<session::SwitchSession>(std::move(options));
    m_pSession->AddObserver(this, SessionDelivery());
    // The window owns the link: orvalen-cli and users' scripts reach it here.
    std::string why;
    // A second start of the program asks for the window: it comes back, also from the tray.
    toolkit::WindowHandle window = Handle();
    m_pControl = control::ControlService::Start(
        *m_pSession, why, [this, window] { window.RunOnUiThread([this] { BringToFront(); }); });
    if (m_pControl != nullptr) {
        m_pSession->AddObserver(m_pControl.get(), m_pControl->Delivery());
    } else {
        Trace("CMainWnd: the control interface is off (%s)\n", why.c_str());
    }
    // The same request without a session bus, through the instance's own socket.
    m_pShowRequests = platform::ShowRequestListener::Start(
        platform::ShowRequestPath(kInstanceLockName),
        [this, window] { window.RunOnUiThread([this] { BringToFront(); }); }, why);
    if (m_pShowRequests == nullptr) {
        Trace("CMainWnd: no socket for a second start (%s)\n", why.c_str());
    }
    return true;
}

session::Deliver CMainWnd::SessionDelivery() {
    // The session's events reach the window on its UI thread, in order, until it is gone.
    toolkit::WindowHandle window = Handle();
    return [window](std::function<void()> call) { window.RunOnUiThread(std::move(call)); };
}

std::shared_ptr<platform::ras::RemoteAccess> CMainWnd::CreateRemoteAccess() {
    return dialer::RemoteAccessFromEnvironment();
}

// ---- The event table ----------------------------------------------------------------------------

void CMainWnd::Notify(const Notification& n) {
    m_sNotifyType = n.type;
    m_sNotifySender = n.senderName;
    Trace("CMainWnd:%ls ,%ls\n", m_sNotifySender.toStdWString().c_str(),
          m_sNotifyType.toStdWString().c_str());

    // One row per notification the window answers: its type, its sender (nullptr: any sender),
    // and what it does. Options of a group ("LoginTab", "VPNType") report their selection in
    // wParam; the option that lost it in the same change does nothing.
    struct Row {
        const char* type;
        const char* sender;
        void (*handle)(CMainWnd& w, const Notification& n);
    };
    static const Row kRows[] = {
        {toolkit::kWindowInit, nullptr,
         [](CMainWnd& w, const Notification&) { w.LoadLoginSettings(); }},
        {toolkit::kClick, "BtnOfLogin", [](CMainWnd& w, const Notification&) { w.OnBtnOfLogin(); }},
        {toolkit::kClick, "BtnOfLogOut",
         [](CMainWnd& w, const Notification&) {
             w.m_pSession->SignOut("[thread]BtnOfLogOut:Logout");
         }},
        {toolkit::kClick, "BtnOfReturnMainTab",
         [](CMainWnd& w, const Notification&) {
             toolkit::SelectTab(w.m_pTabOfMainWnd, kPageMain);
         }},
        {toolkit::kClick, "BtnOfBuy",
         [](CMainWnd&, const Notification&) {
             toolkit::ShellOpen(QUrl(toolkit::WebPageUrl(QStringLiteral("Shop-index.html"))));
         }},
        {toolkit::kClick, "BtnOfSetting",
         [](CMainWnd& w, const Notification&) { w.ShowTrayMenu(TPM_RIGHTALIGN); }},
        {toolkit::kClick, "BtnOfChangeIP",
         [](CMainWnd& w, const Notification&) {
             w.RequestSwitch("[thread]BtnOfChangeIP:ConnectVPN");
         }},
        {toolkit::kClick, "BtnOfDisconnect",
         [](CMainWnd& w, const Notification&) { w.OnBtnOfDisconnect(); }},
        {toolkit::kClick, "BtnOfRefresh",
         [](CMainWnd& w, const Notification&) { w.OnBtnOfRefresh(); }},
        {toolkit::kClick, "BtnOfSearch",
         [](CMainWnd& w, const Notification&) {
             if (!toolkit::Text(w.m_pEditOfSearch).isEmpty()) {
                 w.SearchLines();
             }
         }},
        {toolkit::kSelectChanged, "OptOfRegiste",
         [](CMainWnd& w, const Notification& n) {
             if (n.wParam != 0) {
                 toolkit::SelectTab(w.m_pTabOfLogin, kSubPageRegister);
             }
         }},
        {toolkit::kSelectChanged, "OptOfLogin",
         [](CMainWnd& w, const Notification& n) {
             if (n.wParam != 0) {
                 toolkit::SelectTab(w.m_pTabOfLogin, kSubPageLoginForm);
             }
         }},
        {toolkit::kSelectChanged, "CBoxOfRememberPwd",
         [](CMainWnd& w, const Notification& n) { w.OnRememberPwdChanged(n.wParam != 0); }},
        {toolkit::kSelectChanged, "CBoxOfL2TP",
         [](CMainWnd& w, const Notification& n) {
             if (n.wParam != 0) {
                 w.OnVpnProtocolSelected(0);
             }
         }},
        {toolkit::kSelectChanged, "CBoxOfDefaultType",
         [](CMainWnd& w, const Notification& n) {
             if (n.wParam != 0) {
                 w.OnVpnProtocolSelected(0);
             }
         }},
        {toolkit::kSelectChanged, "CBoxOfPPTP",
         [](CMainWnd& w, const Notification& n) {
             if (n.wParam != 0) {
                 w.OnVpnProtocolSelected(1);
             }
         }},
        {toolkit::kSelectChanged, "CBoxOfAutoChange",
         [](CMainWnd& w, const Notification& n) { w.OnAutoChangeChanged(n.wParam != 0); }},
        {toolkit::kSelectChanged, "CBoxOfSeamless",
         [](CMainWnd& w, const Notification& n) { w.OnSeamlessChanged(n.wParam != 0); }},
        {toolkit::kItemSelect, "ComboOfReconnectTimes",
         [](CMainWnd& w, const Notification& n) {
             w.OnReconnectTimesSelected(static_cast<int>(n.wParam));
         }},
        {toolkit::kItemSelect, "ComboOfHotKey",
         [](CMainWnd& w, const Notification& n) {
             w.OnHotKeySelected(static_cast<int>(n.wParam));
         }},
        {toolkit::kItemSelect, "ComboOfLineType",
         [](CMainWnd& w, const Notification&) { w.OnLineTypeChanged(); }},
        {toolkit::kItemSelect, "ComboOfProvince",
         [](CMainWnd& w, const Notification&) { w.ShowProvinceLines(); }},
        {toolkit::kItemSelect, "ListOfServers",
         [](CMainWnd& w, const Notification&) { w.OnLineSelected(); }},
        {toolkit::kHeaderClick, nullptr,
         [](CMainWnd& w, const Notification& n) { w.OnListHeaderClick(n.senderName); }},
        // Entering the search field clears it for a new search.
        {toolkit::kSetFocus, "EditOfSearch",
         [](CMainWnd& w, const Notification&) { toolkit::SetText(w.m_pEditOfSearch, QString()); }},
        {toolkit::kKillFocus, "EditOfAutoChange",
         [](CMainWnd& w, const Notification&) { w.OnAutoChangeIntervalKillFocus(); }},
        {toolkit::kLink, nullptr,
         [](CMainWnd&, const Notification& n) { toolkit::ShellOpen(QUrl(n.link)); }},
    };
    for (const Row& row : kRows) {
        if (n.type == QLatin1String(row.type) &&
            (row.sender == nullptr || n.senderName == QLatin1String(row.sender))) {
            row.handle(*this, n);
            return;
        }
    }
    SkinWindow::Notify(n);
}

// ---- Enter and Escape ---------------------------------------------------------------------------

std::intptr_t CMainWnd::ResponseDefaultKeyEvent(int virtualKey) {
    if (virtualKey == toolkit::VK_ESCAPE) {
        // Never closes the window.
        return 1;
    }
    if (virtualKey != toolkit::VK_RETURN) {
        return 0;
    }
    // The key press goes on to whatever has the focus afterwards: a focused button clicks.
    switch (toolkit::SelectedTab(m_pTabOfMainWnd)) {
        case kPageLogin:
            toolkit::SetFocus(m_pBtnOfLogin);
            break;
        case kPageMain: {
            const QWidget* focused = focusWidget();
            const QString name = focused != nullptr ? focused->objectName() : QString();
            if (name == QLatin1String("EditOfSearch")) {
                if (!toolkit::Text(m_pEditOfSearch).isEmpty()) {
                    toolkit::SetFocus(m_pBtnOfSearch);
                }
            } else if (name == QLatin1String("EditOfAutoChange")) {
                // Applies the interval; a dial is the button's job, not the field's.
                OnAutoChangeIntervalKillFocus();
            } else {
                toolkit::SetFocus(m_pBtnOfChangeIP);
            }
            break;
        }
        default:
            break;
    }
    return 1;
}

}  // namespace orvalen::ui
