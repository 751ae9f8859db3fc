/*
 * Replaces the running program by way of a detached shell script, since the swap has to outlast
 * the process that asks for it. WriteUpdateScript stores the text that UpdateScriptText builds and
 * launches it; the script then waits for the old process to end. The new program answers through
 * ConfirmUpdateStart, whose marker file the script polls for. A failure comes back as a log line,
 * which TakeUpdateLog hands over at a later start.
 */
#include "update/update_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/atomic_file.h"
#include "platform/process_spawn.h"

namespace orvalen::update {

namespace {

constexpr size_t kLogShown = 4096;

}  // namespace

// Inside single quotes the shell treats every character but the quote itself as plain text. Each
// quote therefore closes the string, adds an escaped one and reopens it: it's becomes 'it'\''s'.
// Empty text gives '', still one argument.
std::string ShellQuote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string UpdateScriptText(const ScriptPlan& plan) {
    const std::string waitSeconds = std::to_string(plan.waitSeconds);
    const std::string startSeconds = std::to_string(plan.startSeconds);
    std::string arguments;
    for (const std::string& argument : plan.programArguments) {
        arguments += " " + ShellQuote(argument);
    }
    // The backup stays in the program's own directory, so putting it back is a plain rename:
    // /opt/a/prog gives /opt/a/.prog.previous, and a bare prog gives .prog.previous.
    const size_t slash = plan.programPath.rfind('/');
    const std::string backup = slash == std::string::npos
                                   ? "." + plan.programPath + ".previous"
                                   : plan.programPath.substr(0, slash + 1) + "." +
                                         plan.programPath.substr(slash + 1) + ".previous";
    std::string text;
    text += "#!/bin/sh\n";
    text += "# Written by Orvalen's updater: once the old program has exited, the checked update\n";
    text += "# it staged beside itself takes the program file's place by a rename and is started\n";
    text += "# as the old program was. The old file is kept until the new program says it has\n";
    text += "# started; if it does not, the old file is put back. On any failure the old program\n";
    text += "# is started again and the reason goes to the log, which the program shows at its\n";
    text += "# next start.\n";
    text += "old_pid=" + std::to_string(plan.oldProgram) + "\n";
    text += "program=" + ShellQuote(plan.programPath) + "\n";
    text += "staged=" + ShellQuote(plan.stagedPath) + "\n";
    text += "backup=" + ShellQuote(backup) + "\n";
    text += "log=" + ShellQuote(plan.logPath) + "\n";
    text += "started=" + ShellQuote(plan.startedPath) + "\n";
    // Kept as the script's positional parameters, so "$@" passes each argument on as one word,
    // spaces included, to the new program or the old.
    text += "set --" + arguments + "\n";
    // Empty means no failure so far. Set explicitly, or a variable of that name in the inherited
    // environment would skip the replacement.
    text += "reason=\n";
    text += "\n";
    text += "# Whether a process runs (a zombie counts as gone).\n";
    text += "alive() {\n";
    text +=
        "  [ -e \"/proc/$1\" ] && ! grep -q '^State:[[:space:]]*Z' \"/proc/$1/status\" "
        "2>/dev/null\n";
    text += "}\n";
    text += "\n";
    text += "# Wait for the old program by its process id, at most " + waitSeconds + " s.\n";
    text += "waited=0\n";
    text += "while alive \"$old_pid\"; do\n";
    // Counted in rounds of 0.1 s: a limit of 30 s gives 300 rounds.
    text += "  if [ \"$waited\" -ge " + std::to_string(plan.waitSeconds * 10) + " ]; then\n";
    text += "    reason=\"the old program (process $old_pid) did not end within " + waitSeconds +
            " s\"\n";
    text += "    break\n";
    text += "  fi\n";
    text += "  sleep 0.1\n";
    text += "  waited=$((waited + 1))\n";
    text += "done\n";
    text += "\n";
    text += "if [ -z \"$reason\" ]; then\n";
    // A leftover marker would pass for the new program's confirmation, and a leftover backup would
    // make ln fail.
    text += "  rm -f -- \"$started\" \"$backup\"\n";
    // A hard link comes first, with a copy where linking fails. Either way the program's path
    // never goes missing, and the rename below replaces only the name, so a linked backup keeps
    // the old contents.
    text += "  if ! error=$(LC_ALL=C ln -- \"$program\" \"$backup\" 2>&1) &&\n";
    text += "     ! error=$(LC_ALL=C cp -p -- \"$program\" \"$backup\" 2>&1); then\n";
    text += "    reason=\"the old program could not be kept: $error\"\n";
    text += "  elif ! error=$(LC_ALL=C mv -fT -- \"$staged\" \"$program\" 2>&1); then\n";
    text += "    reason=\"the update could not take the program file's place: $error\"\n";
    text += "    rm -f -- \"$backup\"\n";
    text += "  else\n";
    text += "    # Started in the background to be watched; with the signals a started program\n";
    text += "    # has, not the ones sh gives a background command.\n";
    // The variable is set for the new program alone; the old one, started again at the end, does
    // not get it from here. env turns into the program it runs, so $! is that program's process
    // id.
    text += "    " + std::string(kStartedVariable) +
            "=\"$started\" env --default-signal=INT,QUIT \"$program\" \"$@\" &\n";
    text += "    new_pid=$!\n";
    text += "    waited=0\n";
    text += "    while [ ! -e \"$started\" ] && alive \"$new_pid\" && [ \"$waited\" -lt " +
            std::to_string(plan.startSeconds * 10) + " ]; do\n";
    text += "      sleep 0.1\n";
    text += "      waited=$((waited + 1))\n";
    text += "    done\n";
    // The marker is tested before the process: a program that confirmed and has already exited
    // still counts as started.
    text += "    if [ -e \"$started\" ]; then\n";
    text += "      rm -f -- \"$started\" \"$backup\"\n";
    text += "      exit 0\n";
    text += "    fi\n";
    text += "    if alive \"$new_pid\"; then\n";
    text += "      reason=\"the new program did not say within " + startSeconds +
            " s that it had started\"\n";
    text += "      kill -TERM \"$new_pid\" 2>/dev/null\n";
    text += "      waited=0\n";
    // 50 rounds of 0.1 s give it about 5 s to end by itself before SIGKILL.
    text += "      while alive \"$new_pid\" && [ \"$waited\" -lt 50 ]; do\n";
    text += "        sleep 0.1\n";
    text += "        waited=$((waited + 1))\n";
    text += "      done\n";
    text += "      kill -KILL \"$new_pid\" 2>/dev/null\n";
    text += "      wait \"$new_pid\"\n";
    text += "    else\n";
    text += "      wait \"$new_pid\"\n";
    // $? is the status wait returned, so no command may come between the two.
    text += "      reason=\"the new program ended before it had started (exit status $?)\"\n";
    text += "    fi\n";
    text += "    rm -f -- \"$started\"\n";
    text += "    if ! error=$(LC_ALL=C mv -fT -- \"$backup\" \"$program\" 2>&1); then\n";
    text += "      reason=\"$reason; the old program could not be put back: $error\"\n";
    // The final exec then runs the old program under its backup name.
    text += "      program=$backup\n";
    text += "    fi\n";
    text += "  fi\n";
    text += "fi\n";
    text += "rm -f -- \"$staged\"\n";
    text +=
        "printf '%s update not applied: %s; the old program was started again\\n' "
        "\"$(date '+%Y-%m-%d %H:%M:%S')\" \"$reason\" >> \"$log\"\n";
    text += "exec \"$program\" \"$@\"\n";
    return text;
}

// True says only that the script was launched, not that the update took place. The process in
// plan.oldProgram has to end within plan.waitSeconds, or the script gives up the replacement.
bool WriteUpdateScript(const std::string& scriptPath, const ScriptPlan& plan) {
    if (!platform::WriteFileAtomically(scriptPath, UpdateScriptText(plan), 0700)) {
        return false;
    }
    return platform::SpawnDetached("/bin/sh", {scriptPath});
}

// Call it only once the start has succeeded: on seeing the marker the script deletes the backup,
// and there is no way back. In an ordinary start the variable is absent and nothing happens.
void ConfirmUpdateStart() {
    const char* path = std::getenv(kStartedVariable);
    if (path == nullptr) {
        return;
    }
    const std::string started = path;
    // Only an absolute path names the same file for the script and for this process, whatever
    // their working directories.
    if (started.empty() || started.front() != '/') {
        return;
    }
    // Created, never written through: an existing file or a link there is left alone.
    const int fd =
        ::open(started.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The file's existence is the whole message, so it stays empty.
    if (fd >= 0) {
        ::close(fd);
    }
}

// Reading removes the log, so a failure is reported once. A missing log gives an empty text.
std::string TakeUpdateLog(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "";
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    std::remove(path.c_str());
    // The script appends, so the newest entries are at the end and the front is cut: of 5000 bytes
    // the first 904 go.
    if (text.size() > kLogShown) {
        text.erase(0, text.size() - kLogShown);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace orvalen::update
