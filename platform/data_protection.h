#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalen::platform {

// Protection of a remembered secret for the current user: AES-256-GCM with a random 32-byte key
// kept in keyFile (mode 0600, created on the first protect), a fresh nonce per call. The result
// is printable text, "v1:" followed by Base64 of nonce|ciphertext|tag. Empty text protects to
// empty text. nullopt when the key cannot be made or read.
std::optional<std::string> ProtectText(std::string_view plain, const std::string& keyFile);

// Reverses ProtectText. nullopt for anything that is not ours or does not authenticate (another
// key, tampered text, plain text, missing key file); empty text gives empty text.
std::optional<std::string> UnprotectText(std::string_view stored, const std::string& keyFile);

}  // namespace orvalen::platform
