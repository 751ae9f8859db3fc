#pragma once

#include <string>

namespace orvalen {

// Creates or removes the user's entry that starts the program with the desktop session (an XDG
// autostart entry in $XDG_CONFIG_HOME/autostart). Callers do not look at the outcome; it is
// returned for the tests.
bool SetRunAtStartup(const std::string& name, bool enable);

}  // namespace orvalen
