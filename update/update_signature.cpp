#include "update/update_signature.h"

#include <openssl/evp.h>

#include <memory>

namespace orvalen::update {

namespace {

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

}  // namespace

const char* SignatureCheckName(SignatureCheck check) {
    switch (check) {
        case SignatureCheck::kValid:
            return "valid";
        case SignatureCheck::kNoTrailer:
            return "no signature trailer";
        case SignatureCheck::kBadSignature:
            return "bad signature";
        case SignatureCheck::kOtherProduct:
            return "signed for another product";
        case SignatureCheck::kVersionMismatch:
            return "signed for another version than the announced one";
        case SignatureCheck::kNotNewer:
            return "signed for a version no newer than this program";
        case SignatureCheck::kNoKey:
            return "no release key in this build";
        case SignatureCheck::kUnreadable:
            return "unreadable";
    }
    return "unknown";
}

std::string SignedHeader(int version) {
    std::string header(kProductId);
    header.resize(kProductIdSize, '\0');
    const auto value = static_cast<std::uint32_t>(version);
    for (int shift = 24; shift >= 0; shift -= 8) {
        header += static_cast<char>((value >> shift) & 0xFF);
    }
    return header;
}

SignatureCheck VerifyUpdateSignature(std::string_view fileBytes,
                                     const std::optional<PublicKey>& key,
                                     const ExpectedUpdate& expected, std::string_view* program) {
    if (!key) {
        return SignatureCheck::kNoKey;
    }
    if (fileBytes.size() < kTrailerSize ||
        fileBytes.substr(fileBytes.size() - kSignatureMagic.size()) != kSignatureMagic) {
        return SignatureCheck::kNoTrailer;
    }
    const std::size_t signedSize = fileBytes.size() - kSignatureSize - kSignatureMagic.size();
    const std::string_view signedPart = fileBytes.substr(0, signedSize);
    const std::string_view signature = fileBytes.substr(signedSize, kSignatureSize);
    if (!VerifyEd25519(signedPart, signature, *key)) {
        return SignatureCheck::kBadSignature;
    }
    // Signed: the header can be believed.
    const std::string_view header = signedPart.substr(signedSize - kSignedHeaderSize);
    const std::string_view productId = header.substr(0, kProductIdSize);
    if (productId != std::string_view(SignedHeader(0)).substr(0, kProductIdSize)) {
        return SignatureCheck::kOtherProduct;
    }
    std::uint32_t value = 0;
    for (std::size_t i = kProductIdSize; i < kSignedHeaderSize; ++i) {
        value = (value << 8) | static_cast<unsigned char>(header[i]);
    }
    const auto version = static_cast<std::int32_t>(value);
    if (version != expected.announcedVersion) {
        return SignatureCheck::kVersionMismatch;
    }
    if (version <= expected.runningVersion) {
        return SignatureCheck::kNotNewer;
    }
    if (program != nullptr) {
        *program = signedPart.substr(0, signedSize - kSignedHeaderSize);
    }
    return SignatureCheck::kValid;
}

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
    return ParsePublicKeyHex(ORVALEN_UPDATE_PUBLIC_KEY);
}

}  // namespace orvalen::update
