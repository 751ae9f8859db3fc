#pragma once

// What the account record allows: whether a connect may go on, and which page a signed-in
// account lands on. Free of Qt, so that tables of cases drive it.

#include <cstdint>
#include <string>

namespace orvalen::session {

// Time (milliseconds) or traffic is left: a connect may go on. Traffic below 0.001 counts as none.
bool HasTimeOrTraffic(std::int64_t leftTimeMs, double remainTraffic);

enum class AccountVerdict {
    Usable,         // the main page
    NothingLeft,    // neither time nor traffic: the notice page, and a link up is hung up
    TrafficUsedUp,  // time left but no traffic in the traffic mode ("0"): sign in again
    TimeUsedUp,     // traffic left but no time in the time mode ("1"): sign in again
};

// The verdict on an account record: its remaining time and traffic, in the link mode the login
// was given ("0" consumes traffic, "1" time).
AccountVerdict JudgeAccount(std::int64_t leftTimeMs, double remainTraffic,
                            const std::string& linkMode);

// Whether an account of this level may dial the dynamic lines: a gold account (level 1) may use
// the static lines only.
bool MayUseDynamicLines(int userLevel);

}  // namespace orvalen::session
