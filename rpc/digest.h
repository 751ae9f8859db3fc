#pragma once

// The texts that prove who is calling: digests and salts of the session client.

#include <string>
#include <string_view>

namespace orvalen {

// MD5 of the bytes of text as 32 upper-case hexadecimal digits.
std::string Md5Hex(std::string_view text);

// A fresh salt: the monotonic counter in nanoseconds as decimal digits. Every call in the process
// gets a value larger than the one before, so no two packets ever share a salt (and a hash).
std::string MakeSalt();

}  // namespace orvalen
