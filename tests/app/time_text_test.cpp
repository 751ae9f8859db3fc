/*
 * Pins the exact texts shown for remaining time, remaining traffic and elapsed time, mostly at the
 * values where the wording or unit changes.
 */
#include "app/time_text.h"

#include <gtest/gtest.h>

namespace orvalen {
namespace {

// The hour shown is the whole hours plus one: 90'000'000 ms is 25 h, a day and 1 h, shown as 1天2时.
// An exact multiple of a day shows zero hours instead, and a debt turns into the recharge text at
// one full day.
TEST(TimeText, FormatRemainTime) {
    struct Case {
        std::int64_t ms;
        const wchar_t* text;
    } cases[] = {
        {1, L"1时"},
        {3'600'000, L"2时"},  // a started hour counts whole
        {3'599'999, L"1时"},
        {82'800'000, L"24时"},  // exactly 23 h
        {90'000'000, L"1天2时"},
        {86'400'001, L"1天1时"},
        {0, L"0时"},
        {-3'600'000, L"0时"},
        {-86'399'999, L"0时"},
        {-86'400'000, L"请充值!"},
        {-100'000'000, L"请充值!"},
        // Whole days: shown with zero hours.
        {86'400'000, L"1天0时"},
        {172'800'000, L"2天0时"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatRemainTime(c.ms), c.text) << c.ms;
    }
}

// 1024 MB is already shown in GB while 1000 stays in MB. A tiny positive amount keeps its decimal
// (0.0MB); zero and below do not.
TEST(TimeText, FormatRemainTraffic) {
    const struct {
        double mb;
        const wchar_t* text;
    } cases[] = {
        {2048.5, L"2.00GB"}, {1024, L"1.00GB"}, {1000, L"1000.0MB"}, {0.5, L"0.5MB"},
        {0, L"0MB"},         {-3, L"0MB"},      {0.0004, L"0.0MB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatRemainTraffic(c.mb), c.text) << c.mb;
    }
}

// Starts at the largest unit that is not zero and writes each smaller one even at zero; leftover
// milliseconds are dropped.
TEST(TimeText, FormatDuration) {
    struct Case {
        std::uint64_t ms;
        const wchar_t* text;
    } cases[] = {
        {0, L"0秒"},
        {59'999, L"59秒"},
        {60'000, L"1分0秒"},
        {3'599'999, L"59分59秒"},
        {3'600'000, L"1时0分0秒"},
        {86'399'999, L"23时59分59秒"},
        {86'400'000, L"1天0时0分0秒"},
        {90'061'000, L"1天1时1分1秒"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDuration(c.ms), c.text) << c.ms;
    }
}

}  // namespace
}  // namespace orvalen
