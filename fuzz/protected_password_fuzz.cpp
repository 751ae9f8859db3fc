// The decoding of the remembered password as config.ini stores it ("v1:" and Base64 of nonce,
// ciphertext and tag). A stored text that is not ours, or does not authenticate, must come back
// as nothing; what does decode must protect and decode to itself again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_folder.h"
#include "fuzz/protection_key.h"
#include "platform/data_protection.h"

namespace {

std::string g_keyFile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_keyFile = orvalen::fuzz::FuzzFolder() + "/protect.key";
    std::ofstream out(g_keyFile, std::ios::binary | std::ios::trunc);
    out << orvalen::fuzz::FixedProtectionKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvalen::platform;
    const std::string_view stored(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> plain = UnprotectText(stored, g_keyFile);
    if (plain) {
        const std::optional<std::string> again = ProtectText(*plain, g_keyFile);
        if (!again || UnprotectText(*again, g_keyFile) != plain) {
            std::abort();
        }
    }
    return 0;
}
