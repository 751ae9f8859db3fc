// The window owns the link too: orvalen-cli's one-shot commands reach it over the control
// interface on a private session bus, and it answers as "orvalen-cli run" does.

#include <QTest>
#include <atomic>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/running_program.h"
#include "tests/support/test_env.h"
#include "tests/support/window_fixture.h"
#include "ui/run_main_window.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

class WindowControlTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        const std::string root = orvalen::test::TemporaryRoot();
        busAddress_ = "unix:path=" + root + "/session-bus";
        std::string error;
        ASSERT_TRUE(bus_.Start("/usr/bin/dbus-daemon",
                               {"--session", "--address=" + busAddress_, "--nofork", "--nopidfile"},
                               {}, error))
            << error;
        for (int i = 0; i < 500 && !std::filesystem::exists(root + "/session-bus"); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // The window takes the interface's name on this bus when it is made.
        setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
    }
    void TearDown() override {
        SessionTest::TearDown();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        bus_.Stop();
    }

    // Runs orvalen-cli with args while the window goes on; its exit code and its output as JSON.
    std::pair<int, Json> Cli(const std::vector<std::string>& args) {
        orvalen::test::RunningProgram cli;
        std::string why;
        EXPECT_TRUE(
            cli.Start(ORVALEN_CLI, args,
                      {{"DBUS_SESSION_BUS_ADDRESS", busAddress_}, {"ORVALEN_TIME_SCALE", "0.001"}},
                      why, false, orvalen::test::TemporaryRoot() + "/cli-trace.log"))
            << why;
        std::optional<int> exit;
        EXPECT_TRUE(WaitFor([&] {
            exit = cli.WaitExit(0ms);
            return exit.has_value() || !cli.Running();
        }));
        const std::vector<std::string> lines = cli.Lines();
        return {exit.value_or(-1),
                lines.size() == 1 ? Json::parse(lines[0], nullptr, false) : Json()};
    }

    std::string busAddress_;
    orvalen::test::RunningProgram bus_;
};

TEST_F(WindowControlTest, OneShotCommandsReachTheWindow) {
    StartServer();
    Open();
    SignIn();

    auto [code, status] = Cli({"status", "--json"});
    ASSERT_EQ(code, 0);
    EXPECT_EQ(status["state"], "signed_in");
    EXPECT_EQ(status["user"], "demo");

    // A switch asked for from outside: the window shows the new link as its own.
    auto [switched, up] = Cli({"switch", "--province", "北京", "--line", "东城", "--json"});
    ASSERT_EQ(switched, 0);
    EXPECT_EQ(up["line"], "北京东城");
    ASSERT_TRUE(WaitFor([&] { return Text("LabOfMainNotify").startsWith("北京东城\n"); }))
        << Text("LabOfMainNotify").toStdString();
    EXPECT_EQ(ras->Dials().size(), 1u);

    auto [listed, lines] = Cli({"lines", "--json"});
    ASSERT_EQ(listed, 0);
    EXPECT_EQ(lines["kind"], "dynamic");
    EXPECT_EQ(lines["lines"].size(),
              static_cast<std::size_t>(toolkit::ListRowCount(wnd->C("ListOfServers"))));

    auto [down, ignored] = Cli({"disconnect", "--json"});
    ASSERT_EQ(down, 0);
    ASSERT_TRUE(WaitFor([&] { return Text("LabOfMainNotify") == QStringLiteral("连接已断开！"); }));
    EXPECT_FALSE(ras->LinkUp());
    auto [after, status2] = Cli({"status", "--json"});
    EXPECT_EQ(after, 0);
    EXPECT_EQ(status2["state"], "signed_in");
}

// A second start of the program asks the running window to come back: from the tray (hidden) and
// from the task bar (minimized).
TEST_F(WindowControlTest, ASecondStartBringsTheWindowBack) {
    StartServer();
    OpenShown();
    SignIn();
    wnd->hide();
    ASSERT_FALSE(wnd->isVisible());
    // Shown: the second start has nothing more to say.
    EXPECT_EQ(ShowRunningWindow(), RunningInstance::kShown);
    ASSERT_TRUE(WaitFor([&] { return wnd->isVisible() && !wnd->isMinimized(); }));

    wnd->showMinimized();
    ASSERT_TRUE(WaitFor([&] { return wnd->isMinimized(); }));
    ShowRunningWindow();
    ASSERT_TRUE(WaitFor([&] { return wnd->isVisible() && !wnd->isMinimized(); }));
}

// A second start while "orvalen-cli run" owns the link: there is no window to bring back, and
// the start hears so (to say that the command line holds the link); with no owner at all it
// hears that none was reached.
TEST_F(WindowControlTest, ASecondStartHearsWhenTheOwnerHasNoWindow) {
    EXPECT_EQ(ShowRunningWindow(), RunningInstance::kNotReached);

    StartServer();
    orvalen::test::RunningProgram run;
    std::string why;
    ASSERT_TRUE(run.Start(ORVALEN_CLI, {"run", "--user", "demo", "--password-stdin", "--json"},
                          {{"DBUS_SESSION_BUS_ADDRESS", busAddress_},
                           {"ORVALEN_DIALER", "simulated"},
                           {"ORVALEN_TIME_SCALE", "0.001"}},
                          why, true, orvalen::test::TemporaryRoot() + "/run-trace.log"))
        << why;
    run.WriteLine("demo123");
    run.CloseInput();
    ASSERT_TRUE(run.WaitForLine("signed_in", 0, 20s)) << run.Output();
    RunningInstance shown = RunningInstance::kNotReached;
    EXPECT_TRUE(WaitFor([&] {
        shown = ShowRunningWindow();
        return shown != RunningInstance::kNotReached;
    }));
    EXPECT_EQ(shown, RunningInstance::kNoWindow);
    run.Stop();
}

// Without a session bus the second start still brings the window back, through the running
// instance's own socket.
class SecondStartWithoutBusTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        setenv("DBUS_SESSION_BUS_ADDRESS",
               ("unix:path=" + orvalen::test::TemporaryRoot() + "/no-bus-here").c_str(), 1);
    }
    void TearDown() override {
        SessionTest::TearDown();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
};

TEST_F(SecondStartWithoutBusTest, ASecondStartBringsTheWindowBack) {
    OpenShown();
    wnd->hide();
    ASSERT_FALSE(wnd->isVisible());
    // The second start's request from another thread, as from another process: the window's UI
    // thread goes on meanwhile and answers it.
    std::atomic<int> shown{-1};
    std::thread second([&] { shown = static_cast<int>(ShowRunningWindow()); });
    ASSERT_TRUE(WaitFor([&] { return shown.load() != -1; }));
    second.join();
    EXPECT_EQ(shown.load(), static_cast<int>(RunningInstance::kShown));
    ASSERT_TRUE(WaitFor([&] { return wnd->isVisible() && !wnd->isMinimized(); }));

    // With the window gone, nobody is there to ask.
    wnd.reset();
    EXPECT_EQ(ShowRunningWindow(), RunningInstance::kNotReached);
}

}  // namespace
}  // namespace orvalen::ui::test
