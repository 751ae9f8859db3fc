// The link as the window shows it: the connect's steps, the dial's states, the link up and its
// end with what follows, the reconnect waits, the link tick and the IP statistics.

#include <QString>
#include <chrono>
#include <string>

#include "app/number_text.h"
#include "app/text_convert.h"
#include "app/time_text.h"
#include "dialer/ras_states.h"
#include "ui/connect_steps.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui {

using namespace session;

// ---- The connect's steps and the dial's states
// ---------------------------------------------------

void CMainWnd::OnConnectProgress(const ConnectStepped& stepped) {
    switch (stepped.step) {
        case kStepSwitchStarts:
            SetRunState(RUNNING, L"开始切换IP……");
            toolkit::SetText(m_pLabOfMainNotify, QString());
            break;
        case kStepCheckingUser:
            toolkit::SetText(m_pLabOfMainNotify, QStringLiteral("验证用户……"));
            break;
        case kStepNoTimeOrTraffic: {
            // Decided from the last record the server gave, also when the check just failed:
            // then the failed check is the reason shown.
            const std::wstring text = stepped.failure.kind == FailureKind::UserCheckFailed
                                          ? L"验证用户失败！"
                                          : L"没有可用时间及流量！";
            SetRunState(FINISHED, text);
            SetTrayStatus(text, text, L"无法连接", true);
            break;
        }
        case kStepGoldOnDynamic:
            SetRunState(FINISHED, L"黄金用户不能使用动态线路！");
            SetTrayStatus(L"黄金用户不能使用动态线路！", L"黄金用户不能使用动态线路！", L"无法连接",
                          true);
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
            // The end of the attempt follows, with its decision.
            break;
        case kStepLineChosen: {
            toolkit::SetText(m_pLabOfMainNotify, QStringLiteral("获取线路成功！"));
            // Where the dial goes, beside the status while it runs; the connected time takes
            // its place once the link is up.
            const LineInfo& line = stepped.line;
            const std::wstring where =
                line.address.empty() ? StringToWString(line.dialed) : line.address;
            toolkit::SetText(m_pLabOfConnectTime, Wide(L"正在连接：" + line.name + L" " + where));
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

void CMainWnd::OnDialState(std::uint32_t state) {
    toolkit::SetText(m_pLabOfMainNotify,
                     Wide(dialer::RasStateStatusText(state).value_or(std::wstring())));
}

// ---- Link up and link ended ---------------------------------------------------------------------

void CMainWnd::OnLinkUp(const LinkUp& up) {
    m_bConnected = true;
    SetRunState(FINISHED, up.line.address);
    // The line, and under it the address it gave (none for a line dialed by name).
    const std::wstring status =
        up.line.address.empty() ? up.line.name : up.line.name + L"\n" + up.line.address;
    toolkit::SetText(m_pLabOfMainNotify, Wide(status));
    SetTrayStatus(status, status, L"已连接");
    toolkit::SetText(m_pLabOfConnectTime, QString());
}

void CMainWnd::OnLinkKept(const LinkKept& kept) {
    // A seamless switch whose new line failed: the link that carried the traffic stays.
    m_bConnected = true;
    const std::wstring text = L"切换失败，已保持原连接！";
    SetRunState(FINISHED, text);
    const std::wstring status =
        kept.line.address.empty() ? kept.line.name : kept.line.name + L"\n" + kept.line.address;
    // What happened, the line that stays, and why the new one failed.
    toolkit::SetText(m_pLabOfMainNotify,
                     Wide(WithFailure(text + L"\n" + status, FailureText(kept.failure))));
    SetTrayStatus(status, WithFailure(text, FailureText(kept.failure)), L"已连接", true);
    toolkit::SetText(m_pLabOfConnectTime, QString());
}

void CMainWnd::OnLinkEnded(const LinkEnded& ended) {
    m_bConnected = false;
    const bool stops = !ended.abnormal || ended.decision.action == AfterLinkEnd::GiveUp ||
                       ended.decision.action == AfterLinkEnd::Stop;
    if (ended.report == LinkEnded::Report::ConnectStopped && !ended.abnormal) {
        // A wait or a connect the user ended: nothing to hang up.
        toolkit::SetEnabled(m_pBtnOfDisconnect, false);
    }
    m_bDisconnectFinal = ended.final;
    // A dial that never connected did not disconnect: it failed.
    const std::wstring outcome = ended.abnormal && !ended.linkWasUp &&
                                         ended.failure.kind != FailureKind::NothingLeft &&
                                         ended.failure.kind != FailureKind::SignedInElsewhere
                                     ? L"连接失败！"
                                     : L"连接已断开！";
    SetRunState(FINISHED, outcome);
    if (ended.abnormal) {
        // A link lost or a connect failed: the user hears of it also with the window hidden.
        const std::wstring why = WithFailure(outcome, FailureText(ended.failure));
        SetTrayStatus(outcome, why, ended.linkWasUp ? L"连接已断开" : L"无法连接", true);
        if (stops) {
            // Why it ended, under the outcome.
            toolkit::SetText(m_pLabOfMainNotify, Wide(why));
        }
    }
}

// ---- Reconnects ---------------------------------------------------------------------------------

void CMainWnd::OnReconnectWaiting(const ReconnectWaiting& waiting) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(waiting.left).count();
    toolkit::SetText(m_pLabOfMainNotify,
                     Wide(WithFailure(IntToWString(static_cast<int>(seconds)) + L"秒后重试……",
                                      FailureText(waiting.failure))));
    // While it waits, "断开连接" stops the retrying and "切换IP" switches at once.
    toolkit::SetEnabled(m_pBtnOfDisconnect, true);
}

void CMainWnd::OnReconnectStarting(const ReconnectStarting& starting) {
    toolkit::SetEnabled(m_pBtnOfDisconnect, false);
    toolkit::SetText(m_pLabOfMainNotify, Wide(ReconnectText(starting.decision)));
}

// ---- The link tick ------------------------------------------------------------------------------

void CMainWnd::OnLinkLost() {
    toolkit::SetText(m_pLabOfMainNotify, QString());
    toolkit::SetText(m_pLabOfConnectTime, QStringLiteral("已断开"));
    m_bConnected = false;
    m_bDisconnectFinal = false;
}

void CMainWnd::OnLinkTicked(const LinkTicked& tick) {
    if (tick.autoSwitchDue) {
        // The automatic switch starts now.
        toolkit::SetText(m_pLabOfConnectTime, QString());
        m_bDisconnectFinal = true;
        return;
    }
    toolkit::SetText(m_pLabOfConnectTime, Wide(FormatDuration(tick.durationMs)));
}

void CMainWnd::OnIpStatistics(const vpnms::IpStatisticsInfoStruct& statistics) {
    const int myUses = statistics.MyUseCount == 0 ? 1 : statistics.MyUseCount;
    toolkit::SetText(m_pLabOfServerInfo,
                     QStringLiteral("您已使用过%1次，今天出现%2次，%3个用户使用过")
                         .arg(myUses)
                         .arg(statistics.TodayAppearCount)
                         .arg(statistics.UsedUserCount));
}

}  // namespace orvalen::ui
