// The signature check of a downloaded update file. Whatever the bytes, the check answers with one
// of its results; a file that passes must stop passing when any byte of its program changes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/update_signing_key.h"
#include "update/update_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvalen::update;
    static const std::optional<PublicKey> key = orvalen::fuzz::FuzzPublicKey();
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    if (VerifyUpdateSignature(file, key) != SignatureCheck::kValid) {
        return 0;
    }
    if (size > kTrailerSize) {
        std::string changed(file);
        const size_t at = data[0] % (size - kTrailerSize);
        changed[at] = static_cast<char>(changed[at] ^ 0x80);
        if (VerifyUpdateSignature(changed, key) == SignatureCheck::kValid) {
            std::abort();
        }
    }
    return 0;
}
