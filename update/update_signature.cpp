/*
 * Decides whether a downloaded file may be taken as an update, from the trailer at its end. A
 * caller hashes the program bytes with ProgramDigest and passes the digest and the trailer to
 * VerifyUpdateTrailer, which checks the Ed25519 signature before it reads a field of the header.
 * VerifyUpdateSignature does both steps for a file held in memory. The key comes from the text
 * embedded in the program, and the expected release from the caller. SignedHeader builds the same
 * layout that the check takes apart, so the two must change together.
 */
#include "update/update_signature.h"

#include <charconv>
#include <limits>

#include "app/soft_version.h"

namespace orvalen::update {

namespace {

// The key as it stands in the program file, for the package target to read (see the header).
[[gnu::used]] const char kEmbeddedKey[] = "ORVALEN-UPDATE-PUBLIC-KEY:" ORVALEN_UPDATE_PUBLIC_KEY;

// Gives 0 to 15, or -1 for a character that is no hex digit; callers must test for the -1 before
// they combine digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One-shot verification: Ed25519 does its own hashing, so no digest is named at the init.
// EVP_DigestVerify gives 1 only for a match and may give 0 or a negative number otherwise, hence
// the comparison with 1.
bool VerifyEd25519(std::string_view message, std::string_view signature, const PublicKey& key) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!pkey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// Pads the name to the header's fixed width: 7 letters and 9 zero bytes make 16. The check
// compares the whole field, padding included.
std::string ProductIdField() {
    std::string id(kProductId);
    id.resize(kProductIdSize, '\0');
    return id;
}

// Highest byte first whatever the machine's own order: 1103 (0x44F) becomes 00 00 04 4F.
void AppendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// Needs at least 4 bytes. The cast to unsigned char keeps a byte of 0x80 or more from being
// sign-extended over the higher bits.
std::uint32_t ReadBigEndian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

}  // namespace

std::string ReleaseVersionText(const ReleaseVersion& version) {
    std::string text;
    for (const std::uint32_t part : version.parts) {
        text += (text.empty() ? "" : ".") + std::to_string(part);
    }
    return text;
}

// Takes one part at a time off the front of text, so the first dot found is the one that ends the
// current part.
std::optional<ReleaseVersion> ParseReleaseVersion(std::string_view text) {
    ReleaseVersion version;
    for (std::size_t i = 0; i < version.parts.size(); ++i) {
        const std::size_t dot = text.find('.');
        const std::string_view part = i + 1 < version.parts.size() ? text.substr(0, dot) : text;
        // The first three parts need a dot after them and the last must have none: "1.1.0" fails
        // at its third part, "1.1.0.3.4" at its fourth, and "1..0.3" on the empty part.
        if ((i + 1 < version.parts.size()) == (dot == std::string_view::npos) || part.empty()) {
            return std::nullopt;
        }
        const auto [end, error] =
            std::from_chars(part.data(), part.data() + part.size(), version.parts[i]);
        // from_chars stops at the first character that is no digit, so "3a" is caught by the end
        // test; a part above 4294967295 is caught by the error.
        if (error != std::errc() || end != part.data() + part.size()) {
            return std::nullopt;
        }
        // The last part has no dot behind it, and removing more than the view holds is undefined,
        // hence the min.
        text.remove_prefix(std::min(text.size(), part.size() + 1));
    }
    return version;
}

int AnnouncedNumber(const ReleaseVersion& version) {
    constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    for (const std::uint32_t part : version.parts) {
        // A part beyond int's range could turn negative in the casts below, so it is clamped
        // before them.
        if (part > kMax) {
            return std::numeric_limits<int>::max();  // as SoftVersionNumber clamps
        }
    }
    return SoftVersionNumber(static_cast<int>(version.parts[0]), static_cast<int>(version.parts[1]),
                             static_cast<int>(version.parts[2]),
                             static_cast<int>(version.parts[3]));
}

const char* SignatureCheckName(SignatureCheck check) {
    switch (check) {
        case SignatureCheck::kValid:
            return "valid";
        case SignatureCheck::kNoTrailer:
            return "no signature trailer";
        case SignatureCheck::kBadSignature:
            return "bad signature";
        case SignatureCheck::kOtherForm:
            return "signed, but not as an update of this form";
        case SignatureCheck::kOtherProduct:
            return "signed for another product";
        case SignatureCheck::kVersionMismatch:
            return "signed for another release than the announced one";
        case SignatureCheck::kNotNewer:
            return "signed for a release no newer than this program";
        case SignatureCheck::kNoKey:
            return "no release key in this build";
        case SignatureCheck::kUnreadable:
            return "unreadable";
        case SignatureCheck::kTooLarge:
            return "larger than any update";
    }
    return "unknown";
}

// A failure here or later is kept in failed_, so callers need to look only at what Finish returns.
ProgramDigest::ProgramDigest() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    failed_ = !context_ || EVP_DigestInit_ex(context_.get(), EVP_sha512(), nullptr) != 1;
}

void ProgramDigest::Add(std::string_view bytes) {
    if (!failed_ && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
        failed_ = true;
    }
}

// Works once: a second call returns an empty string, and so does one after a failed step.
std::string ProgramDigest::Finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (failed_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1 ||
        length != kDigestSize) {
        failed_ = true;
        return "";
    }
    failed_ = true;  // finished: nothing more may be added
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// The digest is appended as given, without a length check; only one of 64 bytes makes the 104-byte
// header that VerifyUpdateTrailer expects.
std::string SignedHeader(const ReleaseVersion& version, std::string_view programDigest) {
    std::string header(kFormatTag);
    header += ProductIdField();
    for (const std::uint32_t part : version.parts) {
        AppendBigEndian(header, part);
    }
    header += programDigest;
    return header;
}

SignatureCheck VerifyUpdateTrailer(std::string_view trailer, std::string_view programDigest,
                                   const std::optional<PublicKey>& key,
                                   const ExpectedUpdate& expected, ReleaseVersion* signedVersion) {
    if (!key) {
        return SignatureCheck::kNoKey;
    }
    // This mark at the very end lies outside the signature. It only tells a file with a trailer
    // from one without.
    if (trailer.size() < kTrailerSize ||
        trailer.substr(trailer.size() - kFormatTag.size()) != kFormatTag) {
        return SignatureCheck::kNoTrailer;
    }
    trailer = trailer.substr(trailer.size() - kTrailerSize);
    const std::string_view header = trailer.substr(0, kSignedHeaderSize);
    const std::string_view signature = trailer.substr(kSignedHeaderSize, kSignatureSize);
    if (!VerifyEd25519(header, signature, *key)) {
        return SignatureCheck::kBadSignature;
    }
    // Signed: the header can be believed, field by field.
    std::string_view rest = header;
    // Unlike the mark at the end, this tag is part of the signed bytes.
    if (rest.substr(0, kFormatTag.size()) != kFormatTag) {
        return SignatureCheck::kOtherForm;
    }
    rest.remove_prefix(kFormatTag.size());
    if (rest.substr(0, kProductIdSize) != ProductIdField()) {
        return SignatureCheck::kOtherProduct;
    }
    rest.remove_prefix(kProductIdSize);
    ReleaseVersion version;
    // Each pass moves rest on by 4 bytes, so after the four parts only the 64-byte digest is left
    // in it.
    for (std::uint32_t& part : version.parts) {
        part = ReadBigEndian(rest);
        rest.remove_prefix(4);
    }
    // A failed hash arrives as an empty digest and is refused by the size test.
    if (programDigest.size() != kDigestSize || rest != programDigest) {
        return SignatureCheck::kBadSignature;  // the program is not the one signed
    }
    if (AnnouncedNumber(version) != expected.announcedNumber) {
        return SignatureCheck::kVersionMismatch;
    }
    // The running release itself is refused too, not only older ones.
    if (version <= expected.running) {
        return SignatureCheck::kNotNewer;
    }
    // Written only on success; on any other result the caller's value stays as it was.
    if (signedVersion != nullptr) {
        *signedVersion = version;
    }
    return SignatureCheck::kValid;
}

SignatureCheck VerifyUpdateSignature(std::string_view fileBytes,
                                     const std::optional<PublicKey>& key,
                                     const ExpectedUpdate& expected, std::string_view* program) {
    if (!key) {
        return SignatureCheck::kNoKey;
    }
    // Must come before the subtraction below, which would wrap around for a file shorter than a
    // trailer.
    if (fileBytes.size() < kTrailerSize) {
        return SignatureCheck::kNoTrailer;
    }
    const std::string_view programBytes = fileBytes.substr(0, fileBytes.size() - kTrailerSize);
    ProgramDigest digest;
    digest.Add(programBytes);
    const SignatureCheck check =
        VerifyUpdateTrailer(fileBytes.substr(programBytes.size()), digest.Finish(), key, expected);
    // The view points into fileBytes, so it is valid only as long as the caller keeps those bytes.
    if (check == SignatureCheck::kValid && program != nullptr) {
        *program = programBytes;
    }
    return check;
}

// Two digits make a byte, the high one first: "3f" is 3 * 16 + 15 = 63. Upper and lower case are
// both taken.
std::optional<PublicKey> ParsePublicKeyHex(std::string_view hex) {
    if (hex.size() != 2 * kPublicKeySize) {
        return std::nullopt;
    }
    PublicKey key{};
    for (std::size_t i = 0; i < kPublicKeySize; ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return key;
}

std::optional<PublicKey> ReleasePublicKey() {
    // Cuts the mark off by its length alone, so kEmbeddedKey must begin with exactly the text of
    // kEmbeddedKeyMark. Whatever follows must be a full key, or the result is nullopt.
    return ParsePublicKeyHex(std::string_view(kEmbeddedKey).substr(kEmbeddedKeyMark.size()));
}

}  // namespace orvalen::update
