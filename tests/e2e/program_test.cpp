// The program as a user runs it: its executable on a virtual display, against the development
// server's executable, with the simulated dialer. It signs in by itself from the remembered
// login, switches the IP on the hot key, and brings a link back that the service dropped; the
// story is read from its trace, as a user's bug report would carry it.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/running_program.h"
#include "tests/support/test_env.h"
#include "tests/support/virtual_display.h"

namespace orvalen::test {
namespace {

using namespace std::chrono_literals;

// Generous: the program runs sped up, but a loaded machine (or a sanitizer build) is slow.
constexpr auto kStepTimeout = 60s;
constexpr int kSwitchKey = 6;  // the hot-key box's first entry

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!display_.Start(why, 1024, 768)) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(
            server_.Start(ORVALEN_DEVSERVER, {"--port", "0", "--listen", "127.0.0.1"}, {}, why))
            << why;
        const auto ready = server_.WaitForLine("listening on 127.0.0.1:", 0, kStepTimeout);
        ASSERT_TRUE(ready) << server_.Output();
        const std::string line = server_.Lines()[*ready];
        port_ = line.substr(line.rfind(':') + 1);
    }

    // Starts the program with a remembered login of the demo account that signs in by itself.
    void StartProgram(const std::string& dialScript, const std::string& userSettings,
                      const std::map<std::string, std::string>& moreEnvironment = {}) {
        const std::string dataFolder = std::string(std::getenv("XDG_DATA_HOME")) + "/Orvalen/";
        ASSERT_TRUE(WriteFile(dataFolder + "config.ini",
                              "[Login]\nremember_pwd=1\nauto_login=1\nname=demo\npwd=demo123\n"
                              "[User]\n" +
                                  userSettings));
        std::map<std::string, std::string> environment = {
            {"DISPLAY", display_.Name()},           {"QT_QPA_PLATFORM", "xcb"},
            {"ORVALEN_SERVER_HOST", "127.0.0.1"},   {"ORVALEN_SERVER_FALLBACK_IP", "127.0.0.1"},
            {"ORVALEN_SERVER_PORT", port_},         {"ORVALEN_DIALER", "simulated"},
            {"ORVALEN_SIMULATED_DIAL", dialScript}, {"ORVALEN_TIME_SCALE", "0.1"}};
        for (const auto& [name, value] : moreEnvironment) {
            environment[name] = value;
        }
        std::string why;
        ASSERT_TRUE(program_.Start(ORVALEN_PROGRAM, {}, environment, why)) << why;
    }

    // Waits for a trace line with text after line `from`; fails the test with the whole trace
    // when it does not come.
    std::size_t Expect(const std::string& text, std::size_t from) {
        // After the first miss the rest of the story cannot follow; do not wait for it.
        if (HasFailure()) {
            return program_.LineCount();
        }
        const auto at = program_.WaitForLine(text, from, kStepTimeout);
        if (!at) {
            ADD_FAILURE() << "no \"" << text << "\" after line " << from << " in:\n"
                          << program_.Output();
            return program_.LineCount();
        }
        return *at;
    }

    void PressSwitchKey() {
        std::string why;
        ASSERT_TRUE(display_.PressFunctionKey(kSwitchKey, why)) << why;
    }

    // The status the trace shows right after a link came up: the line's region and address.
    std::string ConnectedStatus(std::size_t connectedLine) {
        const std::size_t at = Expect("Status: ", connectedLine);
        const std::vector<std::string> lines = program_.Lines();
        return at < lines.size() ? lines[at] : std::string();
    }

    VirtualDisplay display_;
    RunningProgram server_;
    RunningProgram program_;
    std::string port_;
};

TEST_F(ProgramTest, SignsInSwitchesOnTheHotKeyAndReconnectsADroppedLink) {
    // Each link drops after 40 s of program time (4 s here, at a tenth); three reconnect attempts
    // allowed.
    StartProgram("drop-after=40,delay=50", "hot_key=1\nauto_connect_time=3\n");

    std::size_t at = Expect("Switch hot key F6 registered", 0);
    at = Expect("Status: 获取动态线路完成！", at);

    // The hot key connects: the switch starts, the dial runs through its states, the link is up
    // and the status names the line.
    PressSwitchKey();
    at = Expect("Status: 开始切换IP……", at);
    at = Expect("Connecting device...", at);
    at = Expect("Connection completed.", at);
    const std::string firstLink = ConnectedStatus(at);
    EXPECT_TRUE(std::regex_search(firstLink, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << firstLink;

    // Pressed again while connected: the link is hung up and another one dialed.
    PressSwitchKey();
    at = Expect("Status: 开始切换IP……", at + 1);
    at = Expect("Status: 断开连接……", at);
    at = Expect("Status: 正在重连……", at);
    at = Expect("Connection completed.", at);
    EXPECT_TRUE(std::regex_search(ConnectedStatus(at), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));

    // The service drops the link; the program sees it gone and reconnects by itself.
    at = Expect("Status: 连接已断开！", at);
    at = Expect("[thread]OnVPNConStateChange:ConnectVPN", at);
    at = Expect("Status: 开始切换IP……", at);
    at = Expect("Connection completed.", at);
    EXPECT_TRUE(std::regex_search(ConnectedStatus(at), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));

    // The window owns the link: orvalen-cli's own run is refused, with the code that says so.
    RunningProgram cli;
    std::string why;
    ASSERT_TRUE(cli.Start(ORVALEN_CLI, {"run"}, {}, why)) << why;
    EXPECT_EQ(cli.WaitExit(kStepTimeout), std::optional<int>(3)) << cli.Output();

    // Ended by SIGTERM (a desktop session that ends, systemd, kill), it ends as closed: the link
    // hung up, the session signed out.
    const auto status = program_.Stop();
    ASSERT_TRUE(status.has_value()) << "the program did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    const std::size_t end = program_.LineCount();
    const std::vector<std::string> lines = program_.Lines();
    bool hungUp = false;
    bool signedOut = false;
    for (std::size_t i = at; i < end; ++i) {
        hungUp = hungUp || lines[i].find("RasHangUp OK") != std::string::npos;
        signedOut = signedOut || lines[i].find("Logout OK") != std::string::npos;
    }
    EXPECT_TRUE(hungUp) << program_.Output();
    EXPECT_TRUE(signedOut) << program_.Output();
}

// Signed in, the keyboard is where the next action is: a Space there does not sign out, and Return
// switches the IP (the window's Enter goes to "切换IP"). The keys are pressed until the switch
// starts, as the window may not have the keyboard yet.
TEST_F(ProgramTest, AfterSignInTheKeyboardSwitchesAndNeverSignsOut) {
    StartProgram("delay=50", "hot_key=1\n");

    std::size_t at = Expect("Status: 获取动态线路完成！", 0);
    Expect("Page shown: main", 0);
    ASSERT_FALSE(HasFailure());
    const auto until = std::chrono::steady_clock::now() + kStepTimeout;
    std::optional<std::size_t> started;
    while (!started && std::chrono::steady_clock::now() < until) {
        std::string why;
        ASSERT_TRUE(display_.PressSpace(why)) << why;
        ASSERT_TRUE(display_.PressReturn(why)) << why;
        started = program_.WaitForLine("Status: 开始切换IP……", at, 500ms);
    }
    ASSERT_TRUE(started) << program_.Output();
    Expect("Connection completed.", *started);
    for (const std::string& line : program_.Lines()) {
        EXPECT_EQ(line.find("BtnOfLogOut"), std::string::npos) << program_.Output();
    }
}

TEST_F(ProgramTest, ADialTheServiceRefusesEndsAfterTheAllowedAttemptsWithTheReason) {
    // Every dial fails with 691 (authentication); one reconnect attempt allowed.
    StartProgram("fail=691:100,delay=20", "hot_key=1\nauto_connect_time=1\n");

    std::size_t at = Expect("Switch hot key F6 registered", 0);
    at = Expect("Status: 获取动态线路完成！", at);
    PressSwitchKey();
    at = Expect("Status: 开始切换IP……", at);
    at = Expect("Error: 691 - ", at);
    at = Expect("Status: 连接失败！", at);
    // The one attempt allowed, after a wait.
    at = Expect("[thread]OnVPNConStateChange:ConnectVPN", at);
    at = Expect("Status: 开始切换IP……", at);
    at = Expect("Error: 691 - ", at);
    at = Expect("Status: 连接失败！", at);
    ASSERT_FALSE(HasFailure());
    // No further attempt follows the last one (3 s here is 30 s of program time).
    EXPECT_FALSE(program_.WaitForLine("[thread]OnVPNConStateChange:ConnectVPN", at, 3s))
        << program_.Output();
    EXPECT_EQ(program_.WaitForLine("Connection completed.", 0, 0ms), std::nullopt);
}

TEST_F(ProgramTest, WithoutASystemBusTheNetworkManagerDialerFailsAtOnceAndSaysWhy) {
    StartProgram("", "hot_key=1\nauto_connect_time=0\n",
                 {{"ORVALEN_DIALER", "networkmanager"},
                  {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + TemporaryRoot() + "/no-bus"}});

    std::size_t at = Expect("Dialer: NetworkManager", 0);
    at = Expect("Status: 获取动态线路完成！", at);
    PressSwitchKey();
    at = Expect("createVpnEntry: the entry was not written, ErrorCode: 711", at);
    at = Expect("Status: 连接失败！", at);
    EXPECT_EQ(program_.WaitForLine("Opening port...", 0, 0ms), std::nullopt);
}

}  // namespace
}  // namespace orvalen::test
