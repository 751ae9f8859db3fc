#pragma once

// A private session bus (dbus-daemon) for one test, on which nothing is started unless the test
// starts it: its configuration names no service folders, so nothing of the machine's is
// activated. DBUS_SESSION_BUS_ADDRESS points at it while it runs. Services the test needs come
// on it as programs of their own: the real gnome-keyring-daemon, a python-dbusmock stand-in.

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/running_program.h"

namespace orvalen::test {

class PrivateSessionBus {
  public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Starts the bus in folder (made if missing) and sets DBUS_SESSION_BUS_ADDRESS. With a
    // serviceFolder, the services described there (and only those) start on demand.
    bool Start(const std::string& folder, std::string& why, const std::string& serviceFolder = {});
    const std::string& Address() const { return address_; }

    // Starts gnome-keyring-daemon's Secret Service on the bus, its login keyring (under
    // $XDG_DATA_HOME/keyrings) unlocked with password; true once it owns its name.
    bool StartKeyring(const std::string& password, std::string& why);
    // Locks the keyring's default collection, as a screen lock or the keyring's own time-out
    // does; unlocking it again needs the user.
    bool LockKeyring();
    // Starts a program with the bus's address in its environment, and waits until busName has
    // an owner (empty: does not wait).
    bool StartService(RunningProgram& program, const std::string& path,
                      const std::vector<std::string>& args, const std::string& busName,
                      std::string& why);
    // Whether busName has an owner on the bus now.
    bool HasOwner(const std::string& busName) const;
    // Waits up to timeout for busName to have an owner.
    bool WaitForOwner(const std::string& busName, std::chrono::milliseconds timeout) const;

  private:
    std::string address_;
    RunningProgram daemon_;
    RunningProgram keyring_;
};

}  // namespace orvalen::test
