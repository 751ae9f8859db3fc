// The link as the window follows it: the connect task's steps, the dial's states, link up and
// no link with the reconnect rules and their waits, and the link tick with the automatic switch.

#include <QString>
#include <chrono>
#include <string>

#include "app/number_text.h"
#include "app/text_convert.h"
#include "app/time_text.h"
#include "app/trace.h"
#include "dialer/ras_states.h"
#include "dialer/vpn_link_dialer.h"
#include "platform/ras/remote_access.h"
#include "rpc/manager_client.h"
#include "ui/connect_steps.h"
#include "ui/dial_target.h"
#include "ui/main_wnd.h"
#include "ui/reconnect_rule.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui {

namespace {

using namespace std::chrono_literals;

constexpr auto kReconnectTick = 1000ms;

}  // namespace

// ---- Progress and link state (UI thread) -------------------------------------------------------

void CMainWnd::OnConnectProgress(int step) {
    switch (step) {
        case kStepSwitchStarts:
            SetRunState(RUNNING, L"开始切换IP……");
            toolkit::SetText(m_pLabOfMainNotify, QString());
            break;
        case kStepCheckingUser:
            toolkit::SetText(m_pLabOfMainNotify, QStringLiteral("验证用户……"));
            break;
        case kStepNoTimeOrTraffic:
            SetRunState(FINISHED, L"没有可用时间及流量！");
            break;
        case kStepGoldOnDynamic:
            SetRunState(FINISHED, L"黄金用户不能使用动态线路！");
            // What the account can do about it, under the reason.
            toolkit::SetText(m_pLabOfMainNotify,
                             QStringLiteral("黄金用户不能使用动态线路！\n请升级白金或钻石用户！"));
            break;
        case kStepDisconnecting:
            SetRunState(RUNNING, L"断开连接……");
            toolkit::SetText(m_pLabOfMainNotify, QString());
            break;
        case kStepReconnecting:
            SetRunState(RUNNING, L"正在重连……");
            toolkit::SetText(m_pLabOfMainNotify, QString());
            break;
        case kStepGettingLine:
            toolkit::SetText(m_pLabOfMainNotify, QStringLiteral("获取线路……"));
            break;
        case kStepNoLine:
        case kStepEntryNotWritten:
            m_bNeedReconnect = true;
            OnVPNConStateChange();
            break;
        case kStepLineChosen: {
            toolkit::SetText(m_pLabOfMainNotify, QStringLiteral("获取线路成功！"));
            // Where the dial goes, beside the status while it runs; the connected time takes
            // its place once the link is up.
            std::pair<std::wstring, std::wstring> name;
            {
                std::lock_guard<std::mutex> lock(m_mtxCurLine);
                std::string host = m_sPptpHost;
                name =
                    LinkNameLines(m_CurLineInfo, m_nLineType, m_bUseL2tp == 1, m_sLineDisplayName);
                if (name.second.empty()) {
                    name.second = StringToWString(host);
                }
            }
            toolkit::SetText(m_pLabOfConnectTime,
                             Wide(L"正在连接：" + name.first + L" " + name.second));
            break;
        }
        case kStepCreatingEntry:
            toolkit::SetText(m_pLabOfMainNotify, QStringLiteral("创建通行证……"));
            break;
        case kStepDialStarts:
            toolkit::SetText(m_pLabOfMainNotify, QStringLiteral("开始连接……"));
            break;
        default:
            toolkit::SetText(m_pLabOfMainNotify, QString());
            break;
    }
}

void CMainWnd::OnVpnLinkStateMsg(std::intptr_t state, std::intptr_t error) {
    if (error != 0) {
        Trace(
            "CMainWnd::OnVpnLinkStateMsg: dial error %d, BeginClassFuncThread "
            "DisconnectVPNLink\n",
            static_cast<int>(error));
        m_nLastDialError = static_cast<int>(error);
        SetLastFailure(DialErrorText(static_cast<int>(error)));
        m_bConnected = false;
        m_bNeedReconnect = true;
        BeginClassFuncThread("[thread]OnVpnLinkStateMsg:DisconnectVPNLink",
                             &CMainWnd::DisconnectVPNLink);
        return;
    }
    const auto value = static_cast<std::uint32_t>(state);
    if (value == platform::ras::RASCS_Connected) {
        m_bConnected = true;
        m_bLinkCameUp = true;
        OnVPNConStateChange();
        return;
    }
    if (value == platform::ras::RASCS_Disconnected || value == dialer::LinkClosedState) {
        if (!m_bConnected) {
            m_bNeedReconnect = true;
            if (LastFailure().empty()) {
                SetLastFailure(L"连接中异常断开！");
            }
        }
        m_bConnected = false;
        OnVPNConStateChange();
        return;
    }
    toolkit::SetText(m_pLabOfMainNotify,
                     Wide(dialer::RasStateStatusText(value).value_or(std::wstring())));
}

void CMainWnd::OnVPNConStateChange() {
    if (m_bConnected) {
        m_nReconnectLeft = m_nReconnectTimes.load();
        m_ReconnectBackoff.Reset();
        SetLastFailure({});
        std::pair<std::wstring, std::wstring> name;
        {
            std::lock_guard<std::mutex> lock(m_mtxCurLine);
            name = LinkNameLines(m_CurLineInfo, m_nLineType, m_bUseL2tp == 1, m_sLineDisplayName);
        }
        SetRunState(FINISHED, name.second);
        const std::wstring status = name.first + L"\n " + name.second;
        toolkit::SetText(m_pLabOfMainNotify, Wide(status));
        SetTrayStatus(status, status);
        toolkit::SetText(m_pLabOfConnectTime, QString());
        BeginClassFuncThread("[thread]OnVPNConStateChange:GetIpStatistics",
                             &CMainWnd::GetIpStatistics);
        KillTimer(TIMERLINKTRAFFIC);
        SetTimer(TIMERLINKTRAFFIC, 1000);
        return;
    }

    KillTimer(TIMERLINKTRAFFIC);
    if (const auto disconnected = m_hVPNDisConnectedEvent.load()) {
        disconnected->Set();
    }
    if (!m_bNeedReconnect) {
        SetRunState(FINISHED, L"连接已断开！");
        return;
    }
    m_bNeedReconnect = false;
    const ReconnectDecision decision = DecideReconnect(
        true, toolkit::IsChecked(m_pCBoxOfAutoChange), m_nReconnectTimes, m_nReconnectLeft);
    const auto wait = decision.action == AfterLinkEnd::GiveUp
                          ? 0ms
                          : m_ReconnectBackoff.WaitBefore(m_bLinkCameUp);
    switch (decision.action) {
        case AfterLinkEnd::NextLine:
            SetRunState(FINISHED, L"连接已断开！");
            StartReconnect(wait, L"连接下一条线路……");
            break;
        case AfterLinkEnd::RetryForever:
            SetRunState(FINISHED, L"连接已断开！");
            StartReconnect(wait, L"不限次重试……");
            break;
        case AfterLinkEnd::Retry:
            SetRunState(FINISHED, L"连接已断开！");
            StartReconnect(wait, L"正在进行第" + IntToWString(decision.attempt) + L"次重试……");
            m_nReconnectLeft = m_nReconnectLeft - 1;
            break;
        case AfterLinkEnd::GiveUp:
        case AfterLinkEnd::Stop:
            m_bDisconnectFinal = true;
            SetRunState(FINISHED, L"连接已断开！");
            // Why it ended, under the outcome.
            toolkit::SetText(m_pLabOfMainNotify, Wide(WithFailure(L"连接已断开！", LastFailure())));
            break;
    }
}

// ---- Reconnects that wait -----------------------------------------------------------------------

void CMainWnd::StartReconnect(std::chrono::milliseconds wait, std::wstring text) {
    if (wait <= 0ms) {
        toolkit::SetText(m_pLabOfMainNotify, Wide(text));
        BeginConnectTask("[thread]OnVPNConStateChange:ConnectVPN");
        return;
    }
    m_bReconnectPending = true;
    m_ReconnectWaitLeft = wait;
    m_wsReconnectText = std::move(text);
    ShowReconnectWait();
    // While it waits, "断开连接" stops the retrying and "切换IP" switches at once.
    toolkit::SetEnabled(m_pBtnOfDisconnect, true);
    SetTimer(TIMERRECONNECT, static_cast<int>(kReconnectTick.count()));
}

void CMainWnd::ShowReconnectWait() {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(m_ReconnectWaitLeft).count();
    toolkit::SetText(
        m_pLabOfMainNotify,
        Wide(WithFailure(IntToWString(static_cast<int>(seconds)) + L"秒后重试……", LastFailure())));
}

void CMainWnd::OnReconnectTimer() {
    if (!m_bReconnectPending) {
        KillTimer(TIMERRECONNECT);
        return;
    }
    m_ReconnectWaitLeft -= kReconnectTick;
    if (m_ReconnectWaitLeft > 0ms) {
        ShowReconnectWait();
        return;
    }
    CancelPendingReconnect();
    toolkit::SetEnabled(m_pBtnOfDisconnect, false);
    StartReconnect(0ms, m_wsReconnectText);
}

bool CMainWnd::CancelPendingReconnect() {
    if (!m_bReconnectPending) {
        return false;
    }
    m_bReconnectPending = false;
    KillTimer(TIMERRECONNECT);
    return true;
}

// ---- The link tick ------------------------------------------------------------------------------

void CMainWnd::OnLinkTrafficTimer() {
    const std::optional<LinkStatistics> statistics =
        m_pDialer != nullptr ? m_pDialer->getLinkStatistics() : std::nullopt;
    if (!statistics || statistics->connectDurationMs == 0) {
        toolkit::SetText(m_pLabOfMainNotify, QString());
        toolkit::SetText(m_pLabOfConnectTime, QStringLiteral("已断开"));
        KillTimer(TIMERLINKTRAFFIC);
        m_bConnected = false;
        m_bDisconnectFinal = false;
        m_bNeedReconnect = true;
        SetLastFailure(L"连接中异常断开！");
        BeginClassFuncThread("[thread]TIMERLINKTRAFFIC:DisconnectVPNLink",
                             &CMainWnd::DisconnectVPNLink);
        return;
    }
    const std::uint32_t duration = statistics->connectDurationMs;
    m_nLinkDurationMs = static_cast<int>(std::min<std::uint32_t>(duration, INT32_MAX));
    toolkit::SetText(m_pLabOfConnectTime, Wide(FormatDuration(duration)));
    if (!toolkit::IsChecked(m_pCBoxOfAutoChange)) {
        return;
    }
    const int interval = WStringToInt(toolkit::Text(m_pEditOfAutoChange).toStdWString());
    if (AutoSwitchDue(m_nLinkDurationMs, interval)) {
        KillTimer(TIMERLINKTRAFFIC);
        toolkit::SetText(m_pLabOfConnectTime, QString());
        PrepareConnect();
        BeginConnectTask("[thread]TIMERLINKTRAFFIC:ConnectVPN");
    }
}

int CMainWnd::GetIpStatistics(const char* label) {
    std::string ip;
    {
        std::lock_guard<std::mutex> lock(m_mtxCurLine);
        ip = m_CurLineInfo.IP;
    }
    // A failed query leaves the defaults.
    vpnms::IpStatisticsInfoStruct statistics;
    if (m_pManagerClient != nullptr) {
        m_pManagerClient->getIpStatistics(ip, statistics);
    }
    const int myUses = statistics.MyUseCount == 0 ? 1 : statistics.MyUseCount;
    SetControlText(m_pLabOfServerInfo,
                   QStringLiteral("您已使用过%1次，今天出现%2次，%3个用户使用过")
                       .arg(myUses)
                       .arg(statistics.TodayAppearCount)
                       .arg(statistics.UsedUserCount));
    return 0;
}

}  // namespace orvalen::ui
