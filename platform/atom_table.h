#pragma once

// The global atom table, kept in process: a name gets a 16-bit value from 0xC000 up, shared by
// every caller that adds the same name (names compare without regard to ASCII case) and held
// until each of those callers has deleted it. Thread-safe.

#include <cstdint>
#include <string_view>

namespace orvalen::platform {

inline constexpr std::uint16_t kFirstAtom = 0xC000;

// Adds a reference to name and returns its atom; 0 for an empty name or a full table.
std::uint16_t GlobalAddAtom(std::string_view name);

// Drops one reference; the atom is free again after the last. False for an atom not in use.
bool GlobalDeleteAtom(std::uint16_t atom);

// The atom of name, or 0 when it has none.
std::uint16_t GlobalFindAtom(std::string_view name);

}  // namespace orvalen::platform
