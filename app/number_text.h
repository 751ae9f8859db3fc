#pragma once

// Number <-> text in plain decimal. StringToInt follows stream extraction of an integer, with one
// twist the settings and fields rely on: text without a leading number, or a number that does
// not fit in 32 bits, gives 1 (not 0).

#include <string>
#include <string_view>

namespace orvalen {

std::string IntToString(int value);
std::wstring IntToWString(int value);
int StringToInt(std::string_view text);
int WStringToInt(std::wstring_view text);

}  // namespace orvalen
