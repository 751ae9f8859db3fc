/*
 * Judges an account from its remaining time and traffic, reading traffic as used up once it falls
 * below 0.001, and decides which levels get the dynamic lines.
 */
#include "session/account_rule.h"

namespace orvalen::session {

namespace {

constexpr double kNoTraffic = 0.001;
constexpr int kGoldLevel = 1;

}  // namespace

bool HasTimeOrTraffic(std::int64_t leftTimeMs, double remainTraffic) {
    return leftTimeMs > 0 || remainTraffic - kNoTraffic >= 0;
}

AccountVerdict JudgeAccount(std::int64_t leftTimeMs, double remainTraffic,
                            const std::string& linkMode) {
    const double trafficLeft = remainTraffic - kNoTraffic;
    // Time left settles it first: traffic then matters only in mode "0", so 0.0005 of traffic with
    // time left is TrafficUsedUp there but Usable in mode "1".
    if (leftTimeMs > 0) {
        return trafficLeft < 0 && linkMode == "0" ? AccountVerdict::TrafficUsedUp
                                                  : AccountVerdict::Usable;
    }
    if (trafficLeft > 0 && linkMode == "1") {
        return AccountVerdict::TimeUsedUp;
    }
    return trafficLeft < 0 ? AccountVerdict::NothingLeft : AccountVerdict::Usable;
}

bool MayUseDynamicLines(int userLevel) {
    return userLevel != kGoldLevel;
}

}  // namespace orvalen::session
