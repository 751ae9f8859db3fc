#pragma once

// What follows the end of a link or of a connect attempt: a reconnect (to a next line, without
// limit, or counted), or nothing more. And how long a reconnect waits first when the attempt
// before it never brought a link up, so that a failing server is not called in a tight loop.

#include <chrono>
#include <cstdint>

namespace orvalen::session {

enum class AfterLinkEnd {
    Stop,          // the end was asked for: nothing follows
    NextLine,      // automatic switching: connect a newly chosen line, nothing counted
    RetryForever,  // reconnect without limit
    GiveUp,        // the attempts are used up
    Retry,         // a counted attempt: attempt is its number
};

struct ReconnectDecision {
    AfterLinkEnd action = AfterLinkEnd::Stop;
    int attempt = 0;
};

// The rule for a link or attempt that ended. needReconnect: it ended abnormally; autoChange:
// the automatic switch is on; reconnectTimes: 0 never, 1 to 5 times, 6 always; reconnectLeft:
// counted attempts left. The caller counts a Retry down.
ReconnectDecision DecideReconnect(bool needReconnect, bool autoChange, int reconnectTimes,
                                  int reconnectLeft);

inline constexpr int kReconnectAlways = 6;

// The automatic switch is due once the link has been up for longer than the interval.
bool AutoSwitchDue(std::int64_t linkDurationMs, int intervalSeconds);

// The waits before reconnects that follow failed attempts: the length of a hang-up first, then
// twice as long each time up to a bound; a link that comes up starts again from the shortest.
class ReconnectBackoff {
  public:
    static constexpr std::chrono::milliseconds kFirstWait{3000};
    static constexpr std::chrono::milliseconds kLongestWait{60000};

    // The wait before the reconnect that follows an attempt: none after an attempt that brought
    // a link up (which also starts the waits over), else the next one.
    std::chrono::milliseconds WaitBefore(bool attemptBroughtLinkUp);
    void Reset() { failures_ = 0; }

  private:
    int failures_ = 0;
};

}  // namespace orvalen::session
