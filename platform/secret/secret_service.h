#pragma once

// Secrets kept by the desktop's Secret Service (the keyring of GNOME, KDE and others), through
// libsecret. Knows nothing of the program: the caller names its schema and the attributes that
// find an item.
//
// Every call runs on a thread of its own and is waited for at most the time-out given while the
// keyring has not answered, so a keyring that is locked or does not answer never holds the
// caller longer than that; a call cut off is cancelled and its result dropped. A prompt the
// keyring shows (a new keyring's password, an unlock) waits for a person instead: while it is
// up the call is given the prompt's time-out, and the short one again once it has completed.
// Calls block their caller: a user interface makes them from a thread of its own.

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace orvalen::platform {

enum class SecretStatus {
    kOk,
    kNotFound,   // a lookup found no item (not an error)
    kNoService,  // no session bus, or nothing on it serves secrets
    kLocked,     // the keyring is locked and was not unlocked
    kTimedOut,   // no answer within the time-out (or no one answered a prompt in its time)
    kDismissed,  // the keyring's prompt was dismissed by the user
    kFailed,     // the service refused for another reason
};

// Where items are found: a schema name ("org.example.Program.Password") and the attribute values.
struct SecretKey {
    std::string schema;
    std::map<std::string, std::string> attributes;
};

struct SecretLookup {
    SecretStatus status = SecretStatus::kFailed;
    std::string secret;  // when kOk
};

inline constexpr std::chrono::milliseconds kSecretTimeout{3000};
// A person's time to answer the keyring's prompt.
inline constexpr std::chrono::milliseconds kSecretPromptTimeout{std::chrono::minutes(5)};

// Stores secret under key in the default keyring (replacing an item with the same attributes);
// label is what the keyring's own tools show.
// With no default keyring the Secret Service asks the user for a new one's password (a prompt);
// kDismissed when the user dismissed it.
SecretStatus StoreSecret(const SecretKey& key, std::string_view label, std::string_view secret,
                         std::chrono::milliseconds timeout = kSecretTimeout,
                         std::chrono::milliseconds promptTimeout = kSecretPromptTimeout);

// The secret stored under key.
SecretLookup LookUpSecret(const SecretKey& key, std::chrono::milliseconds timeout = kSecretTimeout);

// Removes every item of the schema that has these attributes (the others of the schema stay);
// kOk also when there was none; kLocked when one is in a locked keyring (it stays there).
SecretStatus RemoveSecrets(const SecretKey& key,
                           std::chrono::milliseconds timeout = kSecretTimeout);

// A short English name for traces.
const char* SecretStatusName(SecretStatus status);

}  // namespace orvalen::platform
