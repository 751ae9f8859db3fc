#pragma once

// A stand-in of the desktop portal's GlobalShortcuts (python-dbusmock with
// tests/portal/portal_template.py) on a private session bus, and the test's handles on it.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/private_session_bus.h"
#include "tests/support/running_program.h"

typedef struct sd_bus sd_bus;

namespace orvalen::test {

class PortalStandIn {
  public:
    PortalStandIn() = default;
    ~PortalStandIn();
    PortalStandIn(const PortalStandIn&) = delete;
    PortalStandIn& operator=(const PortalStandIn&) = delete;

    // Starts it on bus; true once it owns org.freedesktop.portal.Desktop.
    bool Start(PrivateSessionBus& bus, std::string& why);
    // Ends it, as a portal that crashed or was stopped: its sessions go with it.
    void Stop();

    // Presses a shortcut: Activated for each open session that bound it; how many did.
    unsigned Press(const std::string& shortcut);
    // The trigger bound for a shortcut in an open session; empty when none bound it.
    std::string BoundTrigger(const std::string& shortcut);
    // Waits until the shortcut is bound (the bind's answer comes after its reply).
    bool WaitBound(const std::string& shortcut);
    // The answer of the next binds: 0 bound, 1 the user declined, 2 another failure.
    bool SetBindResponse(std::uint32_t response);
    unsigned OpenSessions();
    // The session that bound a shortcut; empty when none did.
    std::string SessionOf(const std::string& shortcut);
    // Ends the session that bound a shortcut, as the portal does (its Closed signal).
    bool CloseSession(const std::string& shortcut);
    // Whether CreateSession refuses a caller without an app id, as portals from 1.21 do.
    bool RequireAppId(bool required);
    // The app id the portal found for the caller that bound a shortcut; empty when none.
    std::string AppIdOf(const std::string& shortcut);
    // Sends Activated for a shortcut of session as anyone else on the bus could: from the test's
    // own connection, straight to the program that owns the session.
    bool ForgeActivated(const std::string& session, const std::string& shortcut);

  private:
    RunningProgram program_;
    sd_bus* client_ = nullptr;
};

}  // namespace orvalen::test
