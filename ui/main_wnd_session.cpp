// The session's events as the window takes them: each goes to the presenter of its part.

#include <type_traits>
#include <variant>

#include "ui/connect_steps.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui {

void CMainWnd::OnSessionEvent(const session::SessionEvent& event) {
    // The tray's look first: the presenters below set its tip.
    m_trayLink = TrayLinkAfter(m_trayLink, event);
    if (const auto* up = std::get_if<session::LinkUp>(&event)) {
        m_trayLine = up->line.name;
        m_trayAddress = up->line.address;
        m_trayConnectedMs = 0;
    } else if (const auto* tick = std::get_if<session::LinkTicked>(&event)) {
        m_trayConnectedMs = tick->durationMs;
    }
    UpdateTrayLook();
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, session::SignInAnswered>) {
                OnLoginMsg(e.code);
            } else if constexpr (std::is_same_v<E, session::AccountChecked>) {
                OnGetUserInfoMsg(e);
            } else if constexpr (std::is_same_v<E, session::KeepAliveAnswered>) {
                if (e.code != 0) {
                    OnSessionNotice(e.code);
                }
            } else if constexpr (std::is_same_v<E, session::SignedOut>) {
                OnLogoutMsg(e.code);
            } else if constexpr (std::is_same_v<E, session::SignedInElsewhere>) {
                OnSessionNotice(111);
            } else if constexpr (std::is_same_v<E, session::LinesFetched>) {
                OnLinesFetched(e);
            } else if constexpr (std::is_same_v<E, session::ConnectStepped>) {
                OnConnectProgress(e);
            } else if constexpr (std::is_same_v<E, session::DialStateReached>) {
                OnDialState(e.state);
            } else if constexpr (std::is_same_v<E, session::DialFailed>) {
                // The hang-up that follows brings the decision; the status line stays.
            } else if constexpr (std::is_same_v<E, session::DialStarted>) {
                // The dial runs: it can be hung up.
                toolkit::SetEnabled(m_pBtnOfDisconnect, true);
            } else if constexpr (std::is_same_v<E, session::LinkUp>) {
                OnLinkUp(e);
            } else if constexpr (std::is_same_v<E, session::LinkKept>) {
                OnLinkKept(e);
            } else if constexpr (std::is_same_v<E, session::LinkEnded>) {
                OnLinkEnded(e);
            } else if constexpr (std::is_same_v<E, session::ReconnectWaiting>) {
                OnReconnectWaiting(e);
            } else if constexpr (std::is_same_v<E, session::ReconnectStarting>) {
                OnReconnectStarting(e);
            } else if constexpr (std::is_same_v<E, session::LinkLost>) {
                OnLinkLost();
            } else if constexpr (std::is_same_v<E, session::LinkTicked>) {
                OnLinkTicked(e);
            } else if constexpr (std::is_same_v<E, session::IpStatisticsAnswered>) {
                OnIpStatistics(e.statistics);
            } else if constexpr (std::is_same_v<E, session::Answered>) {
                // A switch with nothing to dial is refused before anything is hung up: say why,
                // the link (if any) stays.
                if (e.operation == session::Answered::Operation::Switch &&
                    e.refusal == session::Answered::Refusal::NothingToPick) {
                    toolkit::SetText(m_pLabOfMainNotify, Wide(FailureText(e.failure)));
                }
            } else if constexpr (std::is_same_v<E, session::Refused>) {
                toolkit::SetText(m_pLabOfMainNotify, QStringLiteral("程序正在运行请稍候……"));
            }
        },
        event);
}

}  // namespace orvalen::ui
