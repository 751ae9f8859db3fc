#include "update/update_script.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/atomic_file.h"
#include "platform/process_spawn.h"

namespace orvalen::update {

namespace {

constexpr size_t kLogShown = 4096;

}  // namespace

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
    std::string arguments;
    for (const std::string& argument : plan.programArguments) {
        arguments += " " + ShellQuote(argument);
    }
    std::string text;
    text += "#!/bin/sh\n";
    text += "# Written by Orvalen's updater: once the old program has exited, the checked update\n";
    text += "# it staged beside itself takes the program file's place by a rename and is started\n";
    text += "# as the old program was. On any failure the old program is started again and the\n";
    text += "# reason goes to the log, which the program shows at its next start.\n";
    text += "old_pid=" + std::to_string(plan.oldProgram) + "\n";
    text += "program=" + ShellQuote(plan.programPath) + "\n";
    text += "staged=" + ShellQuote(plan.stagedPath) + "\n";
    text += "log=" + ShellQuote(plan.logPath) + "\n";
    text += "set --" + arguments + "\n";
    text += "reason=\n";
    text += "\n";
    text += "# Wait for the old program by its process id (a zombie counts as gone), at most " +
            waitSeconds + " s.\n";
    text += "waited=0\n";
    text +=
        "while [ -e \"/proc/$old_pid\" ] && ! grep -q '^State:[[:space:]]*Z' "
        "\"/proc/$old_pid/status\" 2>/dev/null; do\n";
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
    text += "  if error=$(LC_ALL=C mv -fT -- \"$staged\" \"$program\" 2>&1); then\n";
    text += "    exec \"$program\" \"$@\"\n";
    text += "  fi\n";
    text += "  reason=\"the update could not take the program file's place: $error\"\n";
    text += "fi\n";
    text += "rm -f -- \"$staged\"\n";
    text +=
        "printf '%s update not applied: %s; the old program was started again\\n' "
        "\"$(date '+%Y-%m-%d %H:%M:%S')\" \"$reason\" >> \"$log\"\n";
    text += "exec \"$program\" \"$@\"\n";
    return text;
}

bool WriteUpdateScript(const std::string& scriptPath, const ScriptPlan& plan) {
    if (!platform::WriteFileAtomically(scriptPath, UpdateScriptText(plan), 0700)) {
        return false;
    }
    return platform::SpawnDetached("/bin/sh", {scriptPath});
}

std::string TakeUpdateLog(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "";
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    std::remove(path.c_str());
    if (text.size() > kLogShown) {
        text.erase(0, text.size() - kLogShown);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace orvalen::update
