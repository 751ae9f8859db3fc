// The secret agent: NetworkManager asks the agents of a profile's user for the secrets marked as
// theirs when an activation needs them, and also when a program asks it for a profile's
// secrets (`nmcli --show-secrets`), marked USER_REQUESTED as an activation a program asked for
// is.
//
// Contract: the agent answers only NetworkManager (any program on the bus can call it), only for
// a profile of ours, and only while a dial of ours waits for its secrets (VPN states PREPARE and
// NEED_AUTH, before its plugin connects), never a request for new secrets. It gives the dial's
// password and, for L2TP, the pre-shared key; a refused request for our profile is answered
// UserCanceled, so that no other agent is asked (none could know them), and one for another
// profile NoSecrets. SaveSecrets and DeleteSecrets for our profiles, found by their marks (the
// entry may be gone already), are answered as done: our secrets are never kept beyond the
// process.

#include "platform/ras/nm_backend.h"

#include <cstring>

#include "platform/ras/nm_dbus.h"

namespace orvalen::platform::ras {

using backend::CleanUtf8;
using backend::ErrnoText;
using backend::Trace;
using backend::Wipe;

void NetworkManagerRas::Impl::RegisterAgent() {
    if (agentRegistered_ || bus_ == nullptr || nmOwner_.empty()) {
        return;
    }
    Message reply;
    CallError error;
    if (!CallMethod(
            nm::kAgentManagerPath, nm::kAgentManagerInterface, "Register",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", agentId_.c_str()); },
            reply, error)) {
        // An earlier attempt that timed out may have reached it all the same.
        if (error.message.find("already registered") != std::string::npos) {
            agentRegistered_ = true;
            return;
        }
        Trace("NetworkManager did not take the secret agent (%s): dials will lack their secrets",
              error.Describe().c_str());
        return;
    }
    agentRegistered_ = true;
}

std::pair<const NetworkManagerRas::Impl::EntryKey, NetworkManagerRas::Impl::Entry>*
NetworkManagerRas::Impl::EntryForProfile(const std::string& path, const nm::Settings& settings) {
    const auto connection = settings.find("connection");
    const std::string* uuid = nullptr;
    if (connection != settings.end()) {
        const auto value = connection->second.find("uuid");
        if (value != connection->second.end()) {
            uuid = std::get_if<std::string>(&value->second);
        }
    }
    for (auto& item : entries_) {
        if (!item.second.path.empty() && item.second.path == path && uuid != nullptr &&
            *uuid == item.second.uuid) {
            return &item;
        }
    }
    return nullptr;
}

int NetworkManagerRas::Impl::OnGetSecrets(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!self->FromNetworkManager(m)) {
        const char* sender = sd_bus_message_get_sender(m);
        Trace("refused a request for secrets from %s (not NetworkManager)",
              sender != nullptr ? sender : "an unknown sender");
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED,
                                "Only NetworkManager may ask for secrets.");
    }
    nm::Settings settings;
    const char* path = nullptr;
    const char* settingName = nullptr;
    std::uint32_t flags = 0;
    if (nm::ReadSettings(m, settings) < 0 ||
        sd_bus_message_read(m, "os", &path, &settingName) <= 0 ||
        sd_bus_message_skip(m, "as") < 0 || sd_bus_message_read(m, "u", &flags) <= 0) {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Malformed request.");
    }
    auto* item = self->EntryForProfile(path, settings);
    if (item == nullptr || std::strcmp(settingName, "vpn") != 0) {
        return sd_bus_error_set(error, nm::kAgentNoSecrets, "Not a profile of this agent.");
    }
    const EntryKey& key = item->first;
    const Entry& entry = item->second;
    // Only a dial of ours that waits for its secrets is answered. NetworkManager forwards other
    // programs' requests (`nmcli --show-secrets`) to the agents too, marked USER_REQUESTED as an
    // activation that a program asked for is: what sets them apart is that NetworkManager asks
    // for an activation's secrets before its plugin connects, and never asks anew for secrets
    // it was given (REQUEST_NEW). UserCanceled: no other agent is asked for them either.
    const Link* dialing = nullptr;
    for (const auto& [handle, link] : self->links_) {
        if (link.entry == key && !link.hungUp && !link.gone && link.progress.AwaitsSecrets()) {
            dialing = &link;
        }
    }
    if (dialing == nullptr || (flags & nm::kSecretsRequestNew) != 0) {
        Trace(
            "refused a request for the secrets of \"%s\" (flags 0x%x): no dial of ours waits "
            "for them",
            entry.name.c_str(), flags);
        return sd_bus_error_set(error, nm::kAgentUserCanceled,
                                "No dial of this program asks for these secrets now.");
    }
    std::string password = dialing->password;
    std::map<std::string, std::string> secrets =
        nm::SecretsFor(entry.record, password, entry.preSharedKey);
    Wipe(password);
    if (secrets.empty()) {
        Trace("NetworkManager asked for the secrets of \"%s\", which has none now",
              entry.name.c_str());
        return sd_bus_error_set(error, nm::kAgentUserCanceled, "No secrets for this profile.");
    }
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    Message owned(reply);
    if (r >= 0) {
        r = nm::AppendSettings(reply, nm::Settings{{"vpn", {{"secrets", secrets}}}});
    }
    for (auto& [name, value] : secrets) {
        Wipe(value);
    }
    if (r >= 0) {
        r = sd_bus_send(nullptr, reply, nullptr);
    }
    return r < 0 ? r : 1;
}

int NetworkManagerRas::Impl::OnCancelGetSecrets(sd_bus_message* m, void*, sd_bus_error*) {
    // Every answer is given at once: there is nothing to cancel.
    return sd_bus_reply_method_return(m, "");
}

int NetworkManagerRas::Impl::OnSaveOrDeleteSecrets(sd_bus_message* m, void* userdata,
                                                   sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    nm::Settings settings;
    const char* path = nullptr;
    // Ours by its marks, not by the entries: NetworkManager says DeleteSecrets once the profile
    // is deleted, by which time its entry is gone here.
    if (!self->FromNetworkManager(m) || nm::ReadSettings(m, settings) < 0 ||
        sd_bus_message_read(m, "o", &path) <= 0 ||
        !nm::OwnProfileMarks(settings, self->localUser_)) {
        // Another agent of the user keeps the secrets of profiles not ours.
        return sd_bus_error_set(error, nm::kAgentInvalidConnection, "Not a profile of this agent.");
    }
    // Ours are never kept beyond this process, and come from its caller, not from the profile.
    return sd_bus_reply_method_return(m, "");
}

}  // namespace orvalen::platform::ras
