#pragma once

// Fixed facts of the product.

namespace orvalen {

// Data-folder name, window caption, autostart entry name and update-file stem.
inline constexpr const char* kProductName = "Orvalen";
inline constexpr const wchar_t* kProductNameW = L"Orvalen";

// The single-instance lock's name; local to the logon session.
inline constexpr const char* kInstanceLockName = "{86C3394C-C1B3-4238-8F6A-1DCE84BE4CC5}";

}  // namespace orvalen
