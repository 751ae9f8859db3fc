#pragma once

// The two time texts of the main window.

#include <cstdint>
#include <string>

namespace orvalen {

// Remaining account time: "%d时", "%d天%d时" or "请充值!". Any started hour counts as a whole one.
std::wstring FormatRemainTime(std::int64_t remainMs);

// Remaining traffic of an account that counts traffic, in megabytes: "512.0MB", or "%.2fGB" from a
// gigabyte on.
std::wstring FormatRemainTraffic(double remainMb);

// Connected time: "%d秒", "%d分%d秒", "%d时%d分%d秒" or "%d天%d时%d分%d秒".
std::wstring FormatDuration(std::uint64_t elapsedMs);

}  // namespace orvalen
