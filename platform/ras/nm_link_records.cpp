// The link records: every dial gets a handle (never reused) and a record of what NetworkManager
// said about it; the queries answer from a published copy of them.
//
// Contract: GetConnectionStatistics and GetConnectState answer at once from the view the worker
// publishes after every batch of work and before any notifier runs: never waiting for the worker
// or NetworkManager. A link is gone once NetworkManager has dropped its active connection and,
// after a hang-up, the plugin that carried it has left. Settled links are kept for late calls
// (kKeptEndedLinks of them at most) and their secrets wiped.

#include "platform/ras/nm_backend.h"

#include <algorithm>

#include "platform/clock.h"

namespace orvalen::platform::ras {

namespace {

// Links whose fate is settled are kept for a while so that late calls on their handles still
// answer as for a gone link; beyond this many the oldest are forgotten.
constexpr std::size_t kKeptEndedLinks = 64;

}  // namespace

using backend::Wipe;

NetworkManagerRas::Impl::Link* NetworkManagerRas::Impl::FindLink(RasConnHandle handle) {
    const auto it = links_.find(handle);
    return it == links_.end() ? nullptr : &it->second;
}

NetworkManagerRas::Impl::Link* NetworkManagerRas::Impl::FindDialingLink(
    const std::string& activePath) {
    for (auto& [handle, link] : links_) {
        if (link.activePath == activePath && !link.gone) {
            return &link;
        }
    }
    return nullptr;
}

void NetworkManagerRas::Impl::PublishLinks() {
    std::map<RasConnHandle, LinkView> view;
    for (const auto& [handle, link] : links_) {
        LinkView& v = view[handle];
        v.gone = link.gone;
        v.hungUp = link.hungUp;
        v.pluginStopping = link.hungUp && !link.pluginOwner.empty();
        v.plugin = link.plugin;
        v.lastState = link.progress.LastState();
        v.connectedAt = link.connectedAt;
    }
    {
        std::lock_guard<std::mutex> lock(viewMutex_);
        view_.swap(view);
    }
    viewChanged_.notify_all();
}

void NetworkManagerRas::Impl::PruneLinks() {
    for (auto& [handle, link] : links_) {
        if (link.gone) {
            Wipe(link.password);
        }
    }
    std::erase_if(links_, [](const auto& item) {
        const Link& link = item.second;
        return link.hungUp && link.gone && link.pluginOwner.empty();
    });
    std::size_t ended = std::count_if(links_.begin(), links_.end(),
                                      [](const auto& item) { return item.second.gone; });
    for (auto it = links_.begin(); it != links_.end() && ended > kKeptEndedLinks;) {
        if (it->second.gone) {
            it = links_.erase(it);
            --ended;
        } else {
            ++it;
        }
    }
}

std::uint32_t NetworkManagerRas::Impl::GetConnectionStatistics(RasConnHandle connection,
                                                               RasStats& stats) {
    if (stats.size != kRasStatsSize) {
        return ERROR_INVALID_SIZE;
    }
    std::lock_guard<std::mutex> lock(viewMutex_);
    const auto it = view_.find(connection);
    if (it == view_.end() || it->second.gone) {
        return ERROR_INVALID_HANDLE;
    }
    const LinkView& link = it->second;
    stats = RasStats{};
    if (link.connectedAt && !link.hungUp) {
        const auto up = (ProgramTimeNow() - *link.connectedAt).count();
        stats.connectDuration =
            static_cast<std::uint32_t>(std::clamp<long long>(up, 0, UINT32_MAX));
    }
    return kRasSuccess;
}

std::uint32_t NetworkManagerRas::Impl::GetConnectState(RasConnHandle connection,
                                                       RasConnState& state) {
    std::lock_guard<std::mutex> lock(viewMutex_);
    const auto it = view_.find(connection);
    if (it == view_.end()) {
        return ERROR_INVALID_HANDLE;
    }
    const LinkView& link = it->second;
    // A hung-up link is over only once the plugin process that carried it has left too:
    // NetworkManager would hand the next activation of its kind to that process while it still
    // stops, and the activation would fail.
    if (link.gone && !link.pluginStopping) {
        return ERROR_INVALID_HANDLE;
    }
    state = link.hungUp ? RASCS_Disconnected : link.lastState;
    return kRasSuccess;
}

}  // namespace orvalen::platform::ras
