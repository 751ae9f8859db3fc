// orvalen-cli: Orvalen without a window. "run" owns the link and rotates the IP; the other
// commands talk to whichever process owns the link (this run, or the window) over the control
// interface on the session bus.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/trace.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "platform/version.h"

namespace orvalen::cli {

namespace {

const Command kCommands[] = {
    {"run",
     "[--rotate-every N] [--reconnect never|1|2|3|4|5|always] [--province NAME] [--line NAME]\n"
     "          [--protocol default|l2tp|pptp] [--static] [--user NAME --password-stdin "
     "[--remember]]\n          [--force] [--seamless] [--json]",
     "sign in, connect and keep the link, switching every N s (at least 15) and reconnecting by "
     "the rule; ends cleanly on SIGINT, SIGTERM, SIGHUP or a closed output",
     &RunCommand},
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

}  // namespace

int UsageError(const std::string& why) {
    std::fprintf(stderr, "orvalen-cli: %s (orvalen-cli --help)\n", why.c_str());
    return kExitUsage;
}

}  // namespace orvalen::cli

int main(int argc, char** argv) {
    using namespace orvalen::cli;
    // The program's traces go to standard error: standard output is for the reports alone. They
    // are for diagnosis (a dozen lines a switch), so only with --verbose; the reports stay.
    TakeStandardOutput();
    std::vector<std::string> words(argv + 1, argv + argc);
    const auto verbose = std::find(words.begin(), words.end(), "--verbose");
    orvalen::SetTraceEnabled(verbose != words.end());
    if (verbose != words.end()) {
        words.erase(verbose);
    }
    if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        PrintHelp(words.empty() ? stderr : OutputStream());
        return words.empty() ? kExitUsage : kExitDone;
    }
    if (words[0] == "--version") {
        const orvalen::platform::ProductVersion v = orvalen::platform::GetProductVersion();
        std::fprintf(OutputStream(), "orvalen-cli %d.%d.%d.%d\n", v.major, v.minor, v.build,
                     v.revision);
        return kExitDone;
    }
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    for (const Command& command : kCommands) {
        if (words[0] == command.name) {
            if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end() ||
                std::find(arguments.begin(), arguments.end(), "-h") != arguments.end()) {
                PrintCommandHelp(command);
                return kExitDone;
            }
            return command.run(arguments);
        }
    }
    return UsageError("unknown command " + words[0]);
}
