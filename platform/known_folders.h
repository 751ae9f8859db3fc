#pragma once

#include <string>

namespace orvalen::platform {

// The per-user data folder: $XDG_DATA_HOME, or $HOME/.local/share when unset. No trailing slash;
// not created.
std::string LocalAppDataDir();

// Full path of the running program file (/proc/self/exe); empty if it cannot be read.
std::string ExecutablePath();

// The per-user configuration folder: $XDG_CONFIG_HOME, or $HOME/.config when unset. No trailing
// slash; not created.
std::string UserConfigDir();

// The logon session's runtime folder: $XDG_RUNTIME_DIR; when unset, orvalen-<uid> in $TMPDIR (or
// /tmp), created 0700 and checked to be a real folder of ours. Empty when no safe folder is
// available.
std::string RuntimeDir();

}  // namespace orvalen::platform
