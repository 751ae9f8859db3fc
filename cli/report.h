#pragma once

// What orvalen-cli prints: one report per thing that happened (an event of "run", the answer of a
// one-shot command), as a line of text for a person or as one JSON object for a script.

#include <string>
#include <utility>
#include <vector>

#include "control/bus_values.h"

namespace orvalen::cli {

struct Report {
    std::string event;  // "signed_in", "link_up", ...; empty for a one-shot answer
    std::vector<std::pair<std::string, control::Value>> fields;
    std::string text;  // the line a person reads
};

// One JSON object on one line: {"event": ..., then the fields in order}.
std::string AsJson(const Report& report);

}  // namespace orvalen::cli
