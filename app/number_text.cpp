/*
 * Turns an int into decimal text and back, for narrow and wide strings; both parsers share one
 * template, so they treat spaces, signs and range alike.
 */
#include "app/number_text.h"

#include <cstdint>
#include <limits>

namespace orvalen {

namespace {

template <typename Char>
bool IsStreamSpace(Char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename Char>
int ParseLeadingInt(std::basic_string_view<Char> text) {
    constexpr int kNoNumber = 1;
    std::size_t i = 0;
    while (i < text.size() && IsStreamSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A digit must follow the sign directly: "- 5" gives 1, while "-5x" gives -5.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
        return kNoNumber;
    }
    std::int64_t magnitude = 0;
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" gives 1.
    const std::int64_t limit = negative
                                   ? -static_cast<std::int64_t>(std::numeric_limits<int>::min())
                                   : std::numeric_limits<int>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Tested after each digit, so the 64-bit magnitude cannot overflow, however long the text.
        if (magnitude > limit) {
            return kNoNumber;
        }
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace

std::string IntToString(int value) {
    return std::to_string(value);
}

std::wstring IntToWString(int value) {
    return std::to_wstring(value);
}

int StringToInt(std::string_view text) {
    return ParseLeadingInt(text);
}

int WStringToInt(std::wstring_view text) {
    return ParseLeadingInt(text);
}

}  // namespace orvalen
