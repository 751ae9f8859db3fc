#pragma once

// The trust check of a downloaded update. An update file is the program followed by a trailer:
//
//   [program bytes]
//   [signed header, 104 bytes:
//      format tag "ORVSIG03", 8 bytes
//      product id, 16 bytes: "Orvalen", the rest zero
//      release version, 16 bytes: its four parts, each 4 bytes big-endian (1.1.0.3)
//      SHA-512 of the program bytes, 64 bytes]
//   [Ed25519 signature of the signed header, 64 bytes]
//   ["ORVSIG03", 8 bytes]
//
// The signature is checked against the release public key fixed when the program was built, and
// only then is the header believed: the format tag it signs must be this form's (so no signature
// made for another form, or for anything else, can pass as one), the file must be for this
// product, its program bytes must have the signed digest, the version's number must be the one
// the service announced, and the version must be newer than the running program's, part by part.
// The announced number is only the service's name for a release: the parts run together
// (1.0.10.1 and 1.1.0.2 give 10101 and 1102), so it says nothing about which release is newer.
//
// The program bytes are hashed as they are read, so a file is checked without being held in
// memory. Files of the earlier forms ("ORVSIG01": a signature of the program alone; "ORVSIG02":
// of the program and a header with the number only) are refused like unsigned ones.

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::update {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kDigestSize = 64;  // SHA-512
inline constexpr std::string_view kFormatTag = "ORVSIG03";
inline constexpr std::string_view kProductId = "Orvalen";
inline constexpr std::size_t kProductIdSize = 16;
inline constexpr std::size_t kVersionSize = 16;
inline constexpr std::size_t kSignedHeaderSize =
    kFormatTag.size() + kProductIdSize + kVersionSize + kDigestSize;
inline constexpr std::size_t kTrailerSize = kSignedHeaderSize + kSignatureSize + kFormatTag.size();

using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

// A release's version, a.b.c.d; releases are ordered part by part.
struct ReleaseVersion {
    std::array<std::uint32_t, 4> parts{};

    friend bool operator==(const ReleaseVersion& a, const ReleaseVersion& b) {
        return a.parts == b.parts;
    }
    friend bool operator!=(const ReleaseVersion& a, const ReleaseVersion& b) { return !(a == b); }
    friend bool operator<(const ReleaseVersion& a, const ReleaseVersion& b) {
        return a.parts < b.parts;  // lexicographic: part by part
    }
    friend bool operator>(const ReleaseVersion& a, const ReleaseVersion& b) { return b < a; }
    friend bool operator<=(const ReleaseVersion& a, const ReleaseVersion& b) { return !(b < a); }
    friend bool operator>=(const ReleaseVersion& a, const ReleaseVersion& b) { return !(a < b); }
};

// "1.1.0.3".
std::string ReleaseVersionText(const ReleaseVersion& version);
// Four decimal parts separated by dots; nullopt for anything else.
std::optional<ReleaseVersion> ParseReleaseVersion(std::string_view text);
// The number the service announces the release by: its parts written one after the other
// (1.1.0.3 is 1103), as the program's own version number is formed.
int AnnouncedNumber(const ReleaseVersion& version);

enum class SignatureCheck {
    kValid,
    kNoTrailer,        // too short, or the trailer's mark is missing (an older form included)
    kBadSignature,     // signed with another key, or changed after signing
    kOtherForm,        // a signature by the key, but of something other than this form's header
    kOtherProduct,     // signed for another product
    kVersionMismatch,  // signed for a release the announced number does not name
    kNotNewer,         // signed for a release no newer than the running program
    kNoKey,            // the build has no release key: nothing can pass
    kUnreadable,       // the file cannot be opened or read, or is not a regular file
    kTooLarge,         // larger than any update file may be
};

const char* SignatureCheckName(SignatureCheck check);

// What a file must be for: the number the service announced, and a release newer than the
// running one.
struct ExpectedUpdate {
    int announcedNumber = 0;
    ReleaseVersion running;
};

// SHA-512 over bytes handed over piece by piece.
class ProgramDigest {
  public:
    ProgramDigest();
    void Add(std::string_view bytes);
    // The digest of everything added (kDigestSize bytes); empty when the hash failed.
    std::string Finish();

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
    bool failed_ = false;
};

// The signed header of a program with that digest, for a release.
std::string SignedHeader(const ReleaseVersion& version, std::string_view programDigest);

// Checks a trailer (its last kTrailerSize bytes are taken) for program bytes with the given
// digest. On kValid, signedVersion (when given) is the release it names.
SignatureCheck VerifyUpdateTrailer(std::string_view trailer, std::string_view programDigest,
                                   const std::optional<PublicKey>& key,
                                   const ExpectedUpdate& expected,
                                   ReleaseVersion* signedVersion = nullptr);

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

// The text the key stands in the program file as: kEmbeddedKeyMark followed by its 64 digits
// (nothing after the mark in a build without a key). The package target reads it to refuse a test
// key.
inline constexpr std::string_view kEmbeddedKeyMark = "ORVALEN-UPDATE-PUBLIC-KEY:";

}  // namespace orvalen::update
