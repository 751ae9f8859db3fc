#pragma once

// The options of a command: "--name value" and "--flag", nothing positional. Each command says
// which names take a value and which are flags; anything else is a usage error.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvalen::cli {

class Options {
  public:
    // False, with why, when an argument is not one of the names given or lacks its value.
    bool Parse(const std::vector<std::string>& arguments, const std::set<std::string>& withValue,
               const std::set<std::string>& flags, std::string& why);

    bool Has(const std::string& name) const;
    std::optional<std::string> Value(const std::string& name) const;

  private:
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
};

}  // namespace orvalen::cli
