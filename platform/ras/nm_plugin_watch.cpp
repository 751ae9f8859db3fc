// The plugin watch: one l2tp plugin process serves every L2TP link and quits after its
// Disconnect (it runs `ipsec stop` first: 1.4-3.0 s measured); an activation that reaches it
// while it still stops fails.
//
// Contract: at a hang-up the backend notes the unique bus name of the plugin that carried the
// link; NameOwnerChanged clears it once that process has left. Until then the hung-up link is
// not gone for GetConnectState, and a dial of the same plugin waits (on its caller's thread, on
// the published view, never holding the worker) until it has left or the bound has passed.

#include "platform/ras/nm_backend.h"

#include <algorithm>
#include <cstring>

namespace orvalen::platform::ras {

using backend::Trace;

bool NetworkManagerRas::Impl::PluginStopping(const std::string& plugin) const {
    return std::any_of(links_.begin(), links_.end(), [&](const auto& item) {
        const Link& link = item.second;
        return link.plugin == plugin && link.hungUp && !link.pluginOwner.empty();
    });
}

void NetworkManagerRas::Impl::WaitForPluginToLeave(const std::string& plugin,
                                                   std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(viewMutex_);
    viewChanged_.wait_until(lock, until, [&] {
        return std::none_of(view_.begin(), view_.end(), [&](const auto& item) {
            return item.second.plugin == plugin && item.second.pluginStopping;
        });
    });
}

int NetworkManagerRas::Impl::OnPluginOwnerChanged(sd_bus_message* m, void* userdata,
                                                  sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sender == nullptr || std::strcmp(sender, "org.freedesktop.DBus") != 0 ||
        sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) <= 0 || oldOwner[0] == '\0') {
        return 0;
    }
    for (auto& [handle, link] : self->links_) {
        if (link.plugin == name && link.pluginOwner == oldOwner) {
            link.pluginOwner.clear();
        }
    }
    return 0;
}

std::string NetworkManagerRas::Impl::NameOwner(const std::string& name) {
    if (bus_ == nullptr || name.empty()) {
        return {};
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string owner;
    const char* text = nullptr;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                           name.c_str()) >= 0 &&
        sd_bus_message_read(reply, "s", &text) > 0 && text != nullptr) {
        owner = text;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owner;
}

}  // namespace orvalen::platform::ras
