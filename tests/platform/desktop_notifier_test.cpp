// The desktop notifications against a stand-in of the notification service (python-dbusmock's
// notification_daemon) on a private session bus: started on demand, sent with the urgency and the
// time an outcome asks for, and never replacing a notification that is gone.

#include "platform/desktop/desktop_notifier.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_session_bus.h"
#include "tests/support/running_program.h"
#include "tests/support/test_env.h"

namespace orvalen::platform {
namespace {

using namespace std::chrono_literals;

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

// One Notify call as the stand-in logged it.
struct Notified {
    std::string app;
    unsigned replacesId = 0;
    std::string summary;
    std::string body;
    int urgency = -1;
    int expireMs = 0;
};

class DesktopNotifierTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log_ = test::TemporaryRoot() + "/notifications.log";
        services_ = test::FreshFolder("services");
        // Started by the bus when first asked for, as dunst, mako or xfce4-notifyd are.
        ASSERT_TRUE(test::WriteFile(
            services_ + "/org.freedesktop.Notifications.service",
            "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" + Command() + "\n"));
        std::string why;
        ASSERT_TRUE(bus_.Start(test::TemporaryRoot() + "/bus", why, services_)) << why;
    }

    std::string Command() const {
        return "/usr/bin/python3 -m dbusmock --session --template notification_daemon -l " + log_;
    }

    // The service started by the test, not by the bus.
    void StartService(test::RunningProgram& service) {
        std::string why;
        ASSERT_TRUE(bus_.StartService(
            service, "/usr/bin/python3",
            {"-m", "dbusmock", "--session", "--template", "notification_daemon", "-l", log_},
            kService, why))
            << why;
    }

    DesktopNotifier::Options Options() const {
        DesktopNotifier::Options options;
        options.appName = "Orvalen";
        options.callTimeoutMs = 20000;  // the first call waits for the service to start
        return options;
    }
    DesktopNotifier::Fallback Fallback() {
        return [this](const DesktopNotification& n) {
            std::lock_guard lock(mutex_);
            fallen_.push_back(n.body);
        };
    }

    std::vector<Notified> Notifications() const {
        const std::string text = test::ReadFile(log_);
        static const std::regex call(
            R"re(Notify "([^"]*)" (\d+) "[^"]*" "([^"]*)" "([^"]*)" \[\] \{"urgency": (\d+)\} (-?\d+))re");
        std::vector<Notified> found;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), call);
             it != std::sregex_iterator(); ++it) {
            found.push_back({(*it)[1], static_cast<unsigned>(std::stoul((*it)[2])), (*it)[3],
                             (*it)[4], std::stoi((*it)[5]), std::stoi((*it)[6])});
        }
        return found;
    }
    bool WaitForNotifications(std::size_t count) {
        for (int i = 0; i < 1000; ++i) {
            if (Notifications().size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::vector<std::string> Fallen() {
        std::lock_guard lock(mutex_);
        return fallen_;
    }

    // Calls a method of the service as another program would; its reply's first u, if any.
    unsigned CallService(const char* method, const char* types, std::uint32_t id) {
        sd_bus* bus = nullptr;
        sd_bus_message* reply = nullptr;
        std::uint32_t result = 0;
        if (sd_bus_open_user(&bus) >= 0) {
            if (std::string(types) == "u") {
                sd_bus_call_method(bus, kService, kPath, kService, method, nullptr, &reply, "u",
                                   id);
            } else {
                sd_bus_call_method(bus, kService, kPath, kService, method, nullptr, &reply,
                                   "susssasa{sv}i", "another program", 0, "", "theirs", "", 0, 0,
                                   -1);
                sd_bus_message_read(reply, "u", &result);
            }
        }
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
        return result;
    }

    std::string log_, services_;
    test::PrivateSessionBus bus_;
    std::mutex mutex_;
    std::vector<std::string> fallen_;
};

TEST_F(DesktopNotifierTest, StartsTheServiceAndSendsEachOutcomeWithItsUrgencyAndTime) {
    DesktopNotifier notifier(Options(), Fallback());
    notifier.Notify({"已连接", "广东 1\n10.0.0.7", false});
    ASSERT_TRUE(WaitForNotifications(1)) << "the service was not started on demand";
    notifier.Notify({"连接已断开", "连接已断开！(691)", true});
    ASSERT_TRUE(WaitForNotifications(2));
    const std::vector<Notified> shown = Notifications();
    const struct {
        const char* summary;
        unsigned replacesId;
        int urgency, expireMs;
    } expected[] = {
        {"已连接", 0, 1, -1},     // the service's own time
        {"连接已断开", 1, 2, 0},  // critical, until the user closes it
    };
    ASSERT_EQ(shown.size(), 2u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].app, "Orvalen");
        EXPECT_EQ(shown[i].summary, expected[i].summary);
        EXPECT_EQ(shown[i].replacesId, expected[i].replacesId);
        EXPECT_EQ(shown[i].urgency, expected[i].urgency);
        EXPECT_EQ(shown[i].expireMs, expected[i].expireMs);
    }
    EXPECT_TRUE(Fallen().empty());
}

TEST_F(DesktopNotifierTest, ANotificationThatIsGoneIsNotReplaced) {
    test::RunningProgram service;
    ASSERT_NO_FATAL_FAILURE(StartService(service));
    DesktopNotifier notifier(Options(), Fallback());
    notifier.Notify({"已连接", "one", false});
    ASSERT_TRUE(WaitForNotifications(1));
    notifier.Notify({"已连接", "two", false});
    ASSERT_TRUE(WaitForNotifications(2));
    EXPECT_EQ(Notifications()[1].replacesId, 1u) << "one at a time while it is there";

    // Closed (by the user, or its time ran out): the next one is a new notification.
    CallService("CloseNotification", "u", 1);
    std::this_thread::sleep_for(200ms);
    notifier.Notify({"连接已断开", "three", true});
    ASSERT_TRUE(WaitForNotifications(3));
    EXPECT_EQ(Notifications()[2].replacesId, 0u) << "the closed one's id was sent again";

    notifier.Notify({"连接已断开", "four", true});
    ASSERT_TRUE(WaitForNotifications(4));
    EXPECT_EQ(Notifications()[3].replacesId, 2u) << "the new one is replaced again";

    // The service restarts: its ids start again, and 1 is now another program's.
    service.Stop();
    test::RunningProgram restarted;
    ASSERT_NO_FATAL_FAILURE(StartService(restarted));
    EXPECT_EQ(CallService("Notify", "susssasa{sv}i", 0), 1u);
    notifier.Notify({"已连接", "five", false});
    ASSERT_TRUE(WaitForNotifications(1));  // in the restarted service's log; the other
                                           // program's, without hints, is not counted
    const std::vector<Notified> shown = Notifications();
    EXPECT_EQ(shown.back().body, "five");
    EXPECT_EQ(shown.back().replacesId, 0u) << "another program's notification was replaced";
    EXPECT_TRUE(Fallen().empty());
}

}  // namespace
}  // namespace orvalen::platform
