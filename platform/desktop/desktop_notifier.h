#pragma once

// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications), one at a time: each new one replaces the previous one of this
// notifier, as a single balloon replaces the last, so the desktop's list does not fill up.
//
// A failure is sent as critical and stays longer (by default until the user closes it); anything
// else stays for the service's own default time. A service that starts on demand (dunst, mako,
// xfce4-notifyd) is started by the first notification. The last one is replaced only while it is
// still there: once the service says it closed, or another process took the service's name (it
// restarted, and its ids start again, so the old id could be another program's), the next one is
// a new notification.
//
// The calls run on a thread of the notifier's own, bounded by a time-out, so a notification
// service that hangs never stops the caller. A notification that could not be shown (no session
// bus, no service, a refusal) goes to the fallback, on the notifier's thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

typedef struct sd_bus sd_bus;
typedef struct sd_bus_slot sd_bus_slot;

namespace orvalen::platform {

struct DesktopNotification {
    std::string summary;
    std::string body;
    bool failure = false;  // something the user must not miss: a link lost, a connect failed
};

class DesktopNotifier {
  public:
    struct Options {
        std::string appName;
        std::string iconName;     // a themed icon name or an absolute path; may be empty
        int expireMs = -1;        // -1: the service's default
        int failureExpireMs = 0;  // 0: until the user closes it
        int callTimeoutMs = 2000;
    };
    using Fallback = std::function<void(const DesktopNotification& notification)>;

    DesktopNotifier(Options options, Fallback fallback);
    ~DesktopNotifier();  // waits for the call under way, drops the ones not sent
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Returns at once. A notification still waiting to be sent is replaced by this one.
    void Notify(DesktopNotification notification);

  private:
    void Run();
    // Sends one notification; false when it could not be shown.
    bool Send(const DesktopNotification& notification);
    // Takes in what the service said since the last call: a closed notification, a new owner.
    void FollowService();
    friend struct NotifierSignals;

    const Options options_;
    const Fallback fallback_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<DesktopNotification> waiting_;
    bool stopping_ = false;
    // The notifier's thread only.
    sd_bus* bus_ = nullptr;
    sd_bus_slot* ownerWatch_ = nullptr;
    sd_bus_slot* closedWatch_ = nullptr;
    std::string shownBy_;        // the unique name of the service that showed it
    std::uint32_t shownId_ = 0;  // the service's id of the notification shown last; 0: none
    std::thread thread_;
};

}  // namespace orvalen::platform
