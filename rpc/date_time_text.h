#pragma once

// The local date and time as the session client sends it with a login and the main window
// prints it: "MM/DD/YY hh:mm:ss", 17 characters, 24-hour clock.

#include <ctime>
#include <string>

namespace orvalen {

std::string NowDateTimeText();

// The same text for a given moment (local time).
std::string DateTimeText(std::time_t moment);

}  // namespace orvalen
