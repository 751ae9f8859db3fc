#include "app/text_convert.h"

#include <gtest/gtest.h>

#include <clocale>

namespace orvalen {
namespace {

// "中文" in GBK and UTF-8.
const std::string kGbkChinese = "\xD6\xD0\xCE\xC4";
const std::string kUtf8Chinese = "\xE4\xB8\xAD\xE6\x96\x87";

TEST(TextConvert, WideToCodePage936) {
    struct Case {
        std::wstring in;
        std::string out;
    } cases[] = {
        {L"", ""},
        {L"abc", "abc"},
        {L"中文", kGbkChinese},
        {L"a€b",
         "a\x80"
         "b"},                               // GBK's one-byte euro sign
        {L"x\U0001F600y", "x?y"},            // outside code page 936
        {L"\u0E01t\u0E01", "?t?"},           // Thai is not in GBK
        {std::wstring(L"ab\0cd", 5), "ab"},  // ends at the first NUL
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WStringToString(c.in), c.out) << "input of " << c.in.size() << " chars";
    }
}

TEST(TextConvert, CodePage936ToWide) {
    EXPECT_EQ(StringToWString(""), L"");
    EXPECT_EQ(StringToWString(kGbkChinese + "x"), L"中文x");
    EXPECT_EQ(StringToWString(std::string("ab\0cd", 5)), L"ab");
    // A lead byte without its trail byte does not swallow what follows.
    EXPECT_EQ(StringToWString("\xD6"), L"\uFFFD");
    EXPECT_EQ(StringToWString("\xFF"
                              "a"),
              L"\uFFFD"
              L"a");
}

TEST(TextConvert, RoundTripsThroughTheFixedCodePageWhateverTheLocale) {
    // A UTF-8 process locale must not change what the narrow form is.
    std::setlocale(LC_ALL, "C.UTF-8");
    const std::wstring text = L"北京市 朝阳区 (联通)";
    EXPECT_EQ(StringToWString(WStringToString(text)), text);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(StringToWString(WStringToString(text)), text);
}

TEST(TextConvert, Utf8Forms) {
    EXPECT_EQ(Utf8ToWString(kUtf8Chinese), L"中文");
    EXPECT_EQ(Utf8ToWString("a\xC3"), L"a\uFFFD");  // truncated sequence
    EXPECT_EQ(Utf8ToString(kUtf8Chinese + std::string("\0zz", 3)), kGbkChinese);
    EXPECT_EQ(Utf8ToString("\xF0\x9F\x98\x80"), "?");
    EXPECT_EQ(StringToUtf8(kGbkChinese), kUtf8Chinese);
    EXPECT_EQ(StringToUtf8(std::string("a\0b", 3)), "a");
    EXPECT_EQ(WStringToUtf8(L"中文"), kUtf8Chinese);
}

}  // namespace
}  // namespace orvalen
