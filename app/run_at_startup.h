#pragma once

#include <string>

namespace orvalen {

// Creates or removes the machine-wide entry that starts the program with the desktop session
// (an XDG autostart entry, writable by an administrator only). Callers do not look at the
// outcome; it is returned for the tests.
bool SetRunAtStartup(const std::string& name, bool enable);

}  // namespace orvalen
