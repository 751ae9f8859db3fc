#pragma once

// The values the control interface carries in its dictionaries (a{sv}), and how they go into and
// come out of an sd-bus message. Free of Qt.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace orvalen::control {

using Value = std::variant<std::string, bool, std::int32_t, std::uint32_t, std::uint64_t>;
using Dict = std::map<std::string, Value>;

// Appends the dictionary as a{sv}; a negative sd-bus error code on failure.
int AppendDict(sd_bus_message* m, const Dict& dict);
// Appends the dictionaries as aa{sv}.
int AppendDicts(sd_bus_message* m, const std::vector<Dict>& dicts);
// Reads an a{sv}; values of other types than Value's are skipped, and when skipped is given, their
// keys go there with their D-Bus signature (so that a caller can be told which key it got wrong).
int ReadDict(sd_bus_message* m, Dict& dict, std::map<std::string, std::string>* skipped = nullptr);
int ReadDicts(sd_bus_message* m, std::vector<Dict>& dicts);

// The D-Bus signature of a value ("s", "b", "i", "u", "t").
const char* SignatureOf(const Value& value);

// The text of a value as a command line prints it.
std::string ToText(const Value& value);

}  // namespace orvalen::control
