#pragma once

// The key the update-trailer target checks against. The seed generator signs real-looking update
// files with its private half, so the seeds pass and the fuzzer starts from a valid trailer. A
// key for fuzzing only: fixed, public in this file, and no build accepts it.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "update/update_signature.h"

namespace orvalen::fuzz {

// The release the seeds are signed for (announced as 1103), and the running one.
inline constexpr update::ReleaseVersion kFuzzRelease{{1, 1, 0, 3}};
inline constexpr update::ReleaseVersion kFuzzOlderRelease{{1, 1, 0, 1}};
inline constexpr update::ReleaseVersion kFuzzRunningRelease{{1, 1, 0, 2}};
inline constexpr int kFuzzVersion = 1103;

inline std::shared_ptr<EVP_PKEY> FuzzSigningKey() {
    unsigned char seed[32];
    for (size_t i = 0; i < sizeof seed; ++i) {
        seed[i] = static_cast<unsigned char>(0xA5 ^ (i * 29));
    }
    return std::shared_ptr<EVP_PKEY>(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed), &EVP_PKEY_free);
}

inline update::PublicKey FuzzPublicKey() {
    update::PublicKey key{};
    size_t length = key.size();
    EVP_PKEY_get_raw_public_key(FuzzSigningKey().get(), key.data(), &length);
    return key;
}

// content followed by the signed header for version, the signature and the trailer's mark, as
// scripts/sign-update writes it.
inline std::string FuzzSigned(const std::string& content, const update::ReleaseVersion& version) {
    update::ProgramDigest digest;
    digest.Add(content);
    const std::string header = update::SignedHeader(version, digest.Finish());
    const std::shared_ptr<EVP_PKEY> key = FuzzSigningKey();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    unsigned char signature[update::kSignatureSize];
    size_t length = sizeof signature;
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(context.get(), signature, &length,
                   reinterpret_cast<const unsigned char*>(header.data()), header.size());
    return content + header + std::string(reinterpret_cast<const char*>(signature), length) +
           std::string(update::kFormatTag);
}

}  // namespace orvalen::fuzz
