/*
 * Reads and writes values of config.ini, building its path from the globals on each call, so
 * InitProcessPaths must have run first. Login/pwd alone is treated differently: ReadText
 * unprotects it and WriteTexts protects it, with a key file in the data folder. WriteText and
 * ToggleFlag go through WriteTexts, so that rule holds for them too.
 */
#include "app/settings.h"

#include <strings.h>

#include <optional>
#include <vector>

#include "app/paths.h"
#include "platform/data_protection.h"
#include "platform/ini_file.h"

namespace orvalen::settings {

namespace {

constexpr std::size_t kTextBuffer = 260;
// The protected form of a password is longer than the password; reading it through the
// 260-byte buffer would cut a long one into something that neither unprotects nor is the
// password, so this one key is read whole.
constexpr std::size_t kProtectedBuffer = 4096;

// Ignores case, so "login" with "PWD" is protected as well. Sizes are compared first because the
// views need not end in a null.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsPassword(std::string_view section, std::string_view key) {
    return SameName(section, kLogin) && SameName(key, kPwd);
}

}  // namespace

std::string ConfigFilePath() {
    return FileSystemPath(g_wsCfgFilePath);
}

std::string ProtectionKeyPath() {
    return FileSystemPath(g_wsDataFilePath + L"protect.key");
}

int ReadInt(std::string_view section, std::string_view key, int defaultValue) {
    return platform::GetPrivateProfileInt(section, key, defaultValue, ConfigFilePath());
}

std::string ReadText(std::string_view section, std::string_view key) {
    if (!IsPassword(section, key)) {
        return platform::GetPrivateProfileString(section, key, "", ConfigFilePath(), kTextBuffer);
    }
    const std::string stored =
        platform::GetPrivateProfileString(section, key, "", ConfigFilePath(), kProtectedBuffer);
    if (stored.empty()) {
        return stored;
    }
    if (std::optional<std::string> plain = platform::UnprotectText(stored, ProtectionKeyPath())) {
        return *plain;
    }
    // Text that does not unprotect is taken as a plain password and cut to 259 bytes, like other
    // values.
    return stored.substr(0, kTextBuffer - 1);
}

bool WriteTexts(std::string_view section, const std::vector<TextEntry>& entries) {
    // Protected values are kept here until the one write.
    std::vector<std::string> stored;
    stored.reserve(entries.size());
    bool protectedAll = true;
    for (const TextEntry& entry : entries) {
        // An empty pwd is stored as it is, which ReadText gives back as empty without trying to
        // unprotect it.
        if (!IsPassword(section, entry.key) || entry.value.empty()) {
            stored.emplace_back(entry.value);
            continue;
        }
        std::optional<std::string> protectedValue =
            platform::ProtectText(entry.value, ProtectionKeyPath());
        // One failure does not stop the write: that value goes out empty, the other entries are
        // still stored, and the result is false.
        protectedAll = protectedAll && protectedValue.has_value();
        stored.push_back(protectedValue ? std::move(*protectedValue) : std::string());
    }
    // Built only after stored is complete, so no later growth can move the strings it refers to.
    std::vector<platform::ProfileEntry> profile;
    profile.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        profile.push_back({section, entries[i].key, stored[i]});
    }
    return platform::WritePrivateProfileStrings(profile, ConfigFilePath()) && protectedAll;
}

bool WriteText(std::string_view section, std::string_view key, std::string_view value) {
    return WriteTexts(section, {{key, value}});
}

bool ToggleFlag(std::string_view section, std::string_view key, int defaultValue) {
    // An absent key with default 1 reads as 1, so "0" is written and false returned.
    const bool nowSet = ReadInt(section, key, defaultValue) == 0;
    WriteText(section, key, nowSet ? "1" : "0");
    return nowSet;
}

}  // namespace orvalen::settings
