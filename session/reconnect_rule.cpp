/*
 * Decides what follows an ended link by testing conditions in order of rank, so automatic
 * switching wins over any reconnect count, and spaces out retries after failures.
 */
#include "session/reconnect_rule.h"

#include <algorithm>

namespace orvalen::session {

ReconnectDecision DecideReconnect(bool needReconnect, bool autoChange, int reconnectTimes,
                                  int reconnectLeft) {
    if (!needReconnect) {
        return {AfterLinkEnd::Stop, 0};
    }
    if (autoChange) {
        return {AfterLinkEnd::NextLine, 0};
    }
    if (reconnectTimes == kReconnectAlways) {
        return {AfterLinkEnd::RetryForever, 0};
    }
    if (reconnectLeft <= 0) {
        return {AfterLinkEnd::GiveUp, 0};
    }
    // Counts up as reconnectLeft goes down: with 3 times, 3 left is attempt 1 and 1 left is
    // attempt 3.
    return {AfterLinkEnd::Retry, reconnectTimes - reconnectLeft + 1};
}

bool AutoSwitchDue(std::int64_t linkDurationMs, int intervalSeconds) {
    // Widened before multiplying, so that a long interval does not overflow int.
    return linkDurationMs > static_cast<std::int64_t>(intervalSeconds) * 1000;
}

std::chrono::milliseconds ReconnectBackoff::WaitBefore(bool attemptBroughtLinkUp) {
    if (attemptBroughtLinkUp) {
        failures_ = 0;
        return std::chrono::milliseconds(0);
    }
    // 3 s, 6 s, 12 s, 24 s, 48 s, then 60 s.
    const int doublings = std::min(failures_, 5);
    ++failures_;
    // The cap of 5 bounds the shift; 3 s * 32 would be 96 s, cut to 60 s.
    return std::min(kFirstWait * (1 << doublings), kLongestWait);
}

}  // namespace orvalen::session
