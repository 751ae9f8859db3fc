// The signature check of a downloaded update file. Whatever the bytes, the check answers with one
// of its results; a file that passes must stop passing when any signed byte changes, and must pass
// for no other announced version.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/update_signing_key.h"
#include "update/update_signature.h"

// Checked as the announcement the seeds are signed for, by a program one version older.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvalen::update;
    static const std::optional<PublicKey> key = orvalen::fuzz::FuzzPublicKey();
    constexpr ExpectedUpdate expected{orvalen::fuzz::kFuzzVersion,
                                      orvalen::fuzz::kFuzzRunningRelease};
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    std::string_view program;
    if (VerifyUpdateSignature(file, key, expected, &program) != SignatureCheck::kValid) {
        return 0;
    }
    if (program.size() != size - kTrailerSize || program.data() != file.data()) {
        std::abort();
    }
    constexpr ExpectedUpdate otherAnnouncement{orvalen::fuzz::kFuzzVersion + 1,
                                               orvalen::fuzz::kFuzzRunningRelease};
    if (VerifyUpdateSignature(file, key, otherAnnouncement) == SignatureCheck::kValid) {
        std::abort();
    }
    // Any byte of the program or its signed header.
    const size_t signedSize = size - kSignatureSize - kFormatTag.size();
    std::string changed(file);
    const size_t at = data[0] % signedSize;
    changed[at] = static_cast<char>(changed[at] ^ 0x80);
    if (VerifyUpdateSignature(changed, key, expected) == SignatureCheck::kValid) {
        std::abort();
    }
    return 0;
}
