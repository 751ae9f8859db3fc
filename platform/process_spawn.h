#pragma once

#include <string>
#include <vector>

namespace orvalen::platform {

// Starts program (a path; no shell, no PATH lookup) with args in a new session, standard streams
// on /dev/null, no inherited descriptors beyond them. The child is reaped in the background.
// Returns whether the program was started.
bool SpawnDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace orvalen::platform
