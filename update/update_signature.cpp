#include "update/update_signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
        case SignatureCheck::kNoKey:
            return "no release key in this build";
        case SignatureCheck::kUnreadable:
            return "unreadable";
    }
    return "unknown";
}

SignatureCheck VerifyUpdateSignature(std::string_view fileBytes,
                                     const std::optional<PublicKey>& key) {
    if (!key) {
        return SignatureCheck::kNoKey;
    }
    if (fileBytes.size() < kTrailerSize ||
        fileBytes.substr(fileBytes.size() - kSignatureMagic.size()) != kSignatureMagic) {
        return SignatureCheck::kNoTrailer;
    }
    const std::size_t payloadSize = fileBytes.size() - kTrailerSize;
    const std::string_view payload = fileBytes.substr(0, payloadSize);
    const std::string_view signature = fileBytes.substr(payloadSize, kSignatureSize);
    return VerifyEd25519(payload, signature, *key) ? SignatureCheck::kValid
                                                   : SignatureCheck::kBadSignature;
}

SignatureCheck VerifyUpdateFile(const std::string& path, const std::optional<PublicKey>& key) {
    if (!key) {
        return SignatureCheck::kNoKey;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return SignatureCheck::kUnreadable;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return SignatureCheck::kUnreadable;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size < kTrailerSize) {
        ::close(fd);
        return SignatureCheck::kNoTrailer;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        return SignatureCheck::kUnreadable;
    }
    const SignatureCheck result =
        VerifyUpdateSignature(std::string_view(static_cast<const char*>(mapped), size), key);
    ::munmap(mapped, size);
    return result;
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
