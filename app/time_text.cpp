/*
 * Turns remaining traffic, remaining time and connected time into short display texts, each
 * through one bounded wide-character formatter and with no shared state.
 */
#include "app/time_text.h"

#include <cwchar>

namespace orvalen {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kHourMs = 3'600'000;

template <typename... Args>
std::wstring Format(const wchar_t* format, Args... args) {
    wchar_t buffer[80];
    const int n = std::swprintf(buffer, 80, format, args...);
    // A negative result means failure, including a text that does not fit in the 80 characters,
    // and gives an empty string.
    return n < 0 ? std::wstring() : std::wstring(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::wstring FormatRemainTraffic(double remainMb) {
    // Written as a negation so that NaN also shows 0MB.
    if (!(remainMb > 0)) {
        return L"0MB";
    }
    return remainMb >= 1024 ? Format(L"%.2fGB", remainMb / 1024) : Format(L"%.1fMB", remainMb);
}

std::wstring FormatRemainTime(std::int64_t remainMs) {
    const std::int64_t days = remainMs / kDayMs;
    const std::int64_t rest = remainMs - days * kDayMs;
    // 90,000,000 ms leaves 3,600,000 after one day; 88,200,000 ms leaves half an hour, shown as
    // 1天1时. A negative rest gives 0 hours.
    const std::int64_t hours = rest > 0 ? rest / kHourMs + 1 : 0;
    if (days == 0) {
        return Format(L"%d时", static_cast<int>(hours));
    }
    if (days < 0) {
        return L"请充值!";
    }
    // A whole number of days (no started hour left over) shows its zero hours, like every other
    // positive value with days.
    return Format(L"%d天%d时", static_cast<int>(days), static_cast<int>(hours));
}

std::wstring FormatDuration(std::uint64_t elapsedMs) {
    const std::uint64_t s = elapsedMs / 1000;
    if (s < 60) {
        return Format(L"%d秒", static_cast<int>(s));
    }
    const std::uint64_t m = s / 60;
    // Remainders are split off upward: 93,784 s becomes 1天2时3分4秒.
    const int sec = static_cast<int>(s % 60);
    if (m < 60) {
        return Format(L"%d分%d秒", static_cast<int>(m), sec);
    }
    const std::uint64_t h = m / 60;
    const int min = static_cast<int>(m % 60);
    if (h < 24) {
        return Format(L"%d时%d分%d秒", static_cast<int>(h), min, sec);
    }
    return Format(L"%d天%d时%d分%d秒", static_cast<int>(h / 24), static_cast<int>(h % 24), min,
                  sec);
}

}  // namespace orvalen
