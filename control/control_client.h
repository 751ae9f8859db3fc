#pragma once

// The other end of the control interface: what the one-shot commands of orvalen-cli (and users'
// scripts) call on the process that owns the link. Free of Qt.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "control/bus_values.h"

struct sd_bus;

namespace orvalen::control {

// How a call ended when it did not return: no session bus, no owner on it, or the owner's
// answer (the error's D-Bus name and its message).
struct CallFailure {
    enum class Kind { NoBus, NoOwner, Refused } kind = Kind::Refused;
    std::string name;
    std::string message;
};

class ControlClient {
  public:
    // A connection to the session bus; nothing (and why) without one.
    static std::unique_ptr<ControlClient> Connect(CallFailure& failure);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // Whether a process owns the link (holds the interface's name).
    bool OwnerRunning();

    // Each true on success; false with failure set.
    bool GetStatus(Dict& status, CallFailure& failure);
    // Waits as long as a switch may take (timeout).
    bool Switch(const Dict& selection, std::chrono::seconds timeout, Dict& status,
                CallFailure& failure);
    bool Disconnect(std::chrono::seconds timeout, CallFailure& failure);
    bool GetLines(std::vector<Dict>& lines, CallFailure& failure);
    // The lines of a kind fetched anew for this caller; the owner's own lists stay as they are.
    bool FetchLines(const std::string& kind, std::chrono::seconds timeout, std::vector<Dict>& lines,
                    CallFailure& failure);
    // Brings the owner's window to the front.
    bool Show(CallFailure& failure);

  private:
    explicit ControlClient(sd_bus* bus) : bus_(bus) {}
    sd_bus* bus_;
};

}  // namespace orvalen::control
