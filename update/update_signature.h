#pragma once

// The trust check of a downloaded update. An update file is the program followed by a trailer:
//
//   [program bytes]
//   [product id, 16 bytes: "Orvalen", the rest zero]
//   [version, 4 bytes big-endian: the version the service announces for it, e.g. 1103]
//   [Ed25519 signature of everything before it, 64 bytes]
//   ["ORVSIG02", 8 bytes]
//
// The signature is checked against the release public key fixed when the program was built, and
// only then is the header believed: the file must be for this product, for the version the service
// announced, and newer than the running program. A file in the first form (mark "ORVSIG01", a
// signature over the program bytes alone) names no version and is refused like an unsigned one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::update {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::string_view kProductId = "Orvalen";
inline constexpr std::size_t kProductIdSize = 16;
inline constexpr std::size_t kSignedHeaderSize = kProductIdSize + 4;
inline constexpr std::string_view kSignatureMagic = "ORVSIG02";
inline constexpr std::size_t kTrailerSize =
    kSignedHeaderSize + kSignatureSize + kSignatureMagic.size();

using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

enum class SignatureCheck {
    kValid,
    kNoTrailer,        // too short, or the trailer's mark is missing (an older form included)
    kBadSignature,     // signed with another key, or changed after signing
    kOtherProduct,     // signed for another product
    kVersionMismatch,  // signed for another version than the one announced
    kNotNewer,         // signed for a version no newer than the running program
    kNoKey,            // the build has no release key: nothing can pass
    kUnreadable,       // the file cannot be opened or read
};

const char* SignatureCheckName(SignatureCheck check);

// What a file must be for: the version the service announced, newer than the running one.
struct ExpectedUpdate {
    int announcedVersion = 0;
    int runningVersion = 0;
};

// The signed header that follows the program bytes, for a version.
std::string SignedHeader(int version);

// Checks a whole update file held in memory. On kValid, program (when given) is the program
// bytes without the trailer.
SignatureCheck VerifyUpdateSignature(std::string_view fileBytes,
                                     const std::optional<PublicKey>& key,
                                     const ExpectedUpdate& expected,
                                     std::string_view* program = nullptr);

// A key written as 64 hexadecimal digits; nullopt for anything else (an empty text included).
std::optional<PublicKey> ParsePublicKeyHex(std::string_view hex);

// The key compiled into this build (ORVALEN_UPDATE_PUBLIC_KEY); nullopt when the build has none.
std::optional<PublicKey> ReleasePublicKey();

}  // namespace orvalen::update
