#pragma once

// Secrets kept by the desktop's Secret Service (the keyring of GNOME, KDE and others), through
// libsecret. Knows nothing of the program: the caller names its schema and the attributes that
// find an item.
//
// Every call runs on a thread of its own and is waited for at most the time-out given, so a
// keyring that prompts, is locked or does not answer never holds the caller longer than that; a
// call cut off is cancelled and its result dropped.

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
    kTimedOut,   // no answer within the time-out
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

// Stores secret under key in the default keyring (replacing an item with the same attributes);
// label is what the keyring's own tools show.
SecretStatus StoreSecret(const SecretKey& key, std::string_view label, std::string_view secret,
                         std::chrono::milliseconds timeout = kSecretTimeout);

// The secret stored under key.
SecretLookup LookUpSecret(const SecretKey& key, std::chrono::milliseconds timeout = kSecretTimeout);

// Removes every item of the schema that has these attributes (the others of the schema stay);
// kOk also when there was none; kLocked when one is in a locked keyring (it stays there).
SecretStatus RemoveSecrets(const SecretKey& key,
                           std::chrono::milliseconds timeout = kSecretTimeout);

// A short English name for traces.
const char* SecretStatusName(SecretStatus status);

}  // namespace orvalen::platform
