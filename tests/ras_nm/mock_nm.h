#pragma once

// A private system bus (dbus-daemon) with a mock NetworkManager on it (python-dbusmock with
// nm_vpn_template.py), started by a test and ended with it, and the calls that steer the mock.

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvalen::test {

// A child process started with a log file for its output; ended (SIGTERM, then SIGKILL) and
// reaped by Stop or the destructor.
class ChildProcess {
  public:
    ChildProcess() = default;
    // argv[0] is a full path; extraEnv ("NAME=value") adds to or replaces the environment.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                 const std::string& logFile);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Ends the process (grace: how long it has after SIGTERM) and returns its wait status.
    int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    // Waits for the process to exit by itself within timeout; true when it did.
    bool WaitExit(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// A bus-client connection of the test's own to a bus address.
class BusClient {
  public:
    explicit BusClient(const std::string& address);
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    sd_bus* Bus() const { return bus_; }
    bool HasName(const char* name);

  private:
    sd_bus* bus_ = nullptr;
};

class MockNetworkManager {
  public:
    // Starts the bus, and the mock unless withNetworkManager is false.
    explicit MockNetworkManager(bool withNetworkManager = true);
    ~MockNetworkManager();

    // The address to give the code under test as DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& Address() const { return address_; }
    bool Ready() const { return ready_; }

    // Ends (or starts again) the mock NetworkManager; the bus stays.
    void StopNetworkManager();
    bool StartNetworkManager();

    // ---- Steering -------------------------------------------------------------------------
    // (delay ms, VPN state, reason) steps of the next activations.
    void SetVpnScript(
        const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>& steps);
    void SetInstalledPlugins(const std::vector<std::string>& services);
    void SetHangUpDelay(std::uint32_t milliseconds);
    // The next count activations are refused as when no base connection is up.
    void RefuseActivations(std::uint32_t count);
    // Stops (true) or resumes the mock's process: a NetworkManager that answers nothing for a
    // while, then everything it was sent.
    void Freeze(bool frozen);
    // How long a VPN plugin (by its service name) stays on the bus after its last link ended.
    void SetPluginLinger(const std::string& service, std::uint32_t milliseconds);
    void DropActiveConnection(const std::string& path, std::uint32_t reason);
    // Adds a profile of the user's own (settings as JSON) and returns its path.
    std::string AddUserProfile(const nlohmann::json& settings);
    // The mock's view: connections (settings with secrets, unsaved), active connections, every
    // AddConnection2/Update2 with its flags, activations and deactivations.
    nlohmann::json Dump();
    // Asks the registered secret agents for a profile's vpn secrets with these GetSecrets flags,
    // as NetworkManager does (USER_REQUESTED, 0x4: a program's GetSecrets, or an activation a
    // program asked for): the secrets given (a JSON object), or nothing with the error in why.
    std::optional<nlohmann::json> AskAgents(const std::string& profilePath, std::string* why,
                                            std::uint32_t flags = 0x4);
    // Sends a signal from the test's own connection (not NetworkManager's).
    void EmitForeignVpnState(const std::string& path, std::uint32_t state, std::uint32_t reason);

    BusClient& Client() { return *client_; }

  private:
    void CallMock(const char* member, const char* types, ...);

    std::string folder_;
    std::string address_;
    ChildProcess daemon_;
    ChildProcess mock_;
    std::unique_ptr<BusClient> client_;
    bool ready_ = false;
};

// Waits until condition holds (true) or timeout passes (false).
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace orvalen::test
