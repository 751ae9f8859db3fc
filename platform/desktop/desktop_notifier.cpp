#include "platform/desktop/desktop_notifier.h"

#include <systemd/sd-bus.h>

#include <string>
#include <utility>

namespace orvalen::platform {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

}  // namespace

DesktopNotifier::DesktopNotifier(Options options, Fallback fallback)
    : options_(std::move(options)), fallback_(std::move(fallback)), thread_([this] { Run(); }) {}

DesktopNotifier::~DesktopNotifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    sd_bus_slot_unref(closedWatch_);
    sd_bus_slot_unref(ownerWatch_);
    sd_bus_flush_close_unref(bus_);
}

void DesktopNotifier::Notify(DesktopNotification notification) {
    {
        std::lock_guard lock(mutex_);
        waiting_ = std::move(notification);
    }
    wake_.notify_one();
}

void DesktopNotifier::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || waiting_.has_value(); });
        if (stopping_) {
            return;
        }
        DesktopNotification next = std::move(*waiting_);
        waiting_.reset();
        lock.unlock();
        if (!Send(next) && fallback_) {
            fallback_(next);
        }
        lock.lock();
    }
}

// The service's signals, on the notifier's thread.
struct NotifierSignals {
    static int OnClosed(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
};

int NotifierSignals::OnClosed(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<DesktopNotifier*>(userdata);
    std::uint32_t id = 0;
    if (sd_bus_message_read(m, "u", &id) >= 0 && id == self.shownId_) {
        self.shownId_ = 0;  // gone: the next one is new
    }
    return 0;
}

int NotifierSignals::OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<DesktopNotifier*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) >= 0 && newOwner != nullptr &&
        self.shownBy_ != newOwner) {
        // Another service, or none: its ids are not the ones this notifier holds.
        self.shownId_ = 0;
    }
    return 0;
}

void DesktopNotifier::FollowService() {
    if (ownerWatch_ == nullptr) {
        const std::string rule =
            std::string(
                "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
            kService + "'";
        sd_bus_add_match(bus_, &ownerWatch_, rule.c_str(), &NotifierSignals::OnOwnerChanged, this);
    }
    // Signals that came while the thread waited are in the connection's queue, in order.
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
}

bool DesktopNotifier::Send(const DesktopNotification& notification) {
    if (bus_ == nullptr && sd_bus_open_user(&bus_) < 0) {
        bus_ = nullptr;
        return false;
    }
    FollowService();
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus_, &call, kService, kPath, kInterface, "Notify");
    if (r >= 0) {
        // Replacing the one shown last keeps a single notification of this program on screen.
        // The service may be started by this call (auto-start stays on): one that starts on
        // demand is the only one some desktops have.
        r = sd_bus_message_append(call, "susssas", options_.appName.c_str(), shownId_,
                                  options_.iconName.c_str(), notification.summary.c_str(),
                                  notification.body.c_str(), 0);
    }
    if (r >= 0) {
        // Urgency: 1 normal, 2 critical.
        r = sd_bus_message_append(call, "a{sv}", 1, "urgency", "y",
                                  static_cast<std::uint8_t>(notification.failure ? 2 : 1));
    }
    if (r >= 0) {
        r = sd_bus_message_append(
            call, "i", notification.failure ? options_.failureExpireMs : options_.expireMs);
    }
    if (r >= 0) {
        r = sd_bus_call(bus_, call, static_cast<std::uint64_t>(options_.callTimeoutMs) * 1000,
                        &error, &reply);
    }
    std::uint32_t id = 0;
    if (r >= 0) {
        r = sd_bus_message_read(reply, "u", &id);
    }
    const char* sender = r >= 0 ? sd_bus_message_get_sender(reply) : nullptr;
    const std::string shownBy = sender != nullptr ? sender : "";
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    if (r < 0) {
        // A bus that broke is opened again for the next one.
        if (!sd_bus_is_open(bus_)) {
            closedWatch_ = sd_bus_slot_unref(closedWatch_);
            ownerWatch_ = sd_bus_slot_unref(ownerWatch_);
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        }
        shownId_ = 0;
        return false;
    }
    if (shownBy != shownBy_) {
        // Its NotificationClosed, from the service itself only.
        closedWatch_ = sd_bus_slot_unref(closedWatch_);
        shownBy_ = shownBy;
        if (!shownBy_.empty()) {
            sd_bus_match_signal(bus_, &closedWatch_, shownBy_.c_str(), kPath, kInterface,
                                "NotificationClosed", &NotifierSignals::OnClosed, this);
        }
    }
    shownId_ = id;
    return true;
}

}  // namespace orvalen::platform
