#pragma once

// Profiles (nm_protocol.h) in and out of sd-bus messages, as NetworkManager's a{sa{sv}}.

#include <systemd/sd-bus.h>

#include "platform/ras/nm_protocol.h"

namespace orvalen::platform::ras::nm {

// Appends settings as a{sa{sv}}. 0, or a negative errno (such as text that is not UTF-8).
int AppendSettings(sd_bus_message* message, const Settings& settings);

// Reads an a{sa{sv}} at the message's read position into settings. Values of kinds a VPN
// profile does not use are skipped. 0, or a negative errno when the message is not of that form.
int ReadSettings(sd_bus_message* message, Settings& settings);

}  // namespace orvalen::platform::ras::nm
