#pragma once

// D-Bus message bodies as a byte program, so that a fuzzer can make any well-formed body: sd-bus
// checks a message's wire form before it delivers it, so what the NetworkManager backend's own
// code parses is any body of any signature, not arbitrary bytes. Each step is one byte of
// opcode and its operands:
//   'B' type value    a basic value (type one of "ybnqiuxtdsog"; strings: length byte, bytes)
//   'O' kind sig      open a container ('a', 'v', 'r', 'e'; sig: length byte, bytes)
//   'C'               close the innermost container
// A step sd-bus refuses is skipped; open containers are closed at the end.

#include <string>
#include <string_view>

#include <systemd/sd-bus.h>

#include "platform/ras/nm_protocol.h"

namespace orvalen::fuzz {

// Appends the program's body to m (not yet sealed).
void AppendProgram(sd_bus_message* m, std::string_view program);

// The program of a body that is settings (a{sa{sv}}) followed by an object path and a text, as
// NetworkManager calls a secret agent's GetSecrets.
std::string SettingsProgram(const platform::ras::nm::Settings& settings, std::string_view path,
                            std::string_view text);

// One step of a dial's signals: which signal (a byte: 0 VPN state, 1 active state, 2 vanished)
// and its two numbers (uu), as the signal carries them.
std::string StateProgram(uint8_t which, uint32_t state, uint32_t reason);

// A bus object that makes messages without talking to any bus; nullptr when sd-bus refuses.
sd_bus* DetachedBus();

}  // namespace orvalen::fuzz
