#include "platform/portal/portal_global_hotkeys.h"

#include "platform/bus/bus_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace orvalen::platform::portal {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kRegistry = "org.freedesktop.host.portal.Registry";

std::string ShortcutName(int id) {
    return "switch-" + std::to_string(id);
}

// Reads the a{sv} at the reader's position and returns the text (s or o) under key; empty when
// absent. Leaves the reader after the dictionary.
std::string TextInResults(sd_bus_message* m, const char* key) {
    std::string found;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) {
        return found;
    }
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* name = nullptr;
        sd_bus_message_read(m, "s", &name);
        const char* type = nullptr;
        sd_bus_message_peek_type(m, nullptr, &type);
        const char* text = nullptr;
        if (name != nullptr && std::string(name) == key && type != nullptr &&
            (std::string(type) == "s" || std::string(type) == "o") &&
            sd_bus_message_read(m, "v", type, &text) >= 0 && text != nullptr) {
            found = text;
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return found;
}

// The shortcut ids in a BindShortcuts Response's "shortcuts" (a(sa{sv})).
std::set<std::string> BoundShortcuts(sd_bus_message* m) {
    std::set<std::string> bound;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) {
        return bound;
    }
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* name = nullptr;
        sd_bus_message_read(m, "s", &name);
        if (name != nullptr && std::string(name) == "shortcuts" &&
            sd_bus_message_enter_container(m, 'v', "a(sa{sv})") > 0) {
            sd_bus_message_enter_container(m, 'a', "(sa{sv})");
            while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
                const char* shortcut = nullptr;
                if (sd_bus_message_read(m, "s", &shortcut) >= 0 && shortcut != nullptr) {
                    bound.insert(shortcut);
                }
                sd_bus_message_skip(m, "a{sv}");
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
            sd_bus_message_exit_container(m);
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return bound;
}

class PortalHotKeys final : public GlobalHotKeys {
  public:
    PortalHotKeys(PressHandler onPress, std::string appId)
        : onPress_(std::move(onPress)), appId_(std::move(appId)) {}
    ~PortalHotKeys() override;
    PortalHotKeys(const PortalHotKeys&) = delete;
    PortalHotKeys& operator=(const PortalHotKeys&) = delete;

    bool Open(std::chrono::milliseconds timeout);
    // Tells the portal the program's app id, before any other call to it.
    void Register(std::chrono::milliseconds timeout);

    bool Register(int id, int functionKey) override;
    bool Unregister(int id) override;
    void SetRefusalHandler(RefusalHandler handler) override;

  private:
    // One key: its session and where the exchange with the portal stands. The thread's only.
    struct Binding {
        PortalHotKeys* owner = nullptr;
        int id = 0;
        int functionKey = 0;
        std::string session;              // the session handle, once created
        sd_bus_slot* call = nullptr;      // the pending method call
        sd_bus_slot* response = nullptr;  // the match on the Request's Response
        sd_bus_slot* closed = nullptr;    // the match on the session's Closed
        std::string requestPath;          // the Request it watches
        bool binding = false;             // CreateSession answered; BindShortcuts asked
    };

    void Run();
    void Post(std::function<void()> fn);
    void StartBinding(int id, int functionKey);
    void EndBinding(int id, bool closeSession);
    void Refuse(Binding& binding, const char* why);
    void RefuseId(int id);
    // The portal's owner changed: the keys are bound again with the new one.
    void FollowPortal(const std::string& owner);
    bool MatchActivated();
    void BindPending();
    void Revive();
    // Asks method on the portal with a Request: Response goes to OnResponse of binding.
    bool AskWithRequest(Binding& binding, const char* method,
                        const std::function<int(sd_bus_message*, const std::string&)>& append);
    bool WatchRequest(Binding& binding, const std::string& path);

    static int OnCallReply(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnResponse(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnActivated(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnSessionClosed(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnRevived(sd_bus_message* m, void* userdata, sd_bus_error* error);

    const PressHandler onPress_;
    const std::string appId_;
    // Refusals are for want of an app id: none could be told, or the portal said so.
    bool withoutAppId_ = false;
    std::thread thread_;
    int wakeFd_ = -1;

    std::mutex mutex_;
    bool stopping_ = false;
    std::deque<std::function<void()>> queue_;
    std::set<int> ids_;  // registered or being registered
    RefusalHandler onRefused_;

    // The thread's only.
    sd_bus* bus_ = nullptr;
    sd_bus_slot* activated_ = nullptr;
    sd_bus_slot* ownerWatch_ = nullptr;
    sd_bus_slot* revive_ = nullptr;  // the call that starts a portal that left
    // The portal's unique name: its signals are taken from it alone, as a signal sent straight to
    // this program names its real sender and sd-bus does not check a well-known one. Empty while
    // the portal is gone.
    std::string portalOwner_;
    std::map<int, int> pending_;  // keys (id, function key) waiting for a portal to come back
    std::string senderPart_;      // the unique name as request paths spell it
    std::map<int, std::unique_ptr<Binding>> bindings_;
    unsigned tokens_ = 0;
};

void PortalHotKeys::Register(std::chrono::milliseconds timeout) {
    if (appId_.empty()) {
        return;
    }
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const bool registered =
        sd_bus_message_new_method_call(bus_, &call, kPortal, kPortalPath, kRegistry, "Register") >=
            0 &&
        sd_bus_message_append(call, "sa{sv}", appId_.c_str(), 0) >= 0 &&
        sd_bus_call(bus_, call, static_cast<std::uint64_t>(timeout.count()) * 1000, &error,
                    &reply) >= 0;
    // A portal without the registry (before 1.21) finds the id by itself, or needs none. One
    // with it that did not take the id refuses every shortcut for want of it; one that took it
    // still finds the program only through the installed desktop file of that name, and says
    // "An app id is required" where there is none (a run from the build tree).
    const bool noRegistry = sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_METHOD) ||
                            sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
                            sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_OBJECT);
    withoutAppId_ = !registered && !noRegistry;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
}

bool PortalHotKeys::Open(std::chrono::milliseconds timeout) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        return false;
    }
    std::promise<bool> opened;
    std::future<bool> result = opened.get_future();
    thread_ = std::thread([this, &opened, timeout] {
        bool ok = sd_bus_open_user(&bus_) >= 0;
        if (ok) {
            Register(timeout);
        }
        // The portal's GlobalShortcuts version: whether there is one at all.
        if (ok) {
            sd_bus_message* call = nullptr;
            sd_bus_message* reply = nullptr;
            sd_bus_error error = SD_BUS_ERROR_NULL;
            ok = sd_bus_message_new_method_call(bus_, &call, kPortal, kPortalPath,
                                                "org.freedesktop.DBus.Properties", "Get") >= 0 &&
                 sd_bus_message_append(call, "ss", kShortcuts, "version") >= 0 &&
                 sd_bus_call(bus_, call, static_cast<std::uint64_t>(timeout.count()) * 1000, &error,
                             &reply) >= 0;
            const char* owner = ok ? sd_bus_message_get_sender(reply) : nullptr;
            portalOwner_ = owner != nullptr ? owner : "";
            ok = ok && !portalOwner_.empty();
            sd_bus_error_free(&error);
            sd_bus_message_unref(reply);
            sd_bus_message_unref(call);
        }
        const char* unique = nullptr;
        if (ok && sd_bus_get_unique_name(bus_, &unique) >= 0 && unique != nullptr) {
            senderPart_ = unique + 1;  // without the colon
            for (char& c : senderPart_) {
                c = c == '.' ? '_' : c;
            }
        }
        // A portal that restarts (or is replaced) is followed to its new name.
        const std::string ownerRule =
            std::string(
                "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
            kPortal + "'";
        ok = ok && !senderPart_.empty() &&
             sd_bus_add_match(bus_, &ownerWatch_, ownerRule.c_str(), &PortalHotKeys::OnOwnerChanged,
                              this) >= 0 &&
             MatchActivated();
        if (!ok) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
            opened.set_value(false);
            return;
        }
        opened.set_value(true);
        Run();
    });
    if (!result.get()) {
        thread_.join();
        return false;
    }
    return true;
}

PortalHotKeys::~PortalHotKeys() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) {
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

void PortalHotKeys::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void PortalHotKeys::Run() {
    for (;;) {
        std::deque<std::function<void()>> posted;
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            posted.swap(queue_);
            stopping = stopping_;
        }
        if (stopping) {
            break;
        }
        for (auto& fn : posted) {
            fn();
        }
        int r = 0;
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (r < 0) {
            break;  // the bus is gone; the keys with it
        }
        WaitForBusOrWake(bus_, wakeFd_);
    }
    // The sessions end with the connection; the portal closes them for a caller that left.
    while (!bindings_.empty()) {
        EndBinding(bindings_.begin()->first, true);
    }
    sd_bus_slot_unref(activated_);
    activated_ = nullptr;
    sd_bus_slot_unref(ownerWatch_);
    ownerWatch_ = nullptr;
    revive_ = sd_bus_slot_unref(revive_);
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
}

bool PortalHotKeys::Register(int id, int functionKey) {
    if (functionKey < 1 || functionKey > 12) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || !ids_.insert(id).second) {
            return false;
        }
    }
    Post([this, id, functionKey] { StartBinding(id, functionKey); });
    return true;
}

bool PortalHotKeys::Unregister(int id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ids_.erase(id) == 0) {
            return false;
        }
    }
    Post([this, id] { EndBinding(id, true); });
    return true;
}

void PortalHotKeys::SetRefusalHandler(RefusalHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    onRefused_ = std::move(handler);
}

// ---- The exchange with the portal (the thread) --------------------------------------------------

void PortalHotKeys::StartBinding(int id, int functionKey) {
    if (portalOwner_.empty()) {
        pending_[id] = functionKey;  // bound once the portal is back, or refused
        Revive();
        return;
    }
    auto binding = std::make_unique<Binding>();
    binding->owner = this;
    binding->id = id;
    binding->functionKey = functionKey;
    Binding& b = *binding;
    bindings_[id] = std::move(binding);
    const std::string sessionToken = "orvalen_s" + std::to_string(++tokens_);
    const bool asked =
        AskWithRequest(b, "CreateSession", [&](sd_bus_message* m, const std::string& token) {
            return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token.c_str(),
                                         "session_handle_token", "s", sessionToken.c_str());
        });
    if (!asked) {
        Refuse(b, "CreateSession could not be sent");
    }
}

bool PortalHotKeys::AskWithRequest(
    Binding& binding, const char* method,
    const std::function<int(sd_bus_message*, const std::string&)>& append) {
    const std::string token = "orvalen" + std::to_string(++tokens_);
    // Watched before asking: the Response may come right after the reply.
    if (!WatchRequest(binding,
                      std::string(kPortalPath) + "/request/" + senderPart_ + "/" + token)) {
        return false;
    }
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, kPortal, kPortalPath, kShortcuts, method);
    if (r >= 0) {
        r = append(call, token);
    }
    if (r >= 0) {
        sd_bus_slot_unref(binding.call);
        binding.call = nullptr;
        r = sd_bus_call_async(bus_, &binding.call, call, &PortalHotKeys::OnCallReply, &binding, 0);
    }
    sd_bus_message_unref(call);
    return r >= 0;
}

bool PortalHotKeys::WatchRequest(Binding& binding, const std::string& path) {
    sd_bus_slot_unref(binding.response);
    binding.response = nullptr;
    binding.requestPath = path;
    // Only the portal's signals count: any program on the bus could send one.
    return sd_bus_match_signal(bus_, &binding.response, portalOwner_.c_str(), path.c_str(),
                               kRequest, "Response", &PortalHotKeys::OnResponse, &binding) >= 0;
}

int PortalHotKeys::OnCallReply(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& binding = *static_cast<Binding*>(userdata);
    binding.call = sd_bus_slot_unref(binding.call);
    if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(m);
        binding.owner->Refuse(binding, error->message != nullptr ? error->message : error->name);
        return 0;
    }
    // An older portal makes up its own Request path: watch the one it gave.
    const char* handle = nullptr;
    if (sd_bus_message_read(m, "o", &handle) >= 0 && handle != nullptr &&
        handle != binding.requestPath && !binding.owner->WatchRequest(binding, handle)) {
        binding.owner->Refuse(binding, "the request could not be watched");
    }
    return 0;
}

int PortalHotKeys::OnResponse(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& binding = *static_cast<Binding*>(userdata);
    PortalHotKeys& self = *binding.owner;
    binding.response = sd_bus_slot_unref(binding.response);
    std::uint32_t response = 2;
    if (sd_bus_message_read(m, "u", &response) < 0 || response != 0) {
        self.Refuse(binding, response == 1 ? "the user declined" : "the portal refused");
        return 0;
    }
    if (!binding.binding) {
        binding.session = TextInResults(m, "session_handle");
        // A session the portal closes (the user withdrew the key, the desktop ended it) leaves
        // the key dead: that is told, as a refusal is.
        if (binding.session.empty() ||
            sd_bus_match_signal(self.bus_, &binding.closed, self.portalOwner_.c_str(),
                                binding.session.c_str(), kSession, "Closed",
                                &PortalHotKeys::OnSessionClosed, &binding) < 0) {
            self.Refuse(binding, "no session");
            return 0;
        }
        binding.binding = true;
        const std::string shortcut = ShortcutName(binding.id);
        const std::string trigger = "F" + std::to_string(binding.functionKey);
        const std::string session = binding.session;
        const bool asked = self.AskWithRequest(
            binding, "BindShortcuts", [&](sd_bus_message* call, const std::string& token) {
                int r = sd_bus_message_append(call, "o", session.c_str());
                if (r >= 0) {
                    r = sd_bus_message_append(call, "a(sa{sv})", 1, shortcut.c_str(), 2,
                                              "description", "s", "切换线路", "preferred_trigger",
                                              "s", trigger.c_str());
                }
                if (r >= 0) {
                    r = sd_bus_message_append(call, "sa{sv}", "", 1, "handle_token", "s",
                                              token.c_str());
                }
                return r;
            });
        if (!asked) {
            self.Refuse(binding, "BindShortcuts could not be sent");
        }
        return 0;
    }
    if (BoundShortcuts(m).count(ShortcutName(binding.id)) == 0) {
        self.Refuse(binding, "the shortcut was not bound");
    }
    return 0;
}

int PortalHotKeys::OnActivated(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<PortalHotKeys*>(userdata);
    const char* session = nullptr;
    const char* shortcut = nullptr;
    if (sd_bus_message_read(m, "os", &session, &shortcut) < 0) {
        return 0;
    }
    for (const auto& [id, binding] : self.bindings_) {
        if (binding->session == session && ShortcutName(id) == shortcut) {
            self.onPress_(id);
        }
    }
    return 0;
}

void PortalHotKeys::Refuse(Binding& binding, const char* why) {
    const int id = binding.id;
    // The portal's own words where it wants an id (xdg-desktop-portal: "An app id is required").
    if (why != nullptr && std::string(why).find("app id") != std::string::npos) {
        withoutAppId_ = true;
    }
    EndBinding(id, true);
    RefuseId(id);
}

void PortalHotKeys::RefuseId(int id) {
    pending_.erase(id);
    RefusalHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ids_.erase(id);
        handler = onRefused_;
    }
    if (handler) {
        handler(id, withoutAppId_ ? HotKeyRefusal::kNoAppId : HotKeyRefusal::kDeclined);
    }
}

void PortalHotKeys::EndBinding(int id, bool closeSession) {
    pending_.erase(id);
    const auto found = bindings_.find(id);
    if (found == bindings_.end()) {
        return;
    }
    Binding& binding = *found->second;
    sd_bus_slot_unref(binding.call);
    sd_bus_slot_unref(binding.response);
    sd_bus_slot_unref(binding.closed);
    if (closeSession && !binding.session.empty() && !portalOwner_.empty()) {
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(bus_, &call, portalOwner_.c_str(),
                                           binding.session.c_str(), kSession, "Close") >= 0) {
            sd_bus_message_set_expect_reply(call, 0);
            sd_bus_send(bus_, call, nullptr);
        }
        sd_bus_message_unref(call);
    }
    bindings_.erase(found);
}

bool PortalHotKeys::MatchActivated() {
    activated_ = sd_bus_slot_unref(activated_);
    return portalOwner_.empty() ||
           sd_bus_match_signal(bus_, &activated_, portalOwner_.c_str(), kPortalPath, kShortcuts,
                               "Activated", &PortalHotKeys::OnActivated, this) >= 0;
}

int PortalHotKeys::OnSessionClosed(sd_bus_message* /*m*/, void* userdata, sd_bus_error* /*error*/) {
    auto& binding = *static_cast<Binding*>(userdata);
    binding.closed = sd_bus_slot_unref(binding.closed);
    binding.session.clear();  // closed already: nothing to close
    binding.owner->Refuse(binding, "the portal closed the session");
    return 0;
}

int PortalHotKeys::OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<PortalHotKeys*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) >= 0 && name != nullptr &&
        std::string(name) == kPortal && newOwner != nullptr) {
        self.FollowPortal(newOwner);
    }
    return 0;
}

void PortalHotKeys::FollowPortal(const std::string& owner) {
    if (owner == portalOwner_) {
        return;
    }
    // The sessions went with the old portal: every key is bound again with the new one.
    while (!bindings_.empty()) {
        const int id = bindings_.begin()->first;
        const int functionKey = bindings_.begin()->second->functionKey;
        bindings_.begin()->second->session.clear();
        EndBinding(id, false);
        pending_[id] = functionKey;
    }
    portalOwner_ = owner;
    if (!MatchActivated()) {
        portalOwner_.clear();
    }
    if (!portalOwner_.empty()) {
        BindPending();
    } else if (!pending_.empty()) {
        Revive();
    }
}

void PortalHotKeys::Revive() {
    if (revive_ != nullptr) {
        return;
    }
    // The portal left: asking it starts it again where the bus can; where it cannot, the keys
    // are dead, and that is told.
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_, &call, kPortal, kPortalPath,
                                       "org.freedesktop.DBus.Properties", "Get") < 0 ||
        sd_bus_message_append(call, "ss", kShortcuts, "version") < 0 ||
        sd_bus_call_async(bus_, &revive_, call, &PortalHotKeys::OnRevived, this, 0) < 0) {
        revive_ = sd_bus_slot_unref(revive_);
        const std::map<int, int> dead = pending_;
        for (const auto& entry : dead) {
            RefuseId(entry.first);
        }
    }
    sd_bus_message_unref(call);
}

int PortalHotKeys::OnRevived(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<PortalHotKeys*>(userdata);
    self.revive_ = sd_bus_slot_unref(self.revive_);
    const char* sender = sd_bus_message_get_sender(m);
    if (sd_bus_message_is_method_error(m, nullptr) || sender == nullptr) {
        const std::map<int, int> dead = self.pending_;
        for (const auto& entry : dead) {
            self.RefuseId(entry.first);
        }
        return 0;
    }
    // Back: its NameOwnerChanged may have come first, or not.
    self.FollowPortal(sender);
    return 0;
}

void PortalHotKeys::BindPending() {
    const std::map<int, int> keys = std::move(pending_);
    pending_.clear();
    for (const auto& [id, functionKey] : keys) {
        StartBinding(id, functionKey);
    }
}

}  // namespace

std::unique_ptr<GlobalHotKeys> CreatePortalGlobalHotKeys(GlobalHotKeys::PressHandler onPress,
                                                         std::chrono::milliseconds timeout,
                                                         const std::string& appId) {
    auto keys = std::make_unique<PortalHotKeys>(std::move(onPress), appId);
    if (!keys->Open(timeout)) {
        return nullptr;
    }
    return keys;
}

}  // namespace orvalen::platform::portal
