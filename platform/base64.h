#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalen::platform {

// Standard Base64 (RFC 4648, with '=' padding).
std::string Base64Encode(std::string_view bytes);

// Strict: only the standard alphabet, correct padding, no white space; nullopt otherwise.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace orvalen::platform
