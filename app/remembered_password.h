#pragma once

// The remembered login's password. Where the session has a Secret Service (the desktop's
// keyring), it is kept there under the program's own schema, found by the server's host name and
// the user name, and Login/pwd in config.ini stays empty; where there is none, or the keyring is
// locked or refuses, it is kept protected in config.ini as before (a trace says why). A pwd in
// config.ini is always still read, and the next remembering moves it into the keyring.
//
// Each keyring call is bounded (platform/secret), but a prompt of the keyring waits for the user:
// a window makes these calls off its UI thread (app/remembered_login_keeper.h), and writes
// config.ini on its own thread with the halves below.

#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "platform/secret/secret_service.h"

namespace orvalen::settings {

// The schema and attribute names of the keyring items.
inline constexpr std::string_view kPasswordSchema = "org.orvalen.Orvalen.Password";
inline constexpr std::string_view kServerAttribute = "server";
inline constexpr std::string_view kUserAttribute = "user";

// ---- The halves: the keyring's (blocking, any thread) and config.ini's --------------------------

// pwd of config.ini, unprotected; empty when it holds none.
std::string ReadRememberedPasswordFromFile();
// The keyring's password for user name (empty when it has none or cannot be read; a trace says
// why).
std::string LookUpRememberedPassword(std::string_view name);
// Stores the password in the keyring; kFailed for an empty name or password.
platform::SecretStatus StoreRememberedPassword(std::string_view name, std::string_view password);
// Removes this server's items of user name from the keyring (empty name: of every user).
platform::SecretStatus RemoveRememberedPasswords(std::string_view name);
// Writes the remembered login to config.ini in one write: remember_pwd=1, name, and pwd (empty
// when the keyring stored it, else protected), plus extra entries of the same section.
bool WriteRememberedLogin(std::string_view name, std::string_view password,
                          platform::SecretStatus stored, const std::vector<TextEntry>& extra = {});
// Writes the given entries of Login with pwd emptied, in one write.
bool WriteForgottenLogin(const std::vector<TextEntry>& entries);

// ---- The whole of each, blocking (a program without a window) -----------------------------------

// The password remembered for user name: config.ini's where it holds one (an earlier version's,
// or one the keyring refused), else the keyring's; empty when neither has one.
std::string ReadRememberedPassword(std::string_view name);

// Remembers the login: Login's remember_pwd=1, name and pwd in one write of config.ini (pwd empty
// when the keyring took the password), plus extra entries of the same section. False when the
// password could be kept nowhere.
bool RememberLogin(std::string_view name, std::string_view password,
                   const std::vector<TextEntry>& extra = {});

// Forgets the remembered password: this server's items leave the keyring, then the given entries
// of Login are written with pwd emptied. False when the keyring kept an item it was asked to
// remove (a trace says so) or the file could not be written.
bool ForgetRememberedPassword(const std::vector<TextEntry>& entries);

}  // namespace orvalen::settings
