#pragma once

#include <string>

namespace orvalen::platform {

// Start with the desktop session: the user's XDG autostart entry
// <UserConfigDir()>/autostart/<name>.desktop that runs programPath (an absolute path); the
// folders are made (0700) when missing. enable=false removes the entry; removing an absent entry
// changes nothing and succeeds. Returns false (and changes nothing) when the folder cannot be made
// or written, or the name/path cannot be expressed safely (a '/' in the name, control characters,
// a relative program path).
bool SetAutostartEntry(const std::string& name, const std::string& programPath, bool enable);

bool AutostartEntryExists(const std::string& name);

}  // namespace orvalen::platform
