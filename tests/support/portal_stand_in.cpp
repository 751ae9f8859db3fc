/*
 * Runs a mock desktop portal as a child process and lets a test act as the user, the portal or a
 * stranger on the bus. Start spawns the program and connects client_, through which the queries
 * and commands go to the mock interface as blocking calls. Stop ends only the program, and Start
 * may then be called again on the same bus. SessionOf supplies the handle that ForgeActivated
 * needs to address a signal to the session's owner.
 */
#include "tests/support/portal_stand_in.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <thread>

namespace orvalen::test {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

}  // namespace

PortalStandIn::~PortalStandIn() {
    sd_bus_flush_close_unref(client_);
}

// client_ stays open, as it is connected to the bus daemon and not to this program.
void PortalStandIn::Stop() {
    program_.Stop();
}

bool PortalStandIn::Start(PrivateSessionBus& bus, std::string& why) {
    if (!bus.StartService(program_, "/usr/bin/python3",
                          {"-m", "dbusmock", "--session", "--template", ORVALEN_PORTAL_TEMPLATE},
                          kPortal, why)) {
        return false;
    }
    // The old connection still works because calls go to the well-known name, which the new
    // process now owns. It keeps the address it was first given, so a restart has to use the same
    // bus.
    if (client_ != nullptr) {
        return true;  // started again
    }
    if (sd_bus_new(&client_) < 0 || sd_bus_set_address(client_, bus.Address().c_str()) < 0 ||
        sd_bus_set_bus_client(client_, 1) < 0 || sd_bus_start(client_) < 0) {
        why = "no connection of the test's own to the bus";
        return false;
    }
    return true;
}

// A result of 0 means either that the mock counted no activation or that the call failed.
unsigned PortalStandIn::Press(const std::string& shortcut) {
    std::uint32_t count = 0;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(client_, kPortal, kPath, kMock, "Press", nullptr, &reply, "s",
                           shortcut.c_str()) >= 0) {
        sd_bus_message_read(reply, "u", &count);
    }
    sd_bus_message_unref(reply);
    return count;
}

std::string PortalStandIn::BoundTrigger(const std::string& shortcut) {
    std::string trigger;
    sd_bus_message* reply = nullptr;
    const char* text = nullptr;
    if (sd_bus_call_method(client_, kPortal, kPath, kMock, "BoundTrigger", nullptr, &reply, "s",
                           shortcut.c_str()) >= 0 &&
        sd_bus_message_read(reply, "s", &text) >= 0 && text != nullptr) {
        // The string belongs to reply and is gone after the unref, so it is copied first.
        trigger = text;
    }
    sd_bus_message_unref(reply);
    return trigger;
}

// Up to 1000 tries with 10 ms between them make about ten seconds, plus the time of the calls. An
// empty trigger counts as not bound.
bool PortalStandIn::WaitBound(const std::string& shortcut) {
    for (int i = 0; i < 1000; ++i) {
        if (!BoundTrigger(shortcut).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool PortalStandIn::SetBindResponse(std::uint32_t response) {
    return sd_bus_call_method(client_, kPortal, kPath, kMock, "SetBindResponse", nullptr, nullptr,
                              "u", response) >= 0;
}

unsigned PortalStandIn::OpenSessions() {
    std::uint32_t count = 0;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(client_, kPortal, kPath, kMock, "OpenSessions", nullptr, &reply, "") >=
        0) {
        sd_bus_message_read(reply, "u", &count);
    }
    sd_bus_message_unref(reply);
    return count;
}

// The flag is passed as an int because sd-bus takes "b" arguments as int from the variable
// argument list.
bool PortalStandIn::RequireAppId(bool required) {
    return sd_bus_call_method(client_, kPortal, kPath, kMock, "RequireAppId", nullptr, nullptr, "b",
                              required ? 1 : 0) >= 0;
}

std::string PortalStandIn::AppIdOf(const std::string& shortcut) {
    std::string id;
    sd_bus_message* reply = nullptr;
    const char* text = nullptr;
    if (sd_bus_call_method(client_, kPortal, kPath, kMock, "AppIdOf", nullptr, &reply, "s",
                           shortcut.c_str()) >= 0 &&
        sd_bus_message_read(reply, "s", &text) >= 0 && text != nullptr) {
        id = text;
    }
    sd_bus_message_unref(reply);
    return id;
}

std::string PortalStandIn::SessionOf(const std::string& shortcut) {
    std::string session;
    sd_bus_message* reply = nullptr;
    const char* text = nullptr;
    if (sd_bus_call_method(client_, kPortal, kPath, kMock, "SessionOf", nullptr, &reply, "s",
                           shortcut.c_str()) >= 0 &&
        sd_bus_message_read(reply, "s", &text) >= 0 && text != nullptr) {
        session = text;
    }
    sd_bus_message_unref(reply);
    return session;
}

// True only when the call succeeded and the mock answered true.
bool PortalStandIn::CloseSession(const std::string& shortcut) {
    int closed = 0;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(client_, kPortal, kPath, kMock, "CloseSession", nullptr, &reply, "s",
                           shortcut.c_str()) >= 0) {
        sd_bus_message_read(reply, "b", &closed);
    }
    sd_bus_message_unref(reply);
    return closed != 0;
}

// Derives the receiver from the session handle instead of asking the bus. Returns false when the
// handle has no /session/ part, which includes the empty string SessionOf gives for an unbound
// shortcut.
bool PortalStandIn::ForgeActivated(const std::string& session, const std::string& shortcut) {
    // The session handle names its owner: .../session/1_23/TOKEN belongs to :1.23.
    const std::string marker = "/session/";
    const size_t start = session.find(marker);
    if (start == std::string::npos) {
        return false;
    }
    // For .../session/1_23/abc this leaves "1_23/abc"; cutting at the slash and adding the colon
    // gives ":1_23", and the loop turns it into ":1.23". Object paths cannot contain dots, which
    // is why the handle carries underscores.
    std::string owner = session.substr(start + marker.size());
    owner = ":" + owner.substr(0, owner.find('/'));
    for (char& c : owner) {
        c = c == '_' ? '.' : c;
    }
    // A destination makes the signal unicast, so it arrives without depending on the receiver's
    // match rules. In "osta{sv}" the final 0 is the number of dictionary entries, and the
    // timestamp must be a true 64-bit value because it travels through variable arguments.
    // sd_bus_send may only queue the message, so the flush pushes it out before returning.
    sd_bus_message* signal = nullptr;
    const bool sent =
        sd_bus_message_new_signal(client_, &signal, kPath, "org.freedesktop.portal.GlobalShortcuts",
                                  "Activated") >= 0 &&
        sd_bus_message_set_destination(signal, owner.c_str()) >= 0 &&
        sd_bus_message_append(signal, "osta{sv}", session.c_str(), shortcut.c_str(),
                              std::uint64_t{1}, 0) >= 0 &&
        sd_bus_send(client_, signal, nullptr) >= 0 && sd_bus_flush(client_) >= 0;
    sd_bus_message_unref(signal);
    return sent;
}

}  // namespace orvalen::test
