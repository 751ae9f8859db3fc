#pragma once

// Access to config.ini. Nothing is cached: every reader asks the file when it needs a value and
// every change is written at once. The remembered password is stored protected; reading it back
// reverses that, and a stored value that is not ours is taken as the password in plain text
// (older files hold it so).

#include <string>
#include <string_view>
#include <vector>

namespace orvalen::settings {

inline constexpr std::string_view kUser = "User";
inline constexpr std::string_view kLogin = "Login";
inline constexpr std::string_view kVpn = "VPN";

// Section User.
inline constexpr std::string_view kAutoChangeIpTime = "auto_changeip_time";
inline constexpr std::string_view kAutoConnectTime = "auto_connect_time";
inline constexpr std::string_view kAutoChangeIp = "auto_changeip";
inline constexpr std::string_view kAutoConnect = "auto_connect";
inline constexpr std::string_view kEnableHotKey = "Enable_HotKey";
inline constexpr std::string_view kFilterIp = "filter_ip";
inline constexpr std::string_view kHotKey = "hot_key";
// 1: a switch dials the new line before it hangs up the old one, where both can be up at once.
inline constexpr std::string_view kSeamlessSwitch = "seamless_switch";
// Section Login.
inline constexpr std::string_view kAutoLogin = "auto_login";
inline constexpr std::string_view kHideInWin = "hide_inwin";
// 1 once the user has been told that closing the window hides it in the tray.
inline constexpr std::string_view kHideNoticeShown = "hide_notice_shown";
inline constexpr std::string_view kRememberPwd = "remember_pwd";
inline constexpr std::string_view kAutoStart = "auto_start";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kPwd = "pwd";
// Section VPN: the pre-shared key of L2TP over IPsec, when it is not the built-in one.
inline constexpr std::string_view kPreSharedKey = "pre_shared_key";

// The settings file as this system's file functions take it.
std::string ConfigFilePath();
// Where the key that protects the remembered password is kept (apart from config.ini).
std::string ProtectionKeyPath();

// Integer read: the value's leading decimal number; text without one reads as 0; an absent
// key, section or file gives defaultValue.
int ReadInt(std::string_view section, std::string_view key, int defaultValue);

// Text read through a 260-byte buffer (at most 259 bytes come back); default empty.
// Login/pwd comes back unprotected.
std::string ReadText(std::string_view section, std::string_view key);

// Text write. Login/pwd is stored protected; if it cannot be protected, an empty value is
// stored rather than the password in the clear, and the write reports failure.
bool WriteText(std::string_view section, std::string_view key, std::string_view value);

// Several texts of one section, each stored as WriteText stores it, in one write of the file
// (each write waits for the disk).
struct TextEntry {
    std::string_view key;
    std::string_view value;
};
bool WriteTexts(std::string_view section, const std::vector<TextEntry>& entries);

// A flag toggle: read with the default, then write "0" if it was non-zero and "1" if zero.
// Returns the new value.
bool ToggleFlag(std::string_view section, std::string_view key, int defaultValue);

}  // namespace orvalen::settings
