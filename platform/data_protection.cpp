/*
 * Turns a short secret into printable text and back with a key held in a file. Protecting reads
 * the key, or creates it if that fails, then seals the text and encodes the result behind a
 * version prefix; unprotecting takes the same steps backwards but never creates a key. The mutex
 * covers only the key file work, and each call encrypts or decrypts with its own copy of the key.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/base64.h"

namespace orvalen::platform {

namespace {

constexpr std::string_view kPrefix = "v1:";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Wipes the key from memory when it goes out of scope.
struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

bool ReadKey(const std::string& keyFile, Key* key) {
    const int fd = open(keyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // The checks use the open descriptor, so they describe the very file that is read. A file of
    // any other size is refused, not cut or padded.
    bool ok =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeySize);
    std::size_t got = 0;
    while (ok && got < kKeySize) {
        const ssize_t n = read(fd, key->bytes.data() + got, kKeySize - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file before 32 bytes counts as a failure, so a partly filled key is never
        // reported as good.
        ok = n > 0;
        got += ok ? static_cast<std::size_t>(n) : 0;
    }
    close(fd);
    return ok;
}

// A fresh key is written to a private temporary file and linked into place, so the key file
// appears whole or not at all and an existing one (or anything planted there) is never replaced.
bool CreateKey(const std::string& keyFile, Key* key) {
    if (RAND_bytes(key->bytes.data(), static_cast<int>(kKeySize)) != 1) {
        return false;
    }
    std::string temp = keyFile + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600, O_EXCL
    if (fd < 0) {
        return false;
    }
    // The bytes are synced before the link below gives them their final name.
    bool ok = fchmod(fd, 0600) == 0 &&
              write(fd, key->bytes.data(), kKeySize) == static_cast<ssize_t>(kKeySize) &&
              fsync(fd) == 0;
    // close stands on the left of && so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    const bool linked = ok && link(temp.c_str(), keyFile.c_str()) == 0;
    // Saved at once because unlink may change errno; it has meaning only when ok is true, which
    // the last return tests first.
    const int linkError = errno;
    unlink(temp.c_str());
    if (linked) {
        return true;
    }
    // Someone made the key first: use theirs.
    return ok && linkError == EEXIST && ReadKey(keyFile, key);
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Lays out nonce, ciphertext and tag in one string. GCM does not pad, so 5 bytes of text give 12 +
// 5 + 16 = 33.
std::optional<std::string> Seal(std::string_view plain, const Key& key) {
    unsigned char nonce[kNonceSize];
    // A nonce must not repeat under the same key: with GCM that would expose relations between the
    // texts and allow forged tags.
    if (RAND_bytes(nonce, sizeof nonce) != 1) {
        return std::nullopt;
    }
    CipherContext ctx(EVP_CIPHER_CTX_new());
    std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::copy(nonce, nonce + kNonceSize, out);
    int len = 0;
    int finalLen = 0;
    const auto* aad = reinterpret_cast<const unsigned char*>(kPrefix.data());
    // The nonce length has to be set before the key and nonce are given, hence the two init calls.
    // The update with a null output feeds the prefix into the tag without encrypting it, so Open
    // must supply the same prefix.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad, static_cast<int>(kPrefix.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + len, &finalLen) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                            out + kNonceSize + plain.size()) != 1) {
        return std::nullopt;
    }
    return sealed;
}

// Needs at least 28 bytes, nonce plus tag, or the size below would wrap around; UnprotectText
// checks this first.
std::optional<std::string> Open(std::string_view sealed, const Key& key) {
    const std::size_t textSize = sealed.size() - kNonceSize - kTagSize;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    unsigned char tag[kTagSize];
    std::copy(in + kNonceSize + textSize, in + sealed.size(), tag);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    std::string plain(textSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int len = 0;
    int finalLen = 0;
    const auto* aad = reinterpret_cast<const unsigned char*>(kPrefix.data());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), in) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad, static_cast<int>(kPrefix.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &len, in + kNonceSize, static_cast<int>(textSize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + len, &finalLen) != 1) {
        // Decryption writes the text before the final call has checked the tag, so on failure the
        // unverified bytes are wiped and not returned.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

std::mutex g_keyMutex;

}  // namespace

std::optional<std::string> ProtectText(std::string_view plain, const std::string& keyFile) {
    // Returns before the key file is touched, so empty text never creates a key.
    if (plain.empty()) {
        return std::string();
    }
    // OpenSSL takes lengths as int; half the range also leaves room for Base64, which grows the
    // data by a third.
    if (keyFile.empty() || plain.size() > static_cast<std::size_t>(INT32_MAX / 2)) {
        return std::nullopt;
    }
    Key key;
    {
        std::lock_guard<std::mutex> lock(g_keyMutex);
        // Creation is tried after any failed read, yet it cannot overwrite: if a damaged key file
        // is in the way, the link fails, the second read fails too, and the call gives nullopt.
        if (!ReadKey(keyFile, &key) && !CreateKey(keyFile, &key)) {
            return std::nullopt;
        }
    }
    const std::optional<std::string> sealed = Seal(plain, key);
    if (!sealed) {
        return std::nullopt;
    }
    return std::string(kPrefix) + Base64Encode(*sealed);
}

std::optional<std::string> UnprotectText(std::string_view stored, const std::string& keyFile) {
    if (stored.empty()) {
        return std::string();
    }
    if (stored.substr(0, kPrefix.size()) != kPrefix) {
        return std::nullopt;
    }
    const std::optional<std::string> sealed = Base64Decode(stored.substr(kPrefix.size()));
    if (!sealed || sealed->size() < kNonceSize + kTagSize ||
        sealed->size() > static_cast<std::size_t>(INT32_MAX / 2)) {
        return std::nullopt;
    }
    Key key;
    {
        std::lock_guard<std::mutex> lock(g_keyMutex);
        // No key is made here, since a new one could not open text sealed with an earlier one.
        if (!ReadKey(keyFile, &key)) {
            return std::nullopt;
        }
    }
    return Open(*sealed, key);
}

}  // namespace orvalen::platform
