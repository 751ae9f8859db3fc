// The tray icon, its menu with the start-up preferences, and closing the window.

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QUrl>

#include "app/product.h"
#include "app/run_at_startup.h"
#include "app/settings.h"
#include "app/trace.h"
#include "platform/dialogs.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/shell_open.h"

namespace orvalen::ui {

namespace {

// The page behind command 40005, which no menu item issues: a public web search site.
constexpr char kSearchPage[] = "https://www.baidu.com/";
constexpr char kHelpPage[] = "index-help.html";

struct TrayMenuItem {
    unsigned command;
    const char16_t* text;
    std::string_view key;  // section Login; empty: no check mark
    int keyDefault;
};

constexpr TrayMenuItem kTrayMenu[] = {
    {IDM_AUTO_START, u"开机启动", settings::kAutoStart, 0},
    {IDM_AUTO_LOGIN, u"自动登录", settings::kAutoLogin, 0},
    {IDM_HIDE_IN_TRAY, u"隐藏到任务栏", settings::kHideInWin, 1},
    {IDM_EXIT, u"退出", {}, 0},
};

std::intptr_t MouseMessage(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return toolkit::WM_LBUTTONUP;
        case QSystemTrayIcon::DoubleClick:
            return toolkit::WM_LBUTTONDBLCLK;
        case QSystemTrayIcon::Context:
            return toolkit::WM_RBUTTONUP;
        case QSystemTrayIcon::MiddleClick:
            return 0x0208;  // WM_MBUTTONUP
        default:
            return 0;
    }
}

// The themed icon the package installs, beside the program's name in a notification.
constexpr char kNotificationIcon[] = "orvalen";
// How long the tray's own balloon shows a failure where there is no notification service.
constexpr int kFailureBalloonMs = 30000;

// The tray icon of each link state.
QIcon TrayIconFor(TrayLink link) {
    switch (link) {
        case TrayLink::Dialing:
            return QIcon(toolkit::SkinImageResource(QStringLiteral("img/tray_dialing.png")));
        case TrayLink::Connected:
            return QIcon(toolkit::SkinImageResource(QStringLiteral("img/tray_on.png")));
        default:
            return QIcon(toolkit::SkinImageResource(QStringLiteral("img/tray_off.png")));
    }
}

}  // namespace

// ---- The icon -----------------------------------------------------------------------------------

void CMainWnd::AddTrayIcon() {
    NotifyIconData& d = m_NotifyIconData;
    d.uID = 0;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    d.uCallbackMessage = UM_TRAY_NOTIFY;
    d.hIcon = TrayIconFor(m_trayLink);
    m_trayLinkShown = m_trayLink;
    const QString product = QString::fromLatin1(kProductName);
    d.szTip = ComposeTrayTip();
    d.szInfo = CutText(QStringLiteral("欢迎使用") + product + QStringLiteral("！"), kInfoChars);
    d.szInfoTitle = CutText(QStringLiteral("提示"), kInfoTitleChars);
    d.uTimeout = 1000;
    d.dwInfoFlags = NIIF_INFO;
    if (m_pTrayIcon != nullptr) {
        return;  // already there: adding again shows nothing new
    }
    m_pTrayIcon = std::make_unique<QSystemTrayIcon>(d.hIcon);
    m_pTrayIcon->setToolTip(d.szTip);
    connect(m_pTrayIcon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                PostMessage(m_NotifyIconData.uCallbackMessage, m_NotifyIconData.uID,
                            MouseMessage(reason));
            });
    m_pTrayIcon->show();
    // Where the desktop has no notification service, the tray's own balloon shows them; it too
    // shows one at a time.
    // The notification service's own time, not the balloon's second: an outcome shown for a
    // second is easily missed (a failure stays until the user closes it).
    platform::DesktopNotifier::Options options;
    options.appName = kProductName;
    options.iconName = kNotificationIcon;
    m_pNotifier = std::make_unique<platform::DesktopNotifier>(
        options, [this, window = Handle()](const platform::DesktopNotification& n) {
            window.RunOnUiThread([this, title = QString::fromStdString(n.summary),
                                  text = QString::fromStdString(n.body), failure = n.failure] {
                if (m_pTrayIcon != nullptr) {
                    m_pTrayIcon->showMessage(
                        title, text,
                        failure ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information,
                        failure ? kFailureBalloonMs : m_NotifyIconData.uTimeout);
                }
            });
        });
    ShowTrayBalloon();
}

void CMainWnd::SetTrayStatus(const std::wstring& tip, const std::wstring& balloon,
                             const wchar_t* outcome, bool failure) {
    // Every status the user is shown passes here; the trace keeps the story of a session.
    QString traced = QString::fromStdWString(tip);
    traced.replace(QLatin1Char('\n'), QLatin1Char(' '));
    Trace("Status: %s\n", traced.toStdString().c_str());
    m_trayStatus = tip;
    m_NotifyIconData.szTip = ComposeTrayTip();
    if (!balloon.empty()) {
        m_NotifyIconData.szInfo = CutText(QString::fromStdWString(balloon), kInfoChars);
    }
    UpdateTrayLook();
    if (!balloon.empty()) {
        ShowTrayBalloon(outcome, failure);
    }
}

void CMainWnd::ShowTrayBalloon(const wchar_t* outcome, bool failure) {
    if (m_pNotifier == nullptr || !(m_NotifyIconData.uFlags & NIF_INFO)) {
        return;
    }
    const QString title = outcome != nullptr
                              ? CutText(QString::fromWCharArray(outcome), kInfoTitleChars)
                              : m_NotifyIconData.szInfoTitle;
    m_pNotifier->Notify({title.toStdString(), m_NotifyIconData.szInfo.toStdString(), failure});
}

void CMainWnd::UpdateTrayLook() {
    if (m_pTrayIcon == nullptr) {
        return;
    }
    if (m_trayLinkShown != m_trayLink) {
        m_trayLinkShown = m_trayLink;
        m_NotifyIconData.hIcon = TrayIconFor(m_trayLink);
        m_pTrayIcon->setIcon(m_NotifyIconData.hIcon);
    }
    m_NotifyIconData.szTip = ComposeTrayTip();
    if (m_pTrayIcon->toolTip() != m_NotifyIconData.szTip) {
        m_pTrayIcon->setToolTip(m_NotifyIconData.szTip);
    }
}

QString CMainWnd::ComposeTrayTip() const {
    return CutText(QString::fromStdWString(TrayTip(m_trayLink, m_trayStatus, m_trayLine,
                                                   m_trayAddress, m_trayConnectedMs)),
                   kTipChars);
}

void CMainWnd::BringToFront() {
    showNormal();
    raise();
    activateWindow();
}

void CMainWnd::DeleteTrayIcon() {
    m_pNotifier.reset();
    if (m_pTrayIcon != nullptr) {
        m_pTrayIcon->hide();
        m_pTrayIcon.reset();
    }
}

bool CMainWnd::IsSystemTrayAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool CMainWnd::OnTrayNotify(std::intptr_t mouseMessage) {
    switch (mouseMessage) {
        case toolkit::WM_LBUTTONUP:
        case toolkit::WM_LBUTTONDBLCLK:
            BringToFront();
            return true;
        case toolkit::WM_RBUTTONUP:
            ShowTrayMenu(TPM_LEFTALIGN);
            return true;
        default:
            return false;
    }
}

// ---- The menu -----------------------------------------------------------------------------------

std::unique_ptr<QMenu> CMainWnd::BuildTrayMenu() {
    // Not a child of the window: a popup of its own, also shown while the window is hidden. It
    // takes the window's style sheet, which has rules for menus, to look like the window.
    auto menu = std::make_unique<QMenu>();
    menu->setStyleSheet(styleSheet());
    for (const TrayMenuItem& item : kTrayMenu) {
        QAction* action = menu->addAction(QString::fromUtf16(item.text));
        action->setData(item.command);
        if (!item.key.empty()) {
            action->setCheckable(true);
            action->setChecked(settings::ReadInt(settings::kLogin, item.key, item.keyDefault) != 0);
        }
    }
    return menu;
}

void CMainWnd::ShowTrayMenu(unsigned alignment) {
    std::unique_ptr<QMenu> menu = BuildTrayMenu();
    if (menu == nullptr) {
        return;
    }
    QPoint at = QCursor::pos();
    if (alignment & TPM_RIGHTALIGN) {
        at.rx() -= menu->sizeHint().width();
    }
    if (isVisible()) {
        raise();
        activateWindow();
    }
    if (const QAction* chosen = menu->exec(at)) {
        PostMessage(toolkit::WM_COMMAND, chosen->data().toInt(), 0);
    }
}

void CMainWnd::OnTrayMenuCommand(int index) {
    switch (index) {
        case 0:
            SetRunAtStartup(kProductName,
                            settings::ToggleFlag(settings::kLogin, settings::kAutoStart, 0));
            break;
        case 1:
            // Signing in by itself needs the login remembered: turning it on remembers the
            // login the server took, or the next one it takes.
            if (settings::ToggleFlag(settings::kLogin, settings::kAutoLogin, 0)) {
                toolkit::SetChecked(m_pCBoxOfRememberPwd, true);
                if (toolkit::SelectedTab(m_pTabOfMainWnd) == kPageMain) {
                    RememberLogin();
                }
            }
            break;
        case 2:
            settings::ToggleFlag(settings::kLogin, settings::kHideInWin, 1);
            break;
        case 3:
            PostMessage(toolkit::WM_CLOSE, CLOSE_BY_MENU, 0);
            break;
        case 4:
            toolkit::ShellOpen(QUrl(QString::fromLatin1(kSearchPage)));
            break;
        case 5:
            toolkit::ShellOpen(QUrl::fromLocalFile(QDir::current().absoluteFilePath(kHelpPage)));
            break;
        default:
            break;
    }
}

// ---- Closing ------------------------------------------------------------------------------------

void CMainWnd::TellHiddenInTrayOnce() {
    // Once per user, not per start: a window that vanished on its first close looks like a
    // program that ended.
    if (settings::ReadInt(settings::kLogin, settings::kHideNoticeShown, 0) != 0) {
        return;
    }
    settings::WriteText(settings::kLogin, settings::kHideNoticeShown, "1");
    m_NotifyIconData.szInfo =
        CutText(QString::fromLatin1(kProductName) +
                    QStringLiteral(" 仍在运行，窗口已隐藏到托盘。点击托盘图标打开窗口，"
                                   "在托盘菜单中选择“退出”结束程序。"),
                kInfoChars);
    ShowTrayBalloon();
}

bool CMainWnd::OnClose(std::intptr_t closeCode) {
    // Hidden, the window comes back only through the tray icon: without one (before the first
    // login, or on a desktop without a tray) it would be lost, and block every new start.
    if (closeCode != CLOSE_BY_MENU && closeCode != CLOSE_NO_PROMPT &&
        settings::ReadInt(settings::kLogin, settings::kHideInWin, 1) != 0 &&
        m_pTrayIcon != nullptr && IsSystemTrayAvailable()) {
        hide();
        TellHiddenInTrayOnce();
        return true;
    }
    if (closeCode != CLOSE_NO_PROMPT) {
        // Ending the program ends the link too: the question says so while one is up.
        const wchar_t* question =
            m_bConnected ? L"要退出么？\n退出将断开当前的VPN连接。" : L"要退出么？";
        if (platform::ShowMessageBox(nullptr, question, L"提示", platform::DialogButtons::OkCancel,
                                     platform::DialogIcon::Warning) != platform::kIdOk) {
            return true;
        }
    }
    KillAllTimers();
    // Hangs up the link there is, deletes its entry and signs out, before the window goes.
    if (m_pSession != nullptr) {
        m_pSession->Close();
    }
    DeleteTrayIcon();
    return false;
}

}  // namespace orvalen::ui
