#pragma once

// The remembered login of a window. Its keyring calls run on a thread of their own, one after
// another in the order asked, so that a keyring that prompts (a new keyring's password, which
// waits for the user) or does not answer never holds the window; each answer comes back through
// deliver, on the window's thread, which alone writes config.ini. A store the keyring did not
// take (refused, locked, its prompt dismissed or left unanswered) is remembered for as long as
// the keeper lives: later sign-ins keep the password in config.ini, protected, without asking the
// keyring again.
//
// Threads: every member on the thread deliver brings answers to. Free of Qt.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"

namespace orvalen::settings {

class RememberedLoginKeeper {
  public:
    // Runs a call later on the owner's thread; it may drop calls once the owner is gone.
    using Deliver = std::function<void(std::function<void()>)>;

    explicit RememberedLoginKeeper(Deliver deliver);
    // Waits for the keyring calls asked for as long as one call may take (never for a prompt);
    // those not started by then are dropped, one under way ends on its own, its answer delivered
    // (or dropped) as deliver does.
    ~RememberedLoginKeeper();
    RememberedLoginKeeper(const RememberedLoginKeeper&) = delete;
    RememberedLoginKeeper& operator=(const RememberedLoginKeeper&) = delete;

    // The password remembered for user name: config.ini's answers at once (before this returns),
    // the keyring's once it has answered; empty when neither has one.
    void Read(const std::string& name, std::function<void(const std::string&)> answer);
    // Remembers the login the server took: in the keyring unless it did not take one before, then
    // config.ini is written once the keyring has answered. Never waits for the keyring.
    void Remember(const std::string& name, const std::string& password);
    // Forgets the remembered password: the given entries of Login are written at once with pwd
    // emptied, and this server's items leave the keyring; a store still under way is not
    // written to config.ini.
    void Forget(const std::vector<TextEntry>& entries);

    // Whether a store was not taken by the keyring, so that the password goes to config.ini.
    bool KeyringDeclined() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvalen::settings
