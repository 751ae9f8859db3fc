#include "platform/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

namespace orvalen::platform {

namespace {

bool IsBase64Digit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // EVP_EncodeBlock adds a NUL
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    // EVP_DecodeBlock skips white space at the ends and reads '=' anywhere as zero bits, so the
    // strict form (alphabet only, padding only at the end) is checked here first.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    const std::size_t padding =
        text.size() -
        (text.find_last_not_of('=') == std::string_view::npos ? 0 : text.find_last_not_of('=') + 1);
    if (padding > 2 ||
        !std::all_of(text.begin(), text.end() - static_cast<long>(padding), IsBase64Digit)) {
        return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0 || static_cast<std::size_t>(decoded) != out.size()) {
        return std::nullopt;
    }
    // The padding decodes to bytes that must be zero, or the text is not canonical ("QR==").
    if (std::any_of(out.end() - static_cast<long>(padding), out.end(),
                    [](char c) { return c != 0; })) {
        return std::nullopt;
    }
    out.resize(out.size() - padding);
    return out;
}

}  // namespace orvalen::platform
