#include "app/remembered_password.h"

#include "app/server_address.h"
#include "app/text_convert.h"
#include "app/trace.h"
#include "platform/secret/secret_service.h"

namespace orvalen::settings {

namespace {

platform::SecretKey KeyOf(std::string_view name) {
    platform::SecretKey key{std::string(kPasswordSchema),
                            {{std::string(kServerAttribute), ServerHostName()}}};
    if (!name.empty()) {
        key.attributes.emplace(kUserAttribute, StringToUtf8(name));
    }
    return key;
}

}  // namespace

std::string ReadRememberedPassword(std::string_view name) {
    // A pwd in config.ini is never older than the keyring's item: a store in the keyring empties
    // it, and it is written only when the keyring refused (and may still hold an older one).
    std::string inFile = ReadText(kLogin, kPwd);
    if (!inFile.empty() || name.empty()) {
        return inFile;
    }
    platform::SecretLookup found = platform::LookUpSecret(KeyOf(name));
    if (found.status != platform::SecretStatus::kOk &&
        found.status != platform::SecretStatus::kNotFound &&
        found.status != platform::SecretStatus::kNoService) {
        Trace("Remembered password: keyring not read (%s)\n",
              platform::SecretStatusName(found.status));
    }
    return Utf8ToString(found.secret);
}

bool RememberLogin(std::string_view name, std::string_view password,
                   const std::vector<TextEntry>& extra) {
    // The keyring keeps text in UTF-8; the program's narrow text is code page 936.
    const std::string label = "Orvalen: " + StringToUtf8(name) + "@" + ServerHostName();
    const platform::SecretStatus stored =
        name.empty() || password.empty()
            ? platform::SecretStatus::kFailed
            : platform::StoreSecret(KeyOf(name), label, StringToUtf8(password));
    const bool inKeyring = stored == platform::SecretStatus::kOk;
    if (!inKeyring && stored != platform::SecretStatus::kNoService && !password.empty()) {
        Trace("Remembered password: keyring refused (%s), kept in config.ini\n",
              platform::SecretStatusName(stored));
    }
    const std::string previousName = ReadText(kLogin, kName);
    std::vector<TextEntry> entries = {
        {kRememberPwd, "1"}, {kName, name}, {kPwd, inKeyring ? std::string_view() : password}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    const bool written = WriteTexts(kLogin, entries);
    // Another user's password was remembered before: only one login is remembered.
    if (inKeyring && previousName != name && !previousName.empty()) {
        platform::RemoveSecrets(KeyOf(previousName));
    }
    return written;
}

bool ForgetRememberedPassword(const std::vector<TextEntry>& entries) {
    const platform::SecretStatus removed = platform::RemoveSecrets(KeyOf({}));
    const bool keyringClear =
        removed == platform::SecretStatus::kOk || removed == platform::SecretStatus::kNoService;
    if (!keyringClear) {
        Trace("Remembered password: keyring item not removed (%s)\n",
              platform::SecretStatusName(removed));
    }
    std::vector<TextEntry> all;
    for (const TextEntry& entry : entries) {
        if (entry.key != kPwd) {
            all.push_back(entry);
        }
    }
    all.push_back({kPwd, ""});
    return WriteTexts(kLogin, all) && keyringClear;
}

}  // namespace orvalen::settings
