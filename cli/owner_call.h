#pragma once

// What the one-shot commands share: the connection to the owner of the link, and how the owner's
// answers and failures are printed and turned into exit codes.

#include <memory>
#include <string>

#include "control/bus_values.h"
#include "control/control_client.h"

namespace orvalen::cli {

// The client of the owner's control interface; nothing (the failure printed) when there is no
// session bus or no process owns the link: then exitCode is set.
std::unique_ptr<control::ControlClient> ConnectToOwner(int& exitCode);

// Prints why a call failed (as JSON too with --json) and gives its exit code.
int CallFailed(const control::CallFailure& failure);

// A status as a person reads it ("connected: 北京东城 10.11.1.2 (l2tp), up 42 s").
std::string StatusText(const control::Dict& status);

}  // namespace orvalen::cli
