#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::platform {

// Private-profile (INI) access with the Windows semantics the program relies on:
// - sections and keys compare case-insensitively (ASCII); white space around keys and values is
//   trimmed; a value in matching double quotes comes back without them; lines end in \n or \r\n;
// - narrow byte text throughout, no conversion;
// - a missing, unreadable, empty or garbled file reads as "nothing there" (the defaults).
// Nothing is cached: every call reads the file.

// The leading decimal number of the value (optional sign); a value that does not start with a
// number reads as 0; an absent key, section or file, or an empty value, gives defaultValue.
// Numbers beyond the int range saturate.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::string& path);

// The value (or defaultValue when the key is absent) as read through a buffer of bufferSize
// bytes: at most bufferSize-1 bytes come back.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& path,
                                    std::size_t bufferSize = 260);

// Sets key=value in section, creating the file, the section or the key as needed; every other
// line, comment and key order is kept. The file is replaced atomically (mode 0600), so a failure
// leaves the old file as it was and returns false. Names or a value that would change the file's
// structure (line breaks, NUL, '=' in a key, ']' in a section, empty names) are refused (false).
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path);

// Several keys set as WritePrivateProfileString sets each, in order, with one replacement of the
// file (a first start writes its defaults without waiting for the disk once per key). When one
// entry is refused nothing is written (false).
struct ProfileEntry {
    std::string_view section;
    std::string_view key;
    std::string_view value;
};
bool WritePrivateProfileStrings(const std::vector<ProfileEntry>& entries, const std::string& path);

}  // namespace orvalen::platform
