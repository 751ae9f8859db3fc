#include "ui/tray_link.h"

#include <type_traits>
#include <variant>

#include "app/time_text.h"

namespace orvalen::ui {

using namespace session;

TrayLink TrayLinkAfter(TrayLink current, const SessionEvent& event) {
    return std::visit(
        [current](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, LinkUp>) {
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
                const bool reconnects = e.abnormal && e.decision.action != AfterLinkEnd::Stop &&
                                        e.decision.action != AfterLinkEnd::GiveUp;
                return reconnects ? TrayLink::Dialing : TrayLink::None;
            } else if constexpr (std::is_same_v<E, SignedOut> ||
                                 std::is_same_v<E, SignedInElsewhere>) {
                return TrayLink::None;
            } else {
                return current;
            }
        },
        event);
}

std::wstring TrayTipWithLink(const std::wstring& status, const std::wstring& address,
                             std::uint64_t connectedMs) {
    std::wstring tip = status;
    if (!address.empty() && status.find(address) == std::wstring::npos) {
        tip += L"\n" + address;
    }
    return tip + L"\n已连接 " + FormatDuration(connectedMs);
}

}  // namespace orvalen::ui
