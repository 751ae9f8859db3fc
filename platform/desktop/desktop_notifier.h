#pragma once

// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications), one at a time: each new one replaces the previous one of this
// notifier, as a single balloon replaces the last, so the desktop's list does not fill up.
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

namespace orvalen::platform {

struct DesktopNotification {
    std::string summary;
    std::string body;
};

class DesktopNotifier {
  public:
    struct Options {
        std::string appName;
        std::string iconName;  // a themed icon name or an absolute path; may be empty
        int expireMs = -1;     // -1: the service's default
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

    const Options options_;
    const Fallback fallback_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<DesktopNotification> waiting_;
    bool stopping_ = false;
    // The notifier's thread only.
    sd_bus* bus_ = nullptr;
    std::uint32_t shownId_ = 0;  // the service's id of the notification shown last; 0: none
    std::thread thread_;
};

}  // namespace orvalen::platform
