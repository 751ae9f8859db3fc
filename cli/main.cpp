// orvalen-cli: Orvalen without a window. "run" owns the link and rotates the IP; the other
// commands talk to whichever process owns the link (a run, or the window) over the control
// interface on the session bus.
//
// This program is the one-shot commands alone, a bus call's worth of code: it links sd-bus and
// nothing of the session (Thrift, OpenSSL, the keyring, ...), so that "orvalen-cli status" costs
// about what the bus call does. "run" is the program orvalen-cli-run, which this one execs with
// its own arguments: the same process, so its PID, signals and output are the command's.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/failure.h"
#include "cli/output.h"

namespace orvalen::cli {

namespace {

const Command kCommands[] = {
    {"run",
     "[--rotate-every N] [--reconnect never|1|2|3|4|5|always] [--province NAME] [--line NAME]\n"
     "          [--protocol default|l2tp|pptp] [--static] [--user NAME --password-stdin "
     "[--remember]]\n          [--force] [--seamless] [--json]",
     "sign in, connect and keep the link, switching every N s (at least 15) and reconnecting by "
     "the rule; ends cleanly on SIGINT, SIGTERM, SIGHUP or a closed output",
     nullptr},
    {"status", "[--json]", "what the owner of the link is doing", &StatusCommand},
    {"switch",
     "[--province NAME] [--line NAME] [--protocol default|l2tp|pptp] [--seamless] [--json]",
     "switch the IP now; returns with the new address, or why it failed", &SwitchCommand},
    {"disconnect", "[--json]", "end the link for good (no reconnect)", &DisconnectCommand},
    {"lines", "[--static] [--json]", "the lines the owner holds", &LinesCommand},
};

void PrintCommandHelp(const Command& command) {
    std::fprintf(OutputStream(),
                 "usage: orvalen-cli %s %s\n  %s\n(orvalen-cli --help: every "
                 "command, the settings and the exit codes)\n",
                 command.name, command.usage, command.summary);
}

void PrintHelp(FILE* to) {
    std::fprintf(to,
                 "usage: orvalen-cli [--verbose] COMMAND [OPTIONS]\n"
                 "       orvalen-cli --version | --help | COMMAND --help\n\n"
                 "--verbose writes the program's traces to standard error.\n\nCommands:\n");
    for (const Command& command : kCommands) {
        std::fprintf(to, "  %s %s\n      %s\n", command.name, command.usage, command.summary);
    }
    std::fprintf(
        to,
        "\nrun signs in with the login the window remembers, or with --user and the password\n"
        "read from standard input (--password-stdin; never from the arguments). An option not\n"
        "given comes from the environment (ORVALEN_ROTATE_EVERY, ORVALEN_RECONNECT,\n"
        "ORVALEN_PROTOCOL, ORVALEN_PROVINCE, ORVALEN_LINE, ORVALEN_FORCE=yes), else from\n"
        "config.ini: the reconnect rule and, when automatic switching is on, its interval.\n"
        "--force ends the account's other session; --remember keeps the login once it works.\n"
        "--json prints one JSON object a line, each with an \"event\" of signed_in, lines,\n"
        "connecting, link_up, link_down, waiting, signed_out or error.\n"
        "\nExit codes:\n"
        "  0  done\n"
        "  1  the operation failed (the reason is printed, with the error code where there is "
        "one)\n"
        "  2  the command line was not understood\n"
        "  3  another process (the window, another run) owns the link\n"
        "  4  no process owns the link\n"
        "  5  run: the server refused the sign-in (wrong password, inactive account, ...)\n"
        "  6  run: the account has neither time nor traffic left\n"
        "  7  run: the account is signed in elsewhere (at start without --force, or later)\n"
        "  8  run: the server could not be reached or did not answer; try again later\n"
        "  9  no session bus to reach the owner on\n"
        "  10 the owner is busy (connecting, switching, fetching): try again\n");
}

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, at most U+10FFFF.
bool IsUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1FU;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0FU;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07U;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            point = (point << 6U) | (next & 0x3FU);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Replaces this process with the run program, with the command line as it came; returns only
// when that failed.
int ExecRun(char** argv) {
    std::string program = ORVALEN_RUN_PROGRAM;
    // Beside this program first: the build tree, and a copy run from where it was unpacked.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string beside(self, static_cast<std::size_t>(length));
        beside = beside.substr(0, beside.rfind('/') + 1) + "orvalen-cli-run";
        if (access(beside.c_str(), X_OK) == 0) {
            program = beside;
        }
    }
    execv(program.c_str(), argv);
    const std::string why = std::system_category().message(errno);
    return Fail(kExitFailed,
                {kReasonFailed, "the run program " + program + " cannot be started (" + why + ")",
                 std::nullopt, ""});
}

}  // namespace

}  // namespace orvalen::cli

int main(int argc, char** argv) {
    using namespace orvalen::cli;
    std::vector<std::string> words(argv + 1, argv + argc);
    // Only run traces (orvalen-cli-run takes --verbose itself).
    const auto verbose = std::find(words.begin(), words.end(), "--verbose");
    if (verbose != words.end()) {
        words.erase(verbose);
    }
    if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        PrintHelp(words.empty() ? stderr : OutputStream());
        return words.empty() ? kExitUsage : kExitDone;
    }
    if (words[0] == "--version") {
        std::fprintf(OutputStream(), "orvalen-cli %d.%d.%d.%d\n", ORVALEN_VERSION_MAJOR,
                     ORVALEN_VERSION_MINOR, ORVALEN_VERSION_BUILD, ORVALEN_VERSION_REVISION);
        return kExitDone;
    }
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    // A script that asked for JSON gets its failures as JSON too, also those of the command line.
    SetJsonOutput(std::find(arguments.begin(), arguments.end(), "--json") != arguments.end());
    // Names and lines are matched as UTF-8: a word in another encoding would match nothing and
    // say so only as "no such line".
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!IsUtf8(words[i])) {
            return UsageError("argument " + std::to_string(i + 1) +
                              " is not UTF-8 text; give names in UTF-8 (check the terminal's "
                              "locale)");
        }
    }
    for (const Command& command : kCommands) {
        if (words[0] != command.name) {
            continue;
        }
        if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end() ||
            std::find(arguments.begin(), arguments.end(), "-h") != arguments.end()) {
            PrintCommandHelp(command);
            return kExitDone;
        }
        if (command.run == nullptr) {
            return ExecRun(argv);
        }
        TakeStandardOutput();
        return command.run(arguments);
    }
    return UsageError("unknown command " + words[0]);
}
