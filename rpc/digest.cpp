/*
 * Hashes text into hexadecimal digits and hands out strictly increasing salts; the two are
 * independent, and the only state kept is the last salt given out.
 */
#include "rpc/digest.h"

#include <atomic>
#include <cstdint>

#include <openssl/evp.h>

#include "platform/monotonic.h"

namespace orvalen {

std::string Md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) {
        return std::string();
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(std::size_t{size} * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: the byte 0x3A becomes '3', then 'A'.
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 0x0f]);
    }
    return hex;
}

std::string MakeSalt() {
    // Two calls within one tick of the clock (or on two threads at once) must still differ.
    static std::atomic<std::uint64_t> last{0};
    const std::uint64_t now = platform::MonotonicNanos();
    std::uint64_t previous = last.load(std::memory_order_relaxed);
    std::uint64_t next = 0;
    do {
        // With 500 already given out, a clock at 480 or 500 yields 501; a failed exchange reloads
        // previous, so next is worked out afresh.
        next = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
    return std::to_string(next);
}

}  // namespace orvalen
