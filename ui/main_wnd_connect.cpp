// Connect, switch IP, reconnect and disconnect: the connection controller. The decisions (which
// line, which target, whether to reconnect) are made by switch rules apart from the window; here
// they meet the tasks, the dialer and the controls.

#include <QString>
#include <chrono>
#include <ctime>
#include <string>

#include "app/number_text.h"
#include "app/settings.h"
#include "app/text_convert.h"
#include "app/time_text.h"
#include "app/trace.h"
#include "dialer/dialer_setup.h"
#include "dialer/ras_states.h"
#include "dialer/vpn_link_dialer.h"
#include "platform/clock.h"
#include "platform/ras/remote_access.h"
#include "rpc/manager_client.h"
#include "ui/dial_target.h"
#include "ui/line_choice.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui {

namespace {

using namespace std::chrono_literals;

static_assert(UM_RAS_STATE == kRasStateMessage);

// The steps of UM_CONNECT_PROGRESS.
enum ConnectStep : int {
    kStepSwitchStarts = 1,
    kStepCheckingUser = 2,
    kStepNoTimeOrTraffic = 3,
    kStepGoldOnDynamic = 4,
    kStepDisconnecting = 5,
    kStepReconnecting = 6,
    kStepGettingLine = 7,
    kStepNoLine = 8,
    kStepLineChosen = 9,
    kStepCreatingEntry = 10,
    kStepEntryNotWritten = 11,
    kStepDialStarts = 12,
};

constexpr wchar_t kEntryName[] = L"cdvpn";
constexpr int kGoldLevel = 1;

// How long a hang-up may take before a switch goes on regardless, and how often it looks.
constexpr auto kHangUpWait = 3000ms;
constexpr auto kHangUpPoll = 25ms;
constexpr auto kReconnectTick = 1000ms;

QString Wide(const std::wstring& text) {
    return QString::fromStdWString(text);
}

std::wstring WithFailure(const std::wstring& text, const std::wstring& failure) {
    return failure.empty() ? text : text + L"\n" + failure;
}

}  // namespace

// ---- Setting up ---------------------------------------------------------------------------------

std::shared_ptr<platform::ras::RemoteAccess> CMainWnd::CreateRemoteAccess() {
    return dialer::RemoteAccessFromEnvironment();
}

void CMainWnd::CreateDialer() {
    if (m_pDialer != nullptr) {
        return;
    }
    if (m_pRemoteAccess == nullptr) {
        m_pRemoteAccess = CreateRemoteAccess();
    }
    toolkit::WindowHandle window = Handle();
    m_pDialer = std::make_shared<VpnLinkDialer>(
        [window](unsigned msg, std::intptr_t wParam, std::intptr_t lParam) {
            return window.PostMessage(msg, wParam, lParam);
        },
        m_pRemoteAccess, dialer::PhoneBookPath(), dialer::PreSharedKeySetting());
}

void CMainWnd::SetLastFailure(std::wstring text) {
    std::lock_guard<std::mutex> lock(m_mtxCurLine);
    m_wsLastFailure = std::move(text);
}

std::wstring CMainWnd::DialErrorText(int error) const {
    std::wstring text;
    if (m_pRemoteAccess != nullptr) {
        m_pRemoteAccess->GetErrorString(static_cast<std::uint32_t>(error), text);
    }
    return L"错误：" + IntToWString(error) + L" " + text;
}

std::wstring CMainWnd::LastFailure() const {
    std::lock_guard<std::mutex> lock(m_mtxCurLine);
    return m_wsLastFailure;
}

void CMainWnd::PrepareConnect() {
    switch (m_nVpnProtocol.load()) {
        case 0:
            m_bUseL2tp = 1;
            break;
        case 1:
            m_bUseL2tp = 0;
            break;
        default:
            break;
    }
    m_nLinkDurationMs = 0;
    m_bNeedReconnect = false;
    const int reconnectTimes = toolkit::ComboSelectedIndex(m_pComboOfReconnectTimes);
    m_nReconnectTimes = reconnectTimes;
    m_nReconnectLeft = reconnectTimes;
    m_bDisconnectFinal = true;
    if (const auto disconnected = m_hVPNDisConnectedEvent.load()) {
        disconnected->Reset();
    }
    // A switch the user (or the timer) asks for takes the place of a reconnect that waits.
    CancelPendingReconnect();
    SetLastFailure({});
}

// ---- The connect task ---------------------------------------------------------------------------

int CMainWnd::ConnectVPN(const char* label) {
    m_bLinkCameUp = false;
    PostMessage(UM_CONNECT_PROGRESS, kStepSwitchStarts, 0);
    if (m_bConnected) {
        m_bDisconnectFinal = false;
        DisconnectVPNLink(label);
        // Set when the hang-up's report has been handled (or the window closes).
        if (const auto disconnected = m_hVPNDisConnectedEvent.load()) {
            disconnected->Wait(std::nullopt);
            disconnected->Reset();
        }
        if (IsClosing()) {
            return 0;
        }
        PostMessage(UM_CONNECT_PROGRESS, kStepReconnecting, 0);
    }

    PostMessage(UM_CONNECT_PROGRESS, kStepCheckingUser, 0);
    bool hasTimeOrTraffic = false;
    GetUserInfo(&hasTimeOrTraffic);
    if (!hasTimeOrTraffic) {
        PostMessage(UM_CONNECT_PROGRESS, kStepNoTimeOrTraffic, 0);
        return 0;
    }
    int level = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxUserInfo);
        level = m_UserInfo.UserLevel;
    }
    if (m_nLineType == 0 && level == kGoldLevel) {
        PostMessage(UM_CONNECT_PROGRESS, kStepGoldOnDynamic, 0);
        return 0;
    }

    PostMessage(UM_CONNECT_PROGRESS, kStepGettingLine, 0);
    if (!SelectConnectLine()) {
        PostMessage(UM_CONNECT_PROGRESS, kStepNoLine, 0);
        return 0;
    }
    PostMessage(UM_CONNECT_PROGRESS, kStepLineChosen, 0);
    DialVpnLine();
    SetControlEnabled(m_pBtnOfDisconnect, true);
    return 0;
}

bool CMainWnd::SelectConnectLine() {
    RandomPicks random(static_cast<std::uint32_t>(std::time(nullptr)));
    LineSelection selection;
    {
        std::lock_guard<std::mutex> lock(m_mtxCurLine);
        selection = m_ConnectSelection;
    }

    if (m_nLineType == 1) {
        vpnms::VpnServerInfoStruct line;
        {
            std::lock_guard<std::mutex> lock(m_mtxLines);
            const auto index =
                ChooseStaticLine(selection, m_vecProvinces, m_vecStaticLines.size(), random);
            if (!index) {
                SetLastFailure(L"获取线路失败！");
                return false;
            }
            line = m_vecStaticLines[static_cast<std::size_t>(*index)];
        }
        std::lock_guard<std::mutex> lock(m_mtxCurLine);
        m_CurLineInfo = DisplayInfoOfStaticLine(line);
        return true;
    }

    DynamicChoice choice;
    DynamicLine chosen;
    {
        std::lock_guard<std::mutex> lock(m_mtxLines);
        const auto found = ChooseDynamicLine(selection, m_vecProvinces, m_vecDynamicLines,
                                             m_vecSearchHits, random);
        if (!found) {
            SetLastFailure(L"获取线路失败！");
            return false;
        }
        choice = *found;
        chosen = m_vecDynamicLines[static_cast<std::size_t>(choice.line)];
    }
    vpnms::VpnServerPcDisplayInfoStruct best;
    const bool failed = m_pManagerClient == nullptr || m_pManagerClient->getBestServerInRegion(
                                                           best, StringToUtf8(choice.queryProvince),
                                                           StringToUtf8(choice.queryCity));
    // L2TP dials the server the query names: without an answer there is nothing of this region
    // to dial (an earlier line's server would be of another region). PPTP dials the line's own
    // address and needs the answer only to name the server.
    if (failed && m_bUseL2tp == 1) {
        SetLastFailure(L"获取线路失败！");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mtxCurLine);
    m_CurLineInfo = failed ? vpnms::VpnServerPcDisplayInfoStruct() : std::move(best);
    m_sPptpHost = chosen.pptp;
    m_sLineDisplayName = chosen.displayName;
    return true;
}

void CMainWnd::DialVpnLine() {
    PostMessage(UM_CONNECT_PROGRESS, kStepDialStarts, 0);
    PostMessage(UM_CONNECT_PROGRESS, kStepCreatingEntry, 0);
    if (m_pDialer == nullptr) {
        PostMessage(UM_CONNECT_PROGRESS, kStepEntryNotWritten, 0);
        return;
    }
    vpnms::VpnServerPcDisplayInfoStruct line;
    std::string pptpHost;
    {
        std::lock_guard<std::mutex> lock(m_mtxCurLine);
        line = m_CurLineInfo;
        pptpHost = m_sPptpHost;
    }
    const int useL2tp = m_bUseL2tp;
    const DialTarget target = ChooseDialTarget(line, m_nLineType, useL2tp == 1, pptpHost);
    {
        std::lock_guard<std::mutex> lock(m_mtxCredentials);
        m_pDialer->setUserName(m_wsUserName);
        m_pDialer->setPassword(m_wsPassword);
    }
    m_pDialer->setEntryName(kEntryName);
    m_pDialer->setPhoneNumber(StringToWString(target.host));
    const std::string linkMode =
        m_pManagerClient != nullptr ? m_pManagerClient->identity().linkMode : std::string();
    m_pDialer->setRealmName(StringToWString(target.realm), StringToInt(linkMode),
                            Utf8ToWString(line.TypeName));

    if (!m_pDialer->createVpnEntry(useL2tp)) {
        const std::uint32_t error = m_pDialer->lastEntryError();
        SetLastFailure(std::wstring(L"创建通行证失败！") +
                       (error != 0 ? m_pDialer->errorText(error) : std::wstring()));
        PostMessage(UM_CONNECT_PROGRESS, kStepEntryNotWritten, 0);
        return;
    }
    int error = 0;
    if (!m_pDialer->dialVpn(useL2tp, error)) {
        m_nLastDialError = error;
        Trace("Connect VPN FAILED, ErrorCode：%d\n", error);
        SetLastFailure(DialErrorText(error));
        m_bConnected = false;
        m_bNeedReconnect = true;
        BeginClassFuncThread("[thread]DialVpnLine:DisconnectVPNLink", &CMainWnd::DisconnectVPNLink);
    }
}

// ---- Hanging up ---------------------------------------------------------------------------------

int CMainWnd::DisconnectVPNLink(const char* label) {
    PostMessage(UM_CONNECT_PROGRESS, kStepDisconnecting, 0);
    KillTimer(TIMERLINKTRAFFIC);
    if (m_pDialer != nullptr) {
        m_pDialer->disconnect();
        m_pDialer->deleteVpnEntry();
    }
    WaitForHungUpLink();
    PostMessage(UM_RAS_STATE, dialer::LinkClosedState, 0);
    Trace(" Current Status is DISCONNECTED...\n");
    return 0;
}

void CMainWnd::WaitForHungUpLink() {
    // The link takes a moment to go; the next dial must not meet it. Go on as soon as the service
    // reports it gone, and after the hang-up time at the latest.
    const auto deadline = platform::ProgramTimeNow() + kHangUpWait;
    while (platform::ProgramTimeNow() < deadline) {
        if (m_pDialer != nullptr && m_pDialer->hungUpLinkGone()) {
            return;
        }
        if (!TaskSleep(kHangUpPoll)) {
            return;
        }
    }
}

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

void CMainWnd::BeginConnectTask(const char* label) {
    // Read here rather than by the task: a task's read of a control waits for the UI thread,
    // behind whatever it paints, and the switch goes where the user pointed when asking for it.
    LineSelection selection;
    selection.provinceIndex = toolkit::ComboSelectedIndex(m_pComboOfProvince);
    selection.rowLine = toolkit::ListSelectedTag(m_pListOfServers);
    selection.searchResult = m_bSearchResult;
    {
        std::lock_guard<std::mutex> lock(m_mtxCurLine);
        m_ConnectSelection = selection;
    }
    BeginClassFuncThread(label, &CMainWnd::ConnectVPN);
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

// ---- Buttons and boxes --------------------------------------------------------------------------

void CMainWnd::OnBtnOfDisconnect() {
    if (toolkit::IsChecked(m_pCBoxOfAutoChange)) {
        // Raises "selectchanged", which stores "0" and relabels the switch button.
        toolkit::SetChecked(m_pCBoxOfAutoChange, false);
    }
    m_bDisconnectFinal = true;
    m_bNeedReconnect = false;
    m_nReconnectLeft = 0;
    if (CancelPendingReconnect()) {
        // No link to hang up: the retrying just stops.
        toolkit::SetEnabled(m_pBtnOfDisconnect, false);
        SetRunState(FINISHED, L"连接已断开！");
        return;
    }
    BeginClassFuncThread("[thread]BtnOfDisconnect:DisconnectVPNLink", &CMainWnd::DisconnectVPNLink);
}

void CMainWnd::OnAutoChangeChanged(bool checked) {
    settings::WriteText(settings::kUser, settings::kAutoChangeIp, checked ? "1" : "0");
    toolkit::SetText(m_pBtnOfChangeIP,
                     checked ? QStringLiteral("自动换IP") : QStringLiteral("切换IP"));
}

void CMainWnd::OnVpnProtocolSelected(int protocol) {
    m_nVpnProtocol = protocol;
}

}  // namespace orvalen::ui
