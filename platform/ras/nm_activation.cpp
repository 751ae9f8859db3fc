// Activation and its signals: Dial starts NetworkManager's activation of the entry's profile and
// returns; VpnStateChanged and the active connection's StateChanged (from NetworkManager's own
// unique name only) become the dial's reports through nm::DialProgress; HangUp deactivates.
//
// Contract: the match rules stand before ActivateConnection, and the first VPN state (never
// signalled) is read once after it. Each RAS state is reported once and in order, then
// RASCS_Connected or one error, then nothing: not after a hang-up either. A dial of an L2TP
// entry first waits, bounded by Options::pluginStopWait, until the l2tp plugin that carried a
// hung-up link of ours has left the bus (nm_plugin_watch.cpp). A dial that NetworkManager
// refuses because the user's own connection of the kind holds the plugin answers
// ERROR_PORT_NOT_AVAILABLE with that connection's name as the cause, and leaves it up. A PPTP
// dial that fails with 800 once its plugin connects names the likely causes (the report does not
// tell them apart). NetworkManager leaving the bus ends every dial in progress.

#include "platform/ras/nm_backend.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/ras/nm_dbus.h"
#include "platform/utf8.h"

namespace orvalen::platform::ras {

using backend::CleanUtf8;
using backend::ErrnoText;
using backend::Trace;
using backend::Wipe;

std::uint32_t NetworkManagerRas::Impl::Dial(const std::string& phoneBook,
                                            const RasDialParams& params, RasDialFunc notifier,
                                            RasConnHandle& connection) {
    if (params.entryName.empty() || params.userName.size() > UNLEN ||
        params.password.size() > PWLEN || !nm::ValidUserName(params.userName) ||
        !nm::ValidSecret(params.password)) {
        return ERROR_INVALID_PARAMETER;
    }
    const EntryKey key{CleanUtf8(phoneBook), params.entryName};
    // A plugin that serves one link at a time and still stops after our last link of its kind
    // would take this activation and fail it: the dial waits, bounded, until it has left. The
    // bound is real time, as the plugin's stop is.
    const auto until = std::chrono::steady_clock::now() + options_.pluginStopWait;
    for (;;) {
        std::string stoppingPlugin;
        // A notifier that calls back (against the contract) runs on the worker, which must not
        // wait for what only it can publish.
        const bool mayWait = std::chrono::steady_clock::now() < until &&
                             std::this_thread::get_id() != worker_.get_id();
        const std::uint32_t result = RunOnWorker([&]() -> std::uint32_t {
            return StartDial(key, params, notifier, connection, mayWait, stoppingPlugin);
        });
        if (stoppingPlugin.empty()) {
            return result;
        }
        WaitForPluginToLeave(stoppingPlugin, until);
    }
}

std::uint32_t NetworkManagerRas::Impl::StartDial(const EntryKey& key, const RasDialParams& params,
                                                 RasDialFunc& notifier, RasConnHandle& connection,
                                                 bool mayWait, std::string& stoppingPlugin) {
    PruneLinks();
    const std::uint32_t ready = EnsureNetworkManager();
    if (ready != kRasSuccess) {
        return ready;
    }
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    }
    Entry& entry = it->second;
    for (auto& [handle, link] : links_) {
        if (link.entry == key && !link.hungUp && LinkAlive(link)) {
            return ERROR_DIAL_ALREADY_IN_PROGRESS;
        }
    }
    const std::string plugin = nm::ServiceTypeFor(entry.record.vpnStrategy).value_or("");
    if (mayWait && nm::PluginServesOneLink(plugin) && PluginStopping(plugin)) {
        Trace("waiting for the %s plugin that carried the last link to stop", plugin.c_str());
        stoppingPlugin = plugin;
        return kRasSuccess;
    }
    // The dial's user name (realm included) goes into the profile; its password only to
    // the agent, which hands it to NetworkManager when the activation asks for it.
    const std::string userName =
        params.userName.empty() ? entry.userName : WideToUtf8(params.userName);
    const std::uint32_t written = WriteProfile(entry, userName);
    if (written != kRasSuccess) {
        return written;
    }
    Message reply;
    CallError error;
    if (!CallMethod(
            nm::kManagerPath, nm::kManagerInterface, "ActivateConnection",
            [&](sd_bus_message* m) {
                return sd_bus_message_append(m, "ooo", entry.path.c_str(), "/", "/");
            },
            reply, error)) {
        const std::uint32_t code = error.Code(nm::Step::Activate);
        Trace("NetworkManager did not start \"%s\" (%s): error %u", entry.name.c_str(),
              error.Describe().c_str(), code);
        if (code == ERROR_DEVICETYPE_DOES_NOT_EXIST) {
            const std::string service = nm::ServiceTypeFor(entry.record.vpnStrategy).value_or("");
            Trace("install %s to dial \"%s\"", std::string(nm::PluginPackage(service)).c_str(),
                  entry.name.c_str());
            SetCause(nm::Cause::PluginMissing, service);
        }
        if (code == ERROR_PORT_NOT_AVAILABLE) {
            // The user's own connection of this kind is up: it stays, and is named.
            const std::wstring other = OtherConnectionOf(plugin);
            Trace("another %s connection (\"%s\") is up; it is left as it is", plugin.c_str(),
                  WideToUtf8(other).c_str());
            SetCause(nm::Cause::OtherConnectionUp, plugin, other);
        }
        return code;
    }
    const char* activePath = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &activePath) <= 0 || activePath == nullptr) {
        Trace("NetworkManager answered ActivateConnection without an active connection");
        return ERROR_AUTOMATIC_VPN_FAILED;
    }
    const RasConnHandle handle = nextHandle_++;
    Link& added = links_[handle];
    added.handle = handle;
    added.entry = key;
    added.plugin = nm::ServiceTypeFor(entry.record.vpnStrategy).value_or("");
    added.activePath = activePath;
    added.notifier = std::move(notifier);
    // Asked for by NetworkManager only once this call has returned: the agent's requests
    // wait on the bus until the worker reads them.
    added.password = WideToUtf8(params.password);
    connection = handle;
    Trace("dialing \"%s\" (%s)", entry.name.c_str(), added.activePath.c_str());
    // The first state is never signalled: read it once (the signals after it are queued).
    if (GetProperty(added.activePath.c_str(), nm::kVpnInterface, "VpnState", "u", reply, error)) {
        std::uint32_t state = 0;
        if (sd_bus_message_read(reply.get(), "u", &state) > 0) {
            Deliver(added, added.progress.OnVpnState(state, 0));
        }
    } else {
        // Perhaps it ended already; the signals waiting to be read will tell, else a look
        // shortly after will.
        added.checkSoon = true;
    }
    return kRasSuccess;
}

std::uint32_t NetworkManagerRas::Impl::HangUp(RasConnHandle connection) {
    return RunOnWorker([&]() -> std::uint32_t {
        Link* link = FindLink(connection);
        if (link == nullptr) {
            return ERROR_INVALID_HANDLE;
        }
        if (link->hungUp) {
            return kRasSuccess;
        }
        link->hungUp = true;
        Wipe(link->password);
        if (EnsureNetworkManager() != kRasSuccess) {
            link->gone = true;
            return kRasSuccess;
        }
        // Asked before the link is told to end, so that the plugin's leaving cannot pass
        // unseen: the signal that says so is read after this answer.
        link->pluginOwner = NameOwner(link->plugin);
        if (link->gone) {
            return kRasSuccess;
        }
        Message reply;
        CallError error;
        const std::string activePath = link->activePath;
        if (!CallMethod(
                nm::kManagerPath, nm::kManagerInterface, "DeactivateConnection",
                [&](sd_bus_message* m) {
                    return sd_bus_message_append(m, "o", activePath.c_str());
                },
                reply, error)) {
            if (error.NoSuchObject() || error.ServiceGone()) {
                link->gone = true;
            } else {
                Trace("NetworkManager did not end \"%s\" (%s)", activePath.c_str(),
                      error.Describe().c_str());
            }
        }
        return kRasSuccess;
    });
}

bool NetworkManagerRas::Impl::LinkAlive(Link& link) {
    if (link.gone) {
        return false;
    }
    if (EnsureNetworkManager() != kRasSuccess) {
        link.gone = true;
        return false;
    }
    Message reply;
    CallError error;
    if (!GetProperty(nm::kManagerPath, nm::kManagerInterface, "ActiveConnections", "ao", reply,
                     error)) {
        // A NetworkManager that answers late has not ended the link: its signals will tell when
        // it does. Without NetworkManager the link is gone for good.
        if (error.TimedOut()) {
            return true;
        }
        link.gone = link.gone || error.ServiceGone();
        return false;
    }
    bool listed = false;
    const char* path = nullptr;
    if (sd_bus_message_enter_container(reply.get(), 'a', "o") > 0) {
        while (sd_bus_message_read(reply.get(), "o", &path) > 0) {
            listed = listed || link.activePath == path;
        }
    }
    if (!listed) {
        link.gone = true;
        return false;
    }
    if (!GetProperty(link.activePath.c_str(), nm::kActiveInterface, "State", "u", reply, error)) {
        if (error.TimedOut()) {
            return true;
        }
        if (error.NoSuchObject() || error.ServiceGone()) {
            link.gone = true;
        }
        return false;
    }
    std::uint32_t state = 0;
    if (sd_bus_message_read(reply.get(), "u", &state) <= 0) {
        return false;
    }
    if (state == nm::kActiveDeactivated) {
        link.gone = true;
        return false;
    }
    return true;
}

void NetworkManagerRas::Impl::Deliver(Link& link, const std::vector<nm::Report>& reports) {
    if (link.hungUp) {
        return;
    }
    for (const nm::Report& report : reports) {
        if (report.error == 0 && report.state == RASCS_Connected) {
            link.connectedAt = ProgramTimeNow();
        }
        if (report.error != 0) {
            link.gone = true;
        }
        if (report.error == ERROR_AUTOMATIC_VPN_FAILED) {
            // Once the pptp plugin connects, every way its pppd ends reaches NetworkManager
            // alike (reason unknown, or the plugin stopped): a wrong or unreachable address, a
            // server that offers no encryption (MPPE is required), GRE blocked on the way. Which
            // one it was is not in the report, so the cause names them.
            const bool pptpConnecting =
                link.plugin == nm::kPptpService && link.progress.ReachedConnect();
            RecordCause(report.error,
                        pptpConnecting ? nm::Cause::PptpConnectFailed : nm::Cause::None);
        }
        // The dial is over: NetworkManager asks for its secrets no more.
        if (report.error != 0 || report.state == RASCS_Connected) {
            Wipe(link.password);
        }
        if (link.notifier) {
            pending_.push_back({link.notifier, report});
        }
    }
}

void NetworkManagerRas::Impl::FlushReports() {
    // A notifier may query the link it reports on: the view is current before it is called.
    PublishLinks();
    std::vector<PendingReport> reports;
    reports.swap(pending_);
    for (const PendingReport& item : reports) {
        item.notifier(WM_RASDIALEVENT, item.report.state, item.report.error);
    }
}

bool NetworkManagerRas::Impl::FromNetworkManager(sd_bus_message* m) const {
    const char* sender = sd_bus_message_get_sender(m);
    return sender != nullptr && !nmOwner_.empty() && nmOwner_ == sender;
}

int NetworkManagerRas::Impl::OnVpnStateChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char* path = sd_bus_message_get_path(m);
    std::uint32_t state = 0;
    std::uint32_t reason = 0;
    if (!self->FromNetworkManager(m) || path == nullptr ||
        sd_bus_message_read(m, "uu", &state, &reason) <= 0) {
        return 0;
    }
    // A hung-up link's states are NetworkManager ending it: nothing to report or to learn.
    Link* link = self->FindDialingLink(path);
    if (link != nullptr && !link->hungUp) {
        self->Deliver(*link, link->progress.OnVpnState(state, reason));
        // A link that was up and fails or disconnects has dropped.
        if (state == nm::kVpnFailed || state == nm::kVpnDisconnected) {
            link->gone = true;
        }
    }
    return 0;
}

int NetworkManagerRas::Impl::OnActiveStateChanged(sd_bus_message* m, void* userdata,
                                                  sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char* path = sd_bus_message_get_path(m);
    std::uint32_t state = 0;
    std::uint32_t reason = 0;
    if (!self->FromNetworkManager(m) || path == nullptr ||
        sd_bus_message_read(m, "uu", &state, &reason) <= 0) {
        return 0;
    }
    if (Link* link = self->FindDialingLink(path)) {
        if (!link->hungUp) {
            self->Deliver(*link, link->progress.OnActiveState(state, reason));
        }
        if (state == nm::kActiveDeactivated) {
            link->gone = true;
        }
    }
    return 0;
}

int NetworkManagerRas::Impl::OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sender == nullptr || std::strcmp(sender, "org.freedesktop.DBus") != 0 ||
        sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) <= 0 ||
        std::strcmp(name, nm::kBusName) != 0) {
        return 0;
    }
    self->nmOwner_ = newOwner;
    // A NetworkManager that (re)starts knows no agent: ours registers again on the next call.
    self->agentRegistered_ = false;
    if (self->nmOwner_.empty()) {
        Trace("NetworkManager left the system bus");
        self->RecordCause(ERROR_RASMAN_CANNOT_INITIALIZE, nm::Cause::NotRunning);
        // Its links went with it.
        for (auto& [handle, link] : self->links_) {
            if (!link.gone) {
                link.gone = true;
                self->Deliver(link, link.progress.OnVanished(ERROR_RASMAN_CANNOT_INITIALIZE));
            }
        }
    }
    return 0;
}

std::wstring NetworkManagerRas::Impl::OtherConnectionOf(const std::string& plugin) {
    Message reply;
    CallError error;
    if (!GetProperty(nm::kManagerPath, nm::kManagerInterface, "ActiveConnections", "ao", reply,
                     error)) {
        return {};
    }
    std::vector<std::string> actives;
    const char* text = nullptr;
    if (sd_bus_message_enter_container(reply.get(), 'a', "o") > 0) {
        while (sd_bus_message_read(reply.get(), "o", &text) > 0) {
            actives.emplace_back(text);
        }
    }
    for (const std::string& active : actives) {
        if (!GetProperty(active.c_str(), nm::kActiveInterface, "Connection", "o", reply, error) ||
            sd_bus_message_read(reply.get(), "o", &text) <= 0) {
            continue;
        }
        const std::string profile = text;
        const bool ours = std::any_of(entries_.begin(), entries_.end(),
                                      [&](const auto& e) { return e.second.path == profile; });
        nm::Settings settings;
        if (ours ||
            !CallMethod(profile.c_str(), nm::kConnectionInterface, "GetSettings", {}, reply,
                        error) ||
            nm::ReadSettings(reply.get(), settings) < 0 ||
            nm::OwnProfileMarks(settings, localUser_)) {
            continue;
        }
        const auto vpn = settings.find("vpn");
        const auto connection = settings.find("connection");
        if (vpn == settings.end() || connection == settings.end()) {
            continue;
        }
        const auto service = vpn->second.find("service-type");
        const auto id = connection->second.find("id");
        const auto* serviceText =
            service == vpn->second.end() ? nullptr : std::get_if<std::string>(&service->second);
        const auto* idText =
            id == connection->second.end() ? nullptr : std::get_if<std::string>(&id->second);
        if (serviceText != nullptr && *serviceText == plugin && idText != nullptr) {
            // A name of the user's choosing, shown as it is but for control characters.
            std::wstring name = Utf8ToWide(*idText).substr(0, 64);
            std::erase_if(name, [](wchar_t c) { return !nm::PlainText(std::wstring(1, c)); });
            return name;
        }
    }
    return {};
}

std::wstring NetworkManagerRas::Impl::ErrorCause(std::uint32_t error) {
    std::lock_guard<std::mutex> lock(causeMutex_);
    const auto it = causes_.find(error);
    return it == causes_.end() ? std::wstring() : it->second;
}

}  // namespace orvalen::platform::ras
