#include "platform/desktop/desktop_notifier.h"

#include <systemd/sd-bus.h>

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

bool DesktopNotifier::Send(const DesktopNotification& notification) {
    if (bus_ == nullptr && sd_bus_open_user(&bus_) < 0) {
        bus_ = nullptr;
        return false;
    }
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus_, &call, kService, kPath, kInterface, "Notify");
    if (r >= 0) {
        // Replacing the one shown last keeps a single notification of this program on screen.
        r = sd_bus_message_append(call, "susssasa{sv}i", options_.appName.c_str(), shownId_,
                                  options_.iconName.c_str(), notification.summary.c_str(),
                                  notification.body.c_str(), 0, 0, options_.expireMs);
    }
    if (r >= 0) {
        // Not started on demand: a desktop without a notification service uses the fallback at
        // once instead of waiting for an activation that never comes.
        r = sd_bus_message_set_auto_start(call, 0);
    }
    if (r >= 0) {
        r = sd_bus_call(bus_, call, static_cast<std::uint64_t>(options_.callTimeoutMs) * 1000,
                        &error, &reply);
    }
    std::uint32_t id = 0;
    if (r >= 0) {
        r = sd_bus_message_read(reply, "u", &id);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    if (r < 0) {
        // A bus that broke is opened again for the next one.
        if (!sd_bus_is_open(bus_)) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        }
        return false;
    }
    shownId_ = id;
    return true;
}

}  // namespace orvalen::platform
