/*
 * Turns session events into the tray's link state, and that state into the tip's text. Both
 * functions are free of stored state: the caller keeps the TrayLink, passes it back in with the
 * next event, and gives the result to TrayTip with the current texts.
 */
#include "ui/tray_link.h"

#include <type_traits>
#include <variant>

#include "app/product.h"
#include "app/time_text.h"

namespace orvalen::ui {

using namespace session;

TrayLink TrayLinkAfter(TrayLink current, const SessionEvent& event) {
    return std::visit(
        [current](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // The branches are chosen at compile time for each event type, so one may read
            // members, such as step or decision, that other events lack.
            if constexpr (std::is_same_v<E, LinkUp> || std::is_same_v<E, LinkKept>) {
                return TrayLink::Connected;
            } else if constexpr (std::is_same_v<E, ConnectStepped>) {
                // The steps of a connect; the account's refusals end it with the old link
                // already hung up.
                const bool refused = e.step == kStepNoTimeOrTraffic || e.step == kStepGoldOnDynamic;
                return refused ? TrayLink::None : TrayLink::Dialing;
            } else if constexpr (std::is_same_v<E, LinkLost> ||
                                 std::is_same_v<E, ReconnectWaiting> ||
                                 std::is_same_v<E, ReconnectStarting>) {
                return TrayLink::Dialing;
            } else if constexpr (std::is_same_v<E, LinkEnded>) {
                // The first half of a switch, or an end that a reconnect follows, keeps dialing.
                if (!e.final) {
                    return TrayLink::Dialing;
                }
                // Reached for a final end only. An abnormal end whose action is neither Stop nor
                // GiveUp gives Dialing; a normal end gives None whatever the action says.
                const bool reconnects = e.abnormal && e.decision.action != AfterLinkEnd::Stop &&
                                        e.decision.action != AfterLinkEnd::GiveUp;
                return reconnects ? TrayLink::Dialing : TrayLink::None;
            } else if constexpr (std::is_same_v<E, SignedOut> ||
                                 std::is_same_v<E, SignedInElsewhere>) {
                return TrayLink::None;
            } else {
                // An event type without a branch above lands here without a compile error, so a
                // new event that changes the link needs its own branch.
                return current;
            }
        },
        event);
}

std::wstring TrayTip(TrayLink link, const std::wstring& status, const std::wstring& line,
                     const std::wstring& address, std::uint64_t connectedMs) {
    std::wstring tip = kProductNameW;
    // Skips empty texts so that the tip gets no blank lines: Dialing with an empty status is just
    // the name and "连接中".
    const auto under = [&tip](const std::wstring& text) {
        if (!text.empty()) {
            tip += L"\n" + text;
        }
    };
    switch (link) {
        case TrayLink::Connected:
            // Only this state uses connectedMs, line and address; status is left out while
            // connected.
            tip += L"\n已连接 " + FormatDuration(connectedMs);
            under(line);
            under(address);
            break;
        case TrayLink::Dialing:
            tip += L"\n连接中";
            under(status);
            break;
        case TrayLink::None:
            tip += L"\n未连接";
            under(status);
            break;
    }
    return tip;
}

}  // namespace orvalen::ui
