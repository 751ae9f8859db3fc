// The keep-alive's sessions on their own: which loop lives, and what ends its sleep.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "session/keep_alive.h"

namespace orvalen::session {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough that a sleep which ends early cannot be mistaken for one that ran its course.
constexpr auto kLongPeriod = 30s;

TEST(KeepAliveSessionsTest, EachLoginQueuesItsSessionAndEndsTheOneBefore) {
    KeepAliveSessions sessions;
    const std::uint64_t first = sessions.Begin();
    const std::uint64_t second = sessions.Begin();
    EXPECT_FALSE(sessions.IsCurrent(first));
    EXPECT_TRUE(sessions.IsCurrent(second));
    // Loops start in login order; a loop that starts late still finds its own session.
    EXPECT_EQ(sessions.Take(), first);
    EXPECT_EQ(sessions.Take(), second);
    EXPECT_EQ(sessions.Take(), std::nullopt);

    // A loop that could not be started leaves nothing queued for the next one.
    const std::uint64_t third = sessions.Begin();
    sessions.Forget(third);
    EXPECT_EQ(sessions.Take(), std::nullopt);
    EXPECT_TRUE(sessions.IsCurrent(third));

    // A logout ends the session and queues nothing.
    sessions.End();
    EXPECT_FALSE(sessions.IsCurrent(third));
    EXPECT_EQ(sessions.Take(), std::nullopt);
}

TEST(KeepAliveSessionsTest, ASleepRunsItsPeriodWhileTheSessionIsCurrent) {
    KeepAliveSessions sessions;
    const std::uint64_t session = sessions.Begin();
    const auto start = Clock::now();
    EXPECT_TRUE(sessions.Sleep(session, 50ms));
    EXPECT_GE(Clock::now() - start, 50ms);
}

// What ends a sleep at once, from another thread.
struct EndingCase {
    const char* what;
    void (*end)(KeepAliveSessions&);
};

class KeepAliveEndingTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(KeepAliveEndingTest, EndsTheSleepAtOnce) {
    KeepAliveSessions sessions;
    const std::uint64_t session = sessions.Begin();
    const auto start = Clock::now();
    std::future<bool> slept =
        std::async(std::launch::async, [&] { return sessions.Sleep(session, kLongPeriod); });
    std::this_thread::sleep_for(20ms);
    GetParam().end(sessions);
    ASSERT_EQ(slept.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(slept.get());
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_FALSE(sessions.IsCurrent(session));
    // Once ended, a sleep of that session returns at once.
    EXPECT_FALSE(sessions.Sleep(session, kLongPeriod));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, KeepAliveEndingTest,
    ::testing::Values(EndingCase{"login", [](KeepAliveSessions& s) { s.Begin(); }},
                      EndingCase{"logout", [](KeepAliveSessions& s) { s.End(); }},
                      EndingCase{"closing", [](KeepAliveSessions& s) { s.Stop(); }}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.what; });

}  // namespace
}  // namespace orvalen::session
