/*
 * Pins the conversions between integers and narrow or wide text, including what comes back when
 * the text holds no usable number.
 */
#include "app/number_text.h"

#include <gtest/gtest.h>

#include <climits>

namespace orvalen {
namespace {

TEST(NumberText, IntToText) {
    EXPECT_EQ(IntToString(0), "0");
    EXPECT_EQ(IntToString(-42), "-42");
    EXPECT_EQ(IntToString(INT_MIN), "-2147483648");
    EXPECT_EQ(IntToWString(1234567), L"1234567");
}

// Reading stops at the first character that cannot continue the number, so "12abc" gives 12, and
// "030" is decimal 30. A result of 1 can mean either the number 1 or no number.
TEST(NumberText, StringToIntFollowsStreamExtractionWithOneForNoNumber) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"", 1},
        {"abc", 1},
        {"99999999999", 1},  // does not fit in 32 bits
        {"2147483648", 1},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {" 42", 42},
        {"\t\n 7", 7},
        {"-7x", -7},
        {"+5", 5},
        {"12abc", 12},
        {"030", 30},
        {"-", 1},
        {"- 3", 1},
        {"0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringToInt(c.text), c.value) << '"' << c.text << '"';
        const std::string narrow(c.text);
        // Widening byte by byte is enough because the table's texts are all ASCII.
        EXPECT_EQ(WStringToInt(std::wstring(narrow.begin(), narrow.end())), c.value)
            << "wide \"" << c.text << '"';
    }
    EXPECT_EQ(WStringToInt(L"一二"), 1);
}

}  // namespace
}  // namespace orvalen
