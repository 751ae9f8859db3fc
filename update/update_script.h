#pragma once

// The replacement script: a POSIX shell script in the data folder that waits until the old
// program has exited, puts the verified update in place of the program file and starts it.

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace orvalen::update {

// How long the script waits for the old program to end before it gives up (and leaves the
// update file for the next start).
inline constexpr int kScriptWaitSeconds = 30;

// A word for sh that stands for exactly text, whatever characters it holds.
std::string ShellQuote(std::string_view text);

// The script's text. The program file is replaced by a rename in its own folder, so that its
// path (and the autostart entry that names it) stays right.
std::string UpdateScriptText(pid_t oldProgram, const std::string& programPath,
                             const std::string& updatePath);

// Writes the script (0700, replaced in one step) and starts it with /bin/sh in a session of its
// own; it waits for oldProgram, by default this process. False when it could not be written or
// started.
bool WriteUpdateScript(const std::string& scriptPath, const std::string& programPath,
                       const std::string& updatePath, pid_t oldProgram = ::getpid());

}  // namespace orvalen::update
