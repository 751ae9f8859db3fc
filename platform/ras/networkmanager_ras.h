#pragma once

// The remote-access service over NetworkManager's VPN plugins (pptp, l2tp), spoken to on the
// system bus with sd-bus. Free of Qt.
//
//  - An entry is an in-memory VPN profile of NetworkManager (never written to disk), kept to the
//    current user, marked as this program's (a UUID derived from user, phone book and entry name,
//    and user.data keys), so that a profile a crashed run left is recognised and replaced, and a
//    user's own profile of the same name is never touched.
//  - No profile holds a secret: NetworkManager writes the secrets of in-memory profiles in clear
//    text to /run and keeps them through updates that leave them out. The profile marks them as
//    agent-owned, and the backend is the secret agent that hands them to NetworkManager when a
//    dial of ours waits for them (before its plugin connects), and to no one else: not to another
//    program's request that NetworkManager forwards (`nmcli --show-secrets`). SetCredentials
//    keeps the user name in the profile and the pre-shared key in this process; the account
//    password of a dial is held only while that dial runs.
//  - Dial starts the activation (local calls to NetworkManager, each bounded) and returns; the
//    progress arrives through the notifier on the backend's own thread, which runs the bus. The
//    mapping from NetworkManager's VPN states and reasons is in nm_protocol.cpp.
//  - Every D-Bus call has a bounded timeout: without a system bus or NetworkManager an operation
//    answers ERROR_RASMAN_CANNOT_INITIALIZE, without the VPN plugin the dial answers
//    ERROR_DEVICETYPE_DOES_NOT_EXIST, without a base connection up ERROR_NO_CONNECTION, each with
//    a trace line on standard output (never a secret). A call that times out fails that
//    operation only: NetworkManager counts as gone when its name leaves the bus, not before.
//  - Dial of an L2TP entry waits (bounded, Options::pluginStopWait) while the l2tp plugin that
//    carried a link of ours that was hung up is still on the bus: that one process serves every
//    L2TP link and quits after its Disconnect, and an activation that reaches it meanwhile fails.
//  - GetConnectionStatistics and GetConnectState answer from what NetworkManager's signals told,
//    at once: they never wait for NetworkManager or for another operation.
//
// The system bus is the one sd_bus_open_system finds (DBUS_SYSTEM_BUS_ADDRESS when set).

#include <chrono>
#include <memory>

#include "platform/ras/remote_access.h"

namespace orvalen::platform::ras {

struct NetworkManagerRasOptions {
    // How long one D-Bus call may take; an operation that meets a NetworkManager that does not
    // answer gives up after one such wait.
    std::chrono::milliseconds callTimeout{3000};
    // How long a dial waits for a VPN plugin that serves one link at a time (l2tp) to leave the
    // bus after our last link of its kind was hung up: an activation that reaches it while it
    // still stops fails. Measured stops took 1.4-3.0 s.
    std::chrono::milliseconds pluginStopWait{10000};
};

class NetworkManagerRas : public RemoteAccess {
  public:
    using Options = NetworkManagerRasOptions;

    NetworkManagerRas();
    explicit NetworkManagerRas(Options options);
    // Stops the backend's thread; profiles and links stay with NetworkManager.
    ~NetworkManagerRas() override;

    NetworkManagerRas(const NetworkManagerRas&) = delete;
    NetworkManagerRas& operator=(const NetworkManagerRas&) = delete;

    std::uint32_t GetEntryRecordSize() override;
    std::uint32_t SetEntryProperties(const std::string& phoneBook, const std::wstring& entryName,
                                     const RasEntry& entry) override;
    std::uint32_t SetCredentials(const std::string& phoneBook, const std::wstring& entryName,
                                 const RasCredentials& credentials, bool clearCredentials) override;
    std::uint32_t WriteEntry(const std::string& phoneBook, const std::wstring& entryName,
                             const RasEntry& entry,
                             const std::vector<RasCredentials>& credentials) override;
    std::uint32_t Dial(const std::string& phoneBook, const RasDialParams& params,
                       RasDialFunc notifier, RasConnHandle& connection) override;
    std::uint32_t HangUp(RasConnHandle connection) override;
    std::uint32_t DeleteEntry(const std::string& phoneBook, const std::wstring& entryName) override;
    // Deletes the profiles that carry this program's marks for this user and phone book (a
    // user's profile never does), except those of this run's own entries; NetworkManager ends a
    // link such a profile still carries.
    std::uint32_t RemoveLeftEntries(const std::string& phoneBook) override;
    std::uint32_t GetErrorString(std::uint32_t error, std::wstring& text) override;
    std::uint32_t GetConnectionStatistics(RasConnHandle connection, RasStats& stats) override;
    std::uint32_t GetConnectState(RasConnHandle connection, RasConnState& state) override;
    // Install the plugin's package; NetworkManager is not running or not answering; no bus.
    std::wstring ErrorCause(std::uint32_t error) override;
    // Two links at once unless one plugin process would have to serve both (the l2tp plugin).
    bool HoldsTwoLinks(std::uint32_t upStrategy, std::uint32_t newStrategy) override;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvalen::platform::ras
