#include "update/update_script.h"

#include "platform/atomic_file.h"
#include "platform/process_spawn.h"

namespace orvalen::update {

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

std::string UpdateScriptText(pid_t oldProgram, const std::string& programPath,
                             const std::string& updatePath) {
    const int waitTenths = kScriptWaitSeconds * 10;
    std::string text;
    text += "#!/bin/sh\n";
    text +=
        "# Written by Orvalen's updater: once the old program has exited, the verified update\n";
    text += "# takes the program file's place and is started.\n";
    text += "old_pid=" + std::to_string(oldProgram) + "\n";
    text += "program=" + ShellQuote(programPath) + "\n";
    text += "update=" + ShellQuote(updatePath) + "\n";
    text += "staged=\"$program.update-$$\"\n";
    text += "\n";
    text += "# Wait for the old program by its process id (a zombie counts as gone), at most " +
            std::to_string(kScriptWaitSeconds) + " s.\n";
    text += "waited=0\n";
    text +=
        "while [ -e \"/proc/$old_pid\" ] && ! grep -q '^State:[[:space:]]*Z' "
        "\"/proc/$old_pid/status\" 2>/dev/null; do\n";
    text += "  [ \"$waited\" -ge " + std::to_string(waitTenths) + " ] && exit 1\n";
    text += "  sleep 0.1\n";
    text += "  waited=$((waited + 1))\n";
    text += "done\n";
    text += "\n";
    text += "# Copied next to the program first, so that the rename stays in one file system.\n";
    text += "if ! cp -f -- \"$update\" \"$staged\" || ! chmod 0755 -- \"$staged\" ||\n";
    text += "   ! mv -f -- \"$staged\" \"$program\"; then\n";
    text += "  rm -f -- \"$staged\"\n";
    text += "  exit 1\n";
    text += "fi\n";
    text += "rm -f -- \"$update\"\n";
    text += "exec \"$program\"\n";
    return text;
}

bool WriteUpdateScript(const std::string& scriptPath, const std::string& programPath,
                       const std::string& updatePath, pid_t oldProgram) {
    const std::string text = UpdateScriptText(oldProgram, programPath, updatePath);
    if (!platform::WriteFileAtomically(scriptPath, text, 0700)) {
        return false;
    }
    return platform::SpawnDetached("/bin/sh", {scriptPath});
}

}  // namespace orvalen::update
