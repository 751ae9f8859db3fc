#pragma once

// The replacement script: a POSIX shell script in the data folder that waits until the old
// program has exited, keeps the old program file under another name, renames the update the
// program staged beside it over the program file, and starts it as the old program was started.
// The new program must then say that it has started (ConfirmUpdateStart) within a bound; if it
// ends first or stays silent (a release that cannot load on this machine, one that hangs), it is
// stopped, the old file is put back and started. Whatever fails, a program is started again: on
// a failure the old one, and the reason goes to a log the program shows at its next start.

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvalen::update {

// How long the script waits for the old program to end before it gives up.
inline constexpr int kScriptWaitSeconds = 30;
// How long the new program has to say that it has started.
inline constexpr int kStartConfirmSeconds = 30;
// The variable that tells a program started by the script where to say so.
inline constexpr char kStartedVariable[] = "ORVALEN_UPDATE_STARTED";

struct ScriptPlan {
    pid_t oldProgram = ::getpid();
    std::string programPath;
    std::vector<std::string> programArguments;
    std::string stagedPath;   // the checked update beside the program (StageVerifiedUpdate)
    std::string logPath;      // where a failure's reason is appended
    std::string startedPath;  // the file the new program creates once it has started
    int waitSeconds = kScriptWaitSeconds;
    int startSeconds = kStartConfirmSeconds;
};

// A word for sh that stands for exactly text, whatever characters it holds.
std::string ShellQuote(std::string_view text);

// The script's text. The program file is replaced by a rename in its own folder, so that its
// path (and the autostart entry that names it) stays right.
std::string UpdateScriptText(const ScriptPlan& plan);

// Writes the script (0700, replaced in one step) and starts it with /bin/sh in a session of its
// own. False when it could not be written or started.
bool WriteUpdateScript(const std::string& scriptPath, const ScriptPlan& plan);

// Called by the program once it is up: if the replacement script started it, the script is told
// so (the file kStartedVariable names is created; never one that is there already). The variable
// stays in the environment (changing it while threads run is not safe): a later script removes
// the file before it starts a program, so what inherits it can tell that script nothing.
void ConfirmUpdateStart();

// What the script left in the log at path since it was last taken (at most its last 4 KiB), and
// the log removed; empty when there is none.
std::string TakeUpdateLog(const std::string& path);

}  // namespace orvalen::update
