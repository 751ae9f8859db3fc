// The login page and the remembered login, the account record, the session notices, logout.

#include <chrono>
#include <optional>
#include <string>

#include "app/number_text.h"
#include "app/settings.h"
#include "app/text_convert.h"
#include "app/time_text.h"
#include "app/trace.h"
#include "platform/dialogs.h"
#include "rpc/date_time_text.h"
#include "session/account_rule.h"
#include "session/login_texts.h"
#include "ui/main_wnd.h"
#include "ui/timed_notice.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui {

namespace {

constexpr int kCodeOtherSessionOpen = 8;
constexpr int kCodeSignedInElsewhere = 111;

QString LoginCodeText(int code) {
    return QString::fromStdWString(session::LoginCodeText(code));
}

QString FromNarrow(const std::string& text) {
    return QString::fromStdWString(StringToWString(text));
}

std::string ToNarrow(const QString& text) {
    return WStringToString(text.toStdWString());
}

}  // namespace

// ---- Remembered login ---------------------------------------------------------------------------

void CMainWnd::LoadLoginSettings() {
    Trace("Current time is:%s \n", NowDateTimeText().c_str());
    if (settings::ReadInt(settings::kLogin, settings::kRememberPwd, 0) == 0) {
        return;
    }
    const std::string name = settings::ReadText(settings::kLogin, settings::kName);
    toolkit::SetText(m_pEditOfLoginName, FromNarrow(name));
    // Raises "selectchanged", which stores the remembered login again from the two fields.
    toolkit::SetChecked(m_pCBoxOfRememberPwd, true);
    // config.ini's answers at once; the keyring's once it has answered, the window going on.
    RememberedLogin().Read(name, [this, name](const std::string& password) {
        OnRememberedPasswordRead(name, password);
    });
}

void CMainWnd::OnRememberedPasswordRead(const std::string& name, const std::string& password) {
    // Unticked meanwhile, another name typed, or a password: the user's choice stands, and
    // nothing signs in by itself.
    if (!toolkit::IsChecked(m_pCBoxOfRememberPwd) ||
        ToNarrow(toolkit::Text(m_pEditOfLoginName)) != name ||
        !toolkit::Text(m_pEditOfLoginPwd).isEmpty()) {
        return;
    }
    toolkit::SetText(m_pEditOfLoginPwd, FromNarrow(password));
    if (settings::ReadInt(settings::kLogin, settings::kAutoLogin, 0) != 0) {
        OnBtnOfLogin();
    }
}

void CMainWnd::OnRememberPwdChanged(bool checked) {
    if (checked) {
        // The login itself is kept once the server has taken it (RememberLogin): a password
        // typed wrong is never remembered.
        settings::WriteText(settings::kLogin, settings::kRememberPwd, "1");
    } else {
        // Forgotten, and with it the automatic login, which cannot sign in without it.
        RememberedLogin().Forget(
            {{settings::kRememberPwd, "0"}, {settings::kName, ""}, {settings::kAutoLogin, "0"}});
    }
}

void CMainWnd::RememberLogin() {
    const std::string name = ToNarrow(toolkit::Text(m_pEditOfLoginName));
    const std::string password = ToNarrow(toolkit::Text(m_pEditOfLoginPwd));
    // The keyring where there is one; config.ini once it has answered, the sign-in going on.
    RememberedLogin().Remember(name, password);
}

settings::RememberedLoginKeeper& CMainWnd::RememberedLogin() {
    if (m_pRememberedLogin == nullptr) {
        toolkit::WindowHandle window = Handle();
        m_pRememberedLogin = std::make_unique<settings::RememberedLoginKeeper>(
            [window](std::function<void()> call) { window.RunOnUiThread(std::move(call)); });
    }
    return *m_pRememberedLogin;
}

// ---- Login --------------------------------------------------------------------------------------

void CMainWnd::OnBtnOfLogin() {
    // A field left empty stops the login with its complaint.
    const std::wstring name = toolkit::Text(m_pEditOfLoginName).toStdWString();
    if (name.empty()) {
        toolkit::SetText(m_pLabOfLoginNotify, QStringLiteral("用户名不能为空！"));
        return;
    }
    const std::wstring password = toolkit::Text(m_pEditOfLoginPwd).toStdWString();
    if (password.empty()) {
        toolkit::SetText(m_pLabOfLoginNotify, QStringLiteral("密码不能为空！"));
        return;
    }
    toolkit::SetText(m_pLabOfLoginNotify, QStringLiteral("登录中…"));
    m_pSession->SignIn(name, password, false, "[thread]OnBtnOfLogin:Login");
}

void CMainWnd::OnLoginMsg(int code) {
    if (code == kCodeOtherSessionOpen) {
        constexpr const wchar_t* kQuestion = L"继续登录将导致已登录的用户下线！";
        if (platform::ShowMessageBox(nullptr, kQuestion, L"登录提示",
                                     platform::DialogButtons::OkCancel,
                                     platform::DialogIcon::Warning) == platform::kIdOk) {
            // Signs in again and ends the other session; the status line keeps "登录中…".
            m_pSession->ConfirmSignIn("[thread]OnLoginMsg:Login");
        } else {
            toolkit::SetText(m_pLabOfLoginNotify, QString::fromWCharArray(kQuestion));
        }
        return;
    }
    if (code != 0) {
        toolkit::SetText(m_pLabOfLoginNotify, LoginCodeText(code));
        return;
    }

    if (toolkit::IsChecked(m_pCBoxOfRememberPwd)) {
        RememberLogin();
    }
    InitAfterLogin();
    // The skin keeps the line type hidden; its first entry ("动态线路") is the default. The
    // account's first record may still move a gold account to the static lines. Quietly: the
    // fetch below is the one of this sign-in.
    toolkit::ComboSelectQuietly(m_pComboOfLineType, 0);
    m_bLineTypeSettled = false;
    m_bMoveToStaticLines = false;
    toolkit::ComboRemoveAll(m_pComboOfProvince);
    toolkit::ListRemoveAll(m_pListOfServers);
    m_nLineType = toolkit::ComboSelectedIndex(m_pComboOfLineType);
    StartLineFetch("[thread]OnLoginMsg:GetVPNServerRegion",
                   "[thread]OnLoginMsg:GetStaticVPNServers", true);
    toolkit::SetText(m_pLabOfLoginNotify, LoginCodeText(0));
}

void CMainWnd::InitAfterLogin() {
    AddTrayIcon();
    toolkit::SetVisible(m_pBtnOfSetting, true);
    LoadSwitchPreferences();
    toolkit::SetVisible(m_pBtnOfBuy, true);
    RegisterSwitchHotKey(settings::ReadInt(settings::kUser, settings::kHotKey, 0));
    // A change raises "selectchanged", which stores the value and relabels the switch button.
    toolkit::SetChecked(m_pCBoxOfAutoChange,
                        settings::ReadInt(settings::kUser, settings::kAutoChangeIp, 0) != 0);
    m_bConnected = false;
    PrepareConnect();
    m_hStopLoadingEvent = platform::CreateNamedEvent("StopLoadingEvent");
}

// ---- Account record -----------------------------------------------------------------------------

void CMainWnd::OnGetUserInfoMsg(const session::AccountChecked& checked) {
    if (checked.code == kCodeSignedInElsewhere) {
        // Its own notice says what happened; an "unknown error" beside it would only confuse.
        OnSessionNotice(checked.code);
        return;
    }
    if (ReportServerError(checked.code, QStringLiteral("服务端未知错误，是否为异常退出"))) {
        return;
    }
    const vpnms::VpnUserInfoStruct& info = checked.account;

    // An account that cannot be used in the mode it signed in with must sign in again.
    const wchar_t* signInAgain = nullptr;
    int page = kPageMain;
    switch (checked.verdict) {
        case session::AccountVerdict::TrafficUsedUp:
            signInAgain = L"流量已用完但还有可用时间，请重新登录！";
            break;
        case session::AccountVerdict::TimeUsedUp:
            signInAgain = L"可用时间为0但还有流量，请重新登录！";
            break;
        case session::AccountVerdict::NothingLeft:
            // A link that was up is hung up by the session.
            page = kPageNotice;
            break;
        case session::AccountVerdict::Usable:
            break;
    }
    if (signInAgain != nullptr) {
        platform::ShowMessageBox(static_cast<QWidget*>(this), signInAgain, L"提示",
                                 platform::DialogButtons::Ok, platform::DialogIcon::Information,
                                 /*topmost=*/true);
        PostMessage(toolkit::WM_CLOSE, CLOSE_NO_PROMPT, 0);
        return;
    }
    // A refresh while connected leaves the user on the page they are on.
    if (!checked.refresh) {
        toolkit::SelectTab(m_pTabOfMainWnd, page);
        // Which page the user was shown, for a bug report's trace.
        Trace("Page shown: %s\n", page == kPageMain ? "main" : "notice");
        // The focus leaves the hidden login button for the next action, a line to pick; left to
        // the page's order it would land on "注销", which a Space would press.
        if (page == kPageMain) {
            toolkit::SetFocus(m_pListOfServers);
        }
    }
    toolkit::SetText(m_pLabOfUserName, FromNarrow(info.UserName));
    toolkit::SetText(m_pLabOfUserType, QString::fromStdWString(Utf8ToWString(info.UserTypeName)));
    // An account with traffic but no time left counts its traffic: that is what it has.
    const bool trafficOnly =
        info.LeftTime <= 0 && session::HasTimeOrTraffic(info.LeftTime, info.RemainTraffic);
    toolkit::SetText(FindControl(QStringLiteral("LabOfUserTimeCaption")),
                     trafficOnly ? QStringLiteral("剩余流量") : QStringLiteral("剩余时长"));
    toolkit::SetText(m_pLabOfUserTime,
                     QString::fromStdWString(trafficOnly ? FormatRemainTraffic(info.RemainTraffic)
                                                         : FormatRemainTime(info.LeftTime)));
    if (checked.code == 0 && !checked.refresh) {
        SettleLineTypeForAccount(info.UserLevel);
    }
}

// ---- Session notices ----------------------------------------------------------------------------

bool CMainWnd::ReportServerError(int code, const QString& text) {
    if (code == 0) {
        return false;
    }
    toolkit::SetText(m_pLabOfMainNotify, text);
    OnSessionNotice(code);
    return true;
}

void CMainWnd::OnSessionNotice(int code) {
    if (code == kCodeSignedInElsewhere) {
        // Several answers may bring the news at once: one notice, one close.
        if (m_bEndedElsewhere) {
            return;
        }
        m_bEndedElsewhere = true;
        ShowTimedNotice(this);
        PostMessage(toolkit::WM_CLOSE, CLOSE_NO_PROMPT, 0);
        return;
    }
    // The caller has put its own text in place; the code goes to the trace.
    Trace("从服务器获取数据错误,错误码：%d\n", code);
}

// ---- Logout -------------------------------------------------------------------------------------

void CMainWnd::OnLogoutMsg(int code) {
    if (ReportServerError(code, QStringLiteral("退出时服务端未知错误！"))) {
        return;
    }
    Trace("Logout OK,Return Code is:%d\n", code);
    // The login page starts afresh: the last sign-in's "登录成功！" is not news any more.
    toolkit::SetText(m_pLabOfLoginNotify, QString());
    toolkit::SelectTab(m_pTabOfMainWnd, kPageLogin);
}

}  // namespace orvalen::ui
