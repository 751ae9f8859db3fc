#pragma once

// orvalen-cli's commands, one file each: "run" owns the link; the others talk to whichever
// process owns it over the control interface.

#include <string>
#include <vector>

namespace orvalen::cli {

struct Command {
    const char* name;
    const char* usage;    // its options, for --help
    const char* summary;  // one line
    // nothing for "run", which is the program orvalen-cli-run
    int (*run)(const std::vector<std::string>& arguments);
};

int RunCommand(const std::vector<std::string>& arguments);
int StatusCommand(const std::vector<std::string>& arguments);
int SwitchCommand(const std::vector<std::string>& arguments);
int DisconnectCommand(const std::vector<std::string>& arguments);
int LinesCommand(const std::vector<std::string>& arguments);

// Prints what went wrong with the command line and returns the usage exit code.
int UsageError(const std::string& why);

}  // namespace orvalen::cli
