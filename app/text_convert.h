#pragma once

// Conversions between the program's three text forms: wide text (the user interface),
// narrow text in code page 936 (files, settings, scripts) and UTF-8 (the management server).
// The program's "system ANSI code page" is fixed to 936, so narrow text it writes reads back
// unchanged whatever the process locale is. None of these touches process-wide state, so any
// thread may call them. Each returns a new string and never fails; empty in gives empty out.

#include <string>
#include <string_view>

namespace orvalen {

// Wide to code page 936; a character the code page cannot represent becomes "?".
// The output ends at the first NUL of the input.
std::string WStringToString(std::wstring_view text);

// Code page 936 to wide, the whole string by its length; the output ends at the first NUL.
// A byte sequence that is not GBK becomes U+FFFD.
std::wstring StringToWString(std::string_view text);

// UTF-8 to wide, as StringToWString; malformed UTF-8 becomes U+FFFD.
std::wstring Utf8ToWString(std::string_view text);

// UTF-8 to code page 936 (unrepresentable characters become "?"); input read up to its first NUL.
std::string Utf8ToString(std::string_view text);

// Code page 936 to UTF-8; input read up to its first NUL.
std::string StringToUtf8(std::string_view text);

// Wide to UTF-8 and back: the form file names take on this system.
std::string WStringToUtf8(std::wstring_view text);

}  // namespace orvalen
