#pragma once

// The key the protected-password target decodes with. The seed generator protects real
// passwords with the same key, so the seeds authenticate and the fuzzer starts from the inside
// of the format rather than from its first check.

#include <cstdint>
#include <string>

namespace orvalen::fuzz {

inline std::string FixedProtectionKey() {
    std::string key(32, '\0');
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<char>(0x5a ^ (i * 37));
    }
    return key;
}

}  // namespace orvalen::fuzz
