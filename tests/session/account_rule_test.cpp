// The account rule: whether a connect may go on, and where a signed-in account lands.

#include "session/account_rule.h"

#include <gtest/gtest.h>

namespace orvalen::session {
namespace {

TEST(AccountRuleTest, TheVerdictOnEachRecord) {
    constexpr std::int64_t kHours5 = 5LL * 3600 * 1000;
    struct Case {
        const char* what;
        std::int64_t leftTime;
        double traffic;
        const char* linkMode;
        AccountVerdict verdict;
        bool mayConnect;
    };
    const Case cases[] = {
        {"time and traffic", kHours5, 10.0, "1", AccountVerdict::Usable, true},
        {"time, no traffic, time mode", kHours5, 0.0, "1", AccountVerdict::Usable, true},
        {"time, no traffic, traffic mode", kHours5, 0.0, "0", AccountVerdict::TrafficUsedUp, true},
        {"traffic, no time, time mode", 0, 2.5, "1", AccountVerdict::TimeUsedUp, true},
        {"traffic, no time, traffic mode", 0, 2.5, "0", AccountVerdict::Usable, true},
        {"neither", 0, 0.0, "1", AccountVerdict::NothingLeft, false},
        {"negative time, a crumb of traffic", -1, 0.0009, "0", AccountVerdict::NothingLeft, false},
        // Exactly the threshold counts as traffic left for a connect, yet is no traffic to move
        // to another mode for.
        {"traffic at the threshold", 0, 0.001, "1", AccountVerdict::Usable, true},
        {"an unknown mode", 0, 0.0, "", AccountVerdict::NothingLeft, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgeAccount(c.leftTime, c.traffic, c.linkMode), c.verdict) << c.what;
        EXPECT_EQ(HasTimeOrTraffic(c.leftTime, c.traffic), c.mayConnect) << c.what;
    }
}

}  // namespace
}  // namespace orvalen::session
