#include "ui/main_wnd.h"

#include <QSystemTrayIcon>
#include <QUrl>
#include <exception>
#include <string>

#include "app/server_address.h"
#include "app/trace.h"
#include "platform/dialogs.h"
#include "rpc/manager_client.h"
#include "ui/shell_open.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/web_site.h"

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
    StopTasks();
}

// ---- Initialisation -----------------------------------------------------------------------------

void CMainWnd::InitWindow() {
    if (!LookUpControls()) {
        platform::ShowMessageBox(static_cast<QWidget*>(this), L"初始化界面控件句柄失败！",
                                 L"初始化错误");
        PostMessage(toolkit::WM_QUIT, 0, 0);
        return;
    }
    if (!CreateManagerClient()) {
        platform::ShowMessageBox(static_cast<QWidget*>(this), L"初始化VPN管理客户端失败！",
                                 L"错误");
        PostMessage(toolkit::WM_QUIT, 0, 0);
        return;
    }
    // The remote-access service is chosen at start, so that a wrong choice shows at once.
    m_pRemoteAccess = CreateRemoteAccess();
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
    return true;
}

bool CMainWnd::CreateManagerClient() {
    try {
        m_pManagerClient = std::make_unique<ManagerClient>(
            ChooseServerAddress(), ServerPort(), kServerIoTimeoutMs, kServerConnectTimeoutMs);
    } catch (const std::exception& e) {
        Trace("CMainWnd: cannot create the management client: %s\n", e.what());
        m_pManagerClient.reset();
    }
    return m_pManagerClient != nullptr;
}

// ---- The event table ----------------------------------------------------------------------------

void CMainWnd::Notify(const Notification& n) {
    m_sNotifyType = n.type;
    m_sNotifySender = n.senderName;
    Trace("CMainWnd:%ls ,%ls\n", m_sNotifySender.toStdWString().c_str(),
          m_sNotifyType.toStdWString().c_str());

    const QString& name = n.senderName;
    // Options of a group ("LoginTab", "VPNType") report their selection; the one that lost it in
    // the same change is not a row of the table.
    const bool selected = n.wParam != 0;

    if (n.type == QLatin1String(toolkit::kWindowInit)) {
        LoadLoginSettings();
        return;
    }
    if (n.type == QLatin1String(toolkit::kClick)) {
        if (name == QLatin1String("BtnOfLogin")) {
            OnBtnOfLogin();
        } else if (name == QLatin1String("BtnOfLogOut")) {
            BeginClassFuncThread("[thread]BtnOfLogOut:Logout", &CMainWnd::Logout);
        } else if (name == QLatin1String("BtnOfReturnMainTab")) {
            toolkit::SelectTab(m_pTabOfMainWnd, kPageMain);
        } else if (name == QLatin1String("BtnOfBuy")) {
            ShellOpen(QUrl(toolkit::WebPageUrl(QStringLiteral("Shop-index.html"))));
        } else if (name == QLatin1String("BtnOfSetting")) {
            ShowTrayMenu(TPM_RIGHTALIGN);
        } else if (name == QLatin1String("BtnOfChangeIP")) {
            PrepareConnect();
            BeginConnectTask("[thread]BtnOfChangeIP:ConnectVPN");
        } else if (name == QLatin1String("BtnOfDisconnect")) {
            OnBtnOfDisconnect();
        } else if (name == QLatin1String("BtnOfRefresh")) {
            OnBtnOfRefresh();
        } else if (name == QLatin1String("BtnOfSearch")) {
            if (!toolkit::Text(m_pEditOfSearch).isEmpty()) {
                SearchLines();
            }
        } else {
            SkinWindow::Notify(n);
        }
        return;
    }
    if (n.type == QLatin1String(toolkit::kSelectChanged)) {
        if (name == QLatin1String("OptOfRegiste")) {
            if (selected) {
                toolkit::SelectTab(m_pTabOfLogin, kSubPageRegister);
            }
        } else if (name == QLatin1String("OptOfLogin")) {
            if (selected) {
                toolkit::SelectTab(m_pTabOfLogin, kSubPageLoginForm);
            }
        } else if (name == QLatin1String("CBoxOfRememberPwd")) {
            OnRememberPwdChanged(selected);
        } else if (name == QLatin1String("CBoxOfL2TP") ||
                   name == QLatin1String("CBoxOfDefaultType")) {
            if (selected) {
                OnVpnProtocolSelected(0);
            }
        } else if (name == QLatin1String("CBoxOfPPTP")) {
            if (selected) {
                OnVpnProtocolSelected(1);
            }
        } else if (name == QLatin1String("CBoxOfAutoChange")) {
            OnAutoChangeChanged(selected);
        } else {
            SkinWindow::Notify(n);
        }
        return;
    }
    if (n.type == QLatin1String(toolkit::kItemSelect)) {
        if (name == QLatin1String("ComboOfReconnectTimes")) {
            OnReconnectTimesSelected(static_cast<int>(n.wParam));
        } else if (name == QLatin1String("ComboOfHotKey")) {
            OnHotKeySelected(static_cast<int>(n.wParam));
        } else if (name == QLatin1String("ComboOfLineType")) {
            OnLineTypeChanged();
        } else if (name == QLatin1String("ComboOfProvince")) {
            ShowProvinceLines();
        } else if (name == QLatin1String("ListOfServers")) {
            OnLineSelected();
        } else {
            SkinWindow::Notify(n);
        }
        return;
    }
    if (n.type == QLatin1String(toolkit::kHeaderClick)) {
        OnListHeaderClick(name);
        return;
    }
    if (n.type == QLatin1String(toolkit::kSetFocus)) {
        if (name == QLatin1String("EditOfSearch")) {
            toolkit::SetText(m_pEditOfSearch, QString());
        } else {
            SkinWindow::Notify(n);
        }
        return;
    }
    if (n.type == QLatin1String(toolkit::kKillFocus)) {
        if (name == QLatin1String("EditOfAutoChange")) {
            OnAutoChangeIntervalKillFocus();
        } else {
            SkinWindow::Notify(n);
        }
        return;
    }
    if (n.type == QLatin1String(toolkit::kLink)) {
        ShellOpen(QUrl(n.link));
        return;
    }
    if (n.type == QLatin1String(toolkit::kTimer)) {
        if (n.wParam == TIMERLINKTRAFFIC) {
            OnLinkTrafficTimer();
        } else if (n.wParam == TIMERRECONNECT) {
            OnReconnectTimer();
        }
        return;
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
            if (focused != nullptr && focused->objectName() == QLatin1String("EditOfSearch")) {
                if (!toolkit::Text(m_pEditOfSearch).isEmpty()) {
                    toolkit::SetFocus(m_pBtnOfSearch);
                }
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
