/*
 * Makes signed update files for tests with an Ed25519 key generated anew for each TestSigningKey.
 * Sign puts the content's digest and the version into a header and signs the header alone, so the
 * content is covered through its digest. The first and second forms sign the content directly and
 * end in tags of their own.
 */
#include "tests/update/signing.h"

#include <stdexcept>

namespace orvalen::test {

TestSigningKey::TestSigningKey() {
    EVP_PKEY* key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &key) != 1) {
        throw std::runtime_error("cannot make an Ed25519 key");
    }
    key_.reset(key, &EVP_PKEY_free);
}

update::PublicKey TestSigningKey::Public() const {
    update::PublicKey raw{};
    size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
    return raw;
}

std::string TestSigningKey::Signature(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    unsigned char signature[update::kSignatureSize];
    size_t length = sizeof signature;
    // Ed25519 does its own hashing, so the digest must be null and the message is signed in one
    // call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        throw std::runtime_error("cannot sign");
    }
    return std::string(reinterpret_cast<const char*>(signature), length);
}

std::string TestSigningKey::Sign(const std::string& content,
                                 const update::ReleaseVersion& version) const {
    return SignWithHeader(content, update::SignedHeader(version, DigestOf(content)));
}

// Takes any header, so a test can pair a genuine signature with a header that does not fit the
// content.
std::string TestSigningKey::SignWithHeader(const std::string& content,
                                           const std::string& header) const {
    return content + header + Signature(header) + std::string(update::kFormatTag);
}

std::string TestSigningKey::SignFirstForm(const std::string& content) const {
    return content + Signature(content) + "ORVSIG01";
}

std::string TestSigningKey::SignSecondForm(const std::string& content, int number) const {
    std::string header(update::kProductId);
    header.resize(update::kProductIdSize, '\0');
    // Highest byte first: 11010 is 0x2B02 and gives the bytes 00 00 2B 02.
    for (int shift = 24; shift >= 0; shift -= 8) {
        header += static_cast<char>((static_cast<std::uint32_t>(number) >> shift) & 0xFF);
    }
    const std::string signedPart = content + header;
    return signedPart + Signature(signedPart) + "ORVSIG02";
}

std::string DigestOf(const std::string& bytes) {
    update::ProgramDigest digest;
    digest.Add(bytes);
    return digest.Finish();
}

}  // namespace orvalen::test
