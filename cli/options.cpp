/*
 * Sorts a command's words into flags and name-value pairs by the two sets the caller passes; Has
 * and Value then answer from what Parse stored.
 */
#include "cli/options.h"

namespace orvalen::cli {

bool Options::Parse(const std::vector<std::string>& arguments,
                    const std::set<std::string>& withValue, const std::set<std::string>& flags,
                    std::string& why) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (flags.count(argument) != 0) {
            flags_.insert(argument);
            continue;
        }
        if (withValue.count(argument) == 0) {
            why = "unknown option " + argument;
            return false;
        }
        if (i + 1 >= arguments.size()) {
            why = argument + " needs a value";
            return false;
        }
        // The next word is taken as the value whatever it looks like: "--line --json" stores
        // "--json" as the line and sets no flag. A repeated name keeps its last value.
        values_[argument] = arguments[++i];
    }
    return true;
}

bool Options::Has(const std::string& name) const {
    return flags_.count(name) != 0 || values_.count(name) != 0;
}

std::optional<std::string> Options::Value(const std::string& name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

}  // namespace orvalen::cli
