#pragma once

// A stand-in of the desktop's Secret Service with no default keyring yet (python-dbusmock with
// tests/keyring/keyring_template.py) on a private session bus: a store opens the keyring's
// prompt for a new keyring's password, which the test answers as the user would.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "tests/support/private_session_bus.h"
#include "tests/support/running_program.h"

typedef struct sd_bus sd_bus;

namespace orvalen::test {

class KeyringStandIn {
  public:
    KeyringStandIn() = default;
    ~KeyringStandIn();
    KeyringStandIn(const KeyringStandIn&) = delete;
    KeyringStandIn& operator=(const KeyringStandIn&) = delete;

    // Starts it on bus; true once it owns org.freedesktop.secrets.
    bool Start(PrivateSessionBus& bus, std::string& why);

    // How many prompts a client showed; how many of them wait for the user now.
    unsigned PromptsShown();
    unsigned PromptsOpen();
    // Waits up to timeout until a prompt waits for the user.
    bool WaitPromptOpen(std::chrono::milliseconds timeout);
    // Answers the open prompt: the new keyring made (and the item stored), or dismissed. False
    // when none was open.
    bool CompletePrompt(bool dismissed);
    // The secret stored for user; empty when none.
    std::string StoredSecret(const std::string& user);
    // An item in a keyring made earlier.
    bool AddItem(const std::map<std::string, std::string>& attributes, const std::string& secret);
    // Searches wait until the file at path exists (empty: they answer at once).
    bool SetSearchGate(const std::string& path);

  private:
    // The count a method of the stand-in's mock interface answers (0 when it does not).
    unsigned CountOf(const char* method);
    RunningProgram program_;
    sd_bus* client_ = nullptr;
};

}  // namespace orvalen::test
