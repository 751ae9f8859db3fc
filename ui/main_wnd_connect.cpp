// Connect, switch IP and disconnect: the connect task, the line it dials and the hang-up. The
// decisions (which line, which target) are made by switch rules apart from the window; here they
// meet the tasks, the dialer and the controls.

#include <chrono>
#include <ctime>
#include <string>

#include "app/number_text.h"
#include "app/text_convert.h"
#include "app/trace.h"
#include "dialer/dialer_setup.h"
#include "dialer/vpn_link_dialer.h"
#include "platform/clock.h"
#include "platform/ras/remote_access.h"
#include "rpc/manager_client.h"
#include "ui/connect_steps.h"
#include "ui/dial_target.h"
#include "ui/line_choice.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui {

namespace {

using namespace std::chrono_literals;

static_assert(UM_RAS_STATE == kRasStateMessage);

constexpr wchar_t kEntryName[] = L"cdvpn";
constexpr int kGoldLevel = 1;

// How long a hang-up may take before a switch goes on regardless, and how often it looks.
constexpr auto kHangUpWait = 3000ms;
constexpr auto kHangUpPoll = 25ms;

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

}  // namespace orvalen::ui
