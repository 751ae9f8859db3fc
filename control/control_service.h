#pragma once

// The control interface of the process that owns the link (the window or "orvalen-cli run"):
// org.orvalen.Orvalen1 at /org/orvalen/Orvalen under the name org.orvalen.Orvalen on the user's
// session bus (org.orvalen.Orvalen1.xml says what each method does). A call goes to the switching
// session as the owner's own user would make it; only the user who runs the owner may call.
//
// Threads: the service runs the bus on a thread of its own. It observes the session; its events
// must reach it through Delivery(), which brings them onto that thread. Free of Qt.

#include <functional>
#include <memory>
#include <string>

#include "session/session_events.h"

namespace orvalen::session {
class SwitchSession;
}

namespace orvalen::control {

class ControlService : public session::SessionObserver {
  public:
    // The service of session, its name taken on the session bus; nothing, and why in words, when
    // there is no session bus or another process holds the name. The caller adds it as the
    // session's observer with Delivery(), and removes it before it goes.
    //
    // showWindow brings the owner's window to the front (a second start of the program asks for
    // it); called on the service's thread, it must only post the work to the window's thread. An
    // owner without a window passes none, and Show answers that there is none.
    using ShowWindow = std::function<void()>;
    static std::unique_ptr<ControlService> Start(session::SwitchSession& session, std::string& why,
                                                 ShowWindow showWindow = {});
    // Releases the name; calls still waiting are answered with an error.
    ~ControlService() override;
    ControlService(const ControlService&) = delete;
    ControlService& operator=(const ControlService&) = delete;

    void OnSessionEvent(const session::SessionEvent& event) override;
    // Runs a call on the service's thread, in order.
    session::Deliver Delivery();

  private:
    class Impl;
    explicit ControlService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvalen::control
