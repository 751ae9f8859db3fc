/*
 * Keeps one remembered login in two places, the keyring and Login in config.ini, and decides which
 * of them holds the password. The result of the keyring store is passed to WriteRememberedLogin,
 * which then writes pwd either empty or filled. Reading asks the file first and the keyring only
 * if the file has nothing. RememberLogin, ReadRememberedPassword and ForgetRememberedPassword
 * chain these halves in one blocking call.
 */
#include "app/remembered_password.h"

#include "app/server_address.h"
#include "app/text_convert.h"
#include "app/trace.h"

namespace orvalen::settings {

namespace {

platform::SecretKey KeyOf(std::string_view name) {
    platform::SecretKey key{std::string(kPasswordSchema),
                            {{std::string(kServerAttribute), ServerHostName()}}};
    // Without a name the key carries the server alone, which is how a removal covers every user of
    // that server.
    if (!name.empty()) {
        key.attributes.emplace(kUserAttribute, StringToUtf8(name));
    }
    return key;
}

}  // namespace

std::string ReadRememberedPasswordFromFile() {
    return ReadText(kLogin, kPwd);
}

std::string LookUpRememberedPassword(std::string_view name) {
    platform::SecretLookup found = platform::LookUpSecret(KeyOf(name));
    // An item that does not exist and a session without a keyring are ordinary outcomes, so
    // neither is traced.
    if (found.status != platform::SecretStatus::kOk &&
        found.status != platform::SecretStatus::kNotFound &&
        found.status != platform::SecretStatus::kNoService) {
        Trace("Remembered password: keyring not read (%s)\n",
              platform::SecretStatusName(found.status));
    }
    return Utf8ToString(found.secret);
}

platform::SecretStatus StoreRememberedPassword(std::string_view name, std::string_view password) {
    if (name.empty() || password.empty()) {
        return platform::SecretStatus::kFailed;
    }
    // The keyring keeps text in UTF-8; the program's narrow text is code page 936.
    const std::string label = "Orvalen: " + StringToUtf8(name) + "@" + ServerHostName();
    return platform::StoreSecret(KeyOf(name), label, StringToUtf8(password));
}

platform::SecretStatus RemoveRememberedPasswords(std::string_view name) {
    const platform::SecretStatus removed = platform::RemoveSecrets(KeyOf(name));
    if (removed != platform::SecretStatus::kOk && removed != platform::SecretStatus::kNoService) {
        Trace("Remembered password: keyring item not removed (%s)\n",
              platform::SecretStatusName(removed));
    }
    return removed;
}

bool WriteRememberedLogin(std::string_view name, std::string_view password,
                          platform::SecretStatus stored, const std::vector<TextEntry>& extra) {
    const bool inKeyring = stored == platform::SecretStatus::kOk;
    // An empty password leaves nothing to keep, so its kFailed is not traced as a refusal.
    if (!inKeyring && stored != platform::SecretStatus::kNoService && !password.empty()) {
        Trace("Remembered password: keyring refused (%s), kept in config.ini\n",
              platform::SecretStatusName(stored));
    }
    // Once the keyring has the password, pwd must be emptied: an older one left in the file would
    // win over the new item at the next read.
    std::vector<TextEntry> entries = {
        {kRememberPwd, "1"}, {kName, name}, {kPwd, inKeyring ? std::string_view() : password}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return WriteTexts(kLogin, entries);
}

bool WriteForgottenLogin(const std::vector<TextEntry>& entries) {
    std::vector<TextEntry> all;
    for (const TextEntry& entry : entries) {
        // A pwd passed in by the caller is dropped in favour of the empty one added after the
        // loop.
        if (entry.key != kPwd) {
            all.push_back(entry);
        }
    }
    all.push_back({kPwd, ""});
    return WriteTexts(kLogin, all);
}

std::string ReadRememberedPassword(std::string_view name) {
    // A pwd in config.ini is never older than the keyring's item: a store in the keyring empties
    // it, and it is written only when the keyring refused (and may still hold an older one).
    std::string inFile = ReadRememberedPasswordFromFile();
    // With an empty name the lookup would match on the server alone and could return another
    // user's password.
    if (!inFile.empty() || name.empty()) {
        return inFile;
    }
    return LookUpRememberedPassword(name);
}

bool RememberLogin(std::string_view name, std::string_view password,
                   const std::vector<TextEntry>& extra) {
    const platform::SecretStatus stored = StoreRememberedPassword(name, password);
    // Read before the write below replaces it. If "anna" was stored and "ben" signs in, this still
    // yields "anna", whose keyring item is then removed.
    const std::string previousName = ReadText(kLogin, kName);
    const bool written = WriteRememberedLogin(name, password, stored, extra);
    // Another user's password was remembered before: only one login is remembered.
    if (stored == platform::SecretStatus::kOk && previousName != name && !previousName.empty()) {
        RemoveRememberedPasswords(previousName);
    }
    return written;
}

bool ForgetRememberedPassword(const std::vector<TextEntry>& entries) {
    const platform::SecretStatus removed = RemoveRememberedPasswords({});
    const bool keyringClear =
        removed == platform::SecretStatus::kOk || removed == platform::SecretStatus::kNoService;
    // The file write comes first in the condition, so pwd is emptied even when the keyring kept
    // its item.
    return WriteForgottenLogin(entries) && keyringClear;
}

}  // namespace orvalen::settings
