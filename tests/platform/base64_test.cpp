#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace orvalen::platform {
namespace {

TEST(Base64, KnownVectorsBothWays) {
    // RFC 4648, section 10, and bytes that are not text.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
        {std::string("\xfb\xef\xbe", 3), "++++"},
        {std::string("\xff\xff\xff\xff", 4), "/////w=="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Base64Encode(bytes), text);
        EXPECT_EQ(Base64Decode(text), bytes) << text;
    }
}

TEST(Base64, RoundTripOfEveryByteAndLength) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        bytes += static_cast<char>(i * 7);
        EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << i;
    }
}

TEST(Base64, RejectsWhatIsNotStrictBase64) {
    const char* const rejected[] = {
        "Zg",        // no padding
        "Zg=",       // short padding
        "Zm9",       // length not a multiple of four
        "Z===",      // too much padding
        "====",      // padding only
        "Zg==Zg==",  // data after padding
        "Z=g=",      // padding inside a group
        "Zh==",      // bits beyond the last byte
        "Zm9=",      // the same with one byte of padding
        " Zm9v",     // white space at either end or inside
        "Zm9v ",    "Zm9v\n", "Zm 9v",
        "Zm9v-_==",  // the URL alphabet
        "Zm9\x80",
    };
    for (const char* text : rejected) {
        EXPECT_FALSE(Base64Decode(text).has_value()) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace orvalen::platform
