// orvalen-cli-run: "orvalen-cli run", the owner of the link without a window. orvalen-cli execs it
// with its own command line ("orvalen-cli [--verbose] run ..."), so that the one-shot commands
// load none of what the session needs.

#include <algorithm>
#include <string>
#include <vector>

#include "app/trace.h"
#include "cli/commands.h"
#include "cli/failure.h"
#include "cli/output.h"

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
    const std::vector<std::string> arguments(words.empty() ? words.end() : words.begin() + 1,
                                             words.end());
    SetJsonOutput(std::find(arguments.begin(), arguments.end(), "--json") != arguments.end());
    if (words.empty() || words[0] != "run") {
        return UsageError("this program runs \"orvalen-cli run\" only");
    }
    return RunCommand(arguments);
}
