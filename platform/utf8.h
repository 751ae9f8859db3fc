#pragma once

// UTF-8 to and from wide text (UTF-32 wchar_t), for the facilities that speak UTF-8 to the
// system (D-Bus, file contents). Malformed input never fails: a byte sequence that is not UTF-8
// becomes U+FFFD, as does a wide value that is no Unicode scalar value.

#include <string>
#include <string_view>

namespace orvalen::platform {

std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

}  // namespace orvalen::platform
