/*
 * Runs a mock Secret Service as a child process on the private bus and steers it through a bus
 * connection of the test's own. Start comes first: it spawns the program, waits for its bus name
 * and opens client_, which the other methods use to call the mock interface. Those calls block
 * until the answer is in. A query that fails gives the same neutral result as an empty answer (0,
 * false or an empty string), so 0 prompts can also mean that the call did not succeed.
 */
#include "tests/support/keyring_stand_in.h"

#include <systemd/sd-bus.h>

#include <thread>

namespace orvalen::test {

namespace {

constexpr const char* kService = "org.freedesktop.secrets";
constexpr const char* kPath = "/org/freedesktop/secrets";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

}  // namespace

// Runs before program_ is destroyed, so the connection is flushed and closed while the child is
// still there. sd-bus accepts a null client_, which is what remains when Start was not called.
KeyringStandIn::~KeyringStandIn() {
    sd_bus_flush_close_unref(client_);
}

bool KeyringStandIn::Start(PrivateSessionBus& bus, std::string& why) {
    if (!bus.StartService(program_, "/usr/bin/python3",
                          {"-m", "dbusmock", "--session", "--template", ORVALEN_KEYRING_TEMPLATE},
                          kService, why)) {
        return false;
    }
    // The address and the bus-client flag have to be set before sd_bus_start, which connects. The
    // flag makes sd-bus say Hello to the daemon and get a unique name, without which the daemon
    // would not route its calls.
    if (sd_bus_new(&client_) < 0 || sd_bus_set_address(client_, bus.Address().c_str()) < 0 ||
        sd_bus_set_bus_client(client_, 1) < 0 || sd_bus_start(client_) < 0) {
        why = "no connection of the test's own to the bus";
        return false;
    }
    return true;
}

unsigned KeyringStandIn::CountOf(const char* method) {
    std::uint32_t count = 0;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(client_, kService, kPath, kMock, method, nullptr, &reply, "") >= 0) {
        // The "u" type writes exactly 32 bits, hence std::uint32_t. When reading fails, count
        // keeps its 0.
        sd_bus_message_read(reply, "u", &count);
    }
    sd_bus_message_unref(reply);
    return count;
}

unsigned KeyringStandIn::PromptsShown() {
    return CountOf("PromptsShown");
}

unsigned KeyringStandIn::PromptsOpen() {
    return CountOf("PromptsOpen");
}

// The prompt is checked before the clock, so even a zero timeout asks once.
bool KeyringStandIn::WaitPromptOpen(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (PromptsOpen() == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool KeyringStandIn::CompletePrompt(bool dismissed) {
    // sd-bus stores a "b" value through an int pointer; a bool here would be too small for it.
    int completed = 0;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(client_, kService, kPath, kMock, "CompletePrompt", nullptr, &reply, "b",
                           dismissed ? 1 : 0) >= 0) {
        sd_bus_message_read(reply, "b", &completed);
    }
    sd_bus_message_unref(reply);
    return completed != 0;
}

std::string KeyringStandIn::StoredSecret(const std::string& user) {
    std::string secret;
    sd_bus_message* reply = nullptr;
    const char* text = nullptr;
    if (sd_bus_call_method(client_, kService, kPath, kMock, "StoredSecret", nullptr, &reply, "s",
                           user.c_str()) >= 0 &&
        sd_bus_message_read(reply, "s", &text) >= 0 && text != nullptr) {
        // text points into reply's memory, so it is copied before the reply is released.
        secret = text;
    }
    sd_bus_message_unref(reply);
    return secret;
}

bool KeyringStandIn::AddItem(const std::map<std::string, std::string>& attributes,
                             const std::string& secret) {
    sd_bus_message* call = nullptr;
    bool ok =
        sd_bus_message_new_method_call(client_, &call, kService, kPath, kMock, "AddItem") >= 0 &&
        sd_bus_message_open_container(call, 'a', "{ss}") >= 0;
    // Builds the arguments as a{ss}s, so an empty map still sends a valid empty array. After the
    // first failure ok stays false and the remaining steps are skipped, yet control still reaches
    // the unref below.
    for (const auto& [name, value] : attributes) {
        ok = ok && sd_bus_message_append(call, "{ss}", name.c_str(), value.c_str()) >= 0;
    }
    ok = ok && sd_bus_message_close_container(call) >= 0 &&
         sd_bus_message_append(call, "s", secret.c_str()) >= 0 &&
         sd_bus_call(client_, call, 0, nullptr, nullptr) >= 0;
    sd_bus_message_unref(call);
    return ok;
}

bool KeyringStandIn::SetSearchGate(const std::string& path) {
    return sd_bus_call_method(client_, kService, kPath, kMock, "SetSearchGate", nullptr, nullptr,
                              "s", path.c_str()) >= 0;
}

}  // namespace orvalen::test
