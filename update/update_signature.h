#pragma once

// The trust check of a downloaded update. An update file is the program followed by a trailer:
//
//   [program bytes][Ed25519 signature of the program bytes, 64 bytes]["ORVSIG01", 8 bytes]
//
// The signature is checked against the release public key fixed when the program was built, so
// only files signed with the release's private key pass.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::update {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::string_view kSignatureMagic = "ORVSIG01";
inline constexpr std::size_t kTrailerSize = kSignatureSize + kSignatureMagic.size();

using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

enum class SignatureCheck {
    kValid,
    kNoTrailer,     // too short, or the trailer's mark is missing
    kBadSignature,  // signed with another key, or changed after signing
    kNoKey,         // the build has no release key: nothing can pass
    kUnreadable,    // the file cannot be opened or read
};

const char* SignatureCheckName(SignatureCheck check);

// Checks a whole update file held in memory.
SignatureCheck VerifyUpdateSignature(std::string_view fileBytes,
                                     const std::optional<PublicKey>& key);

// Checks the update file at path (mapped, not read into memory).
SignatureCheck VerifyUpdateFile(const std::string& path, const std::optional<PublicKey>& key);

// A key written as 64 hexadecimal digits; nullopt for anything else (an empty text included).
std::optional<PublicKey> ParsePublicKeyHex(std::string_view hex);

// The key compiled into this build (ORVALEN_UPDATE_PUBLIC_KEY); nullopt when the build has none.
std::optional<PublicKey> ReleasePublicKey();

}  // namespace orvalen::update
