/*
 * Exercises events that are shared by name and reset themselves when a wait succeeds. The first
 * tests work on one thread, where TryWait both reads and uses up the signal; the later ones add
 * threads and check that blocked waits are released.
 */
#include "platform/named_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvalen::platform {
namespace {

using std::chrono::milliseconds;

TEST(NamedEvents, SameNameGivesTheSameEvent) {
    auto a = CreateNamedEvent("StopHeartBeatEvent");
    auto b = CreateNamedEvent("StopHeartBeatEvent");
    auto other = CreateNamedEvent("StopLoadingEvent");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    EXPECT_NE(CreateNamedEvent(""), CreateNamedEvent(""));  // unnamed events are distinct
}

TEST(NamedEvents, ExistingEventKeepsItsStateANewOneStartsClear) {
    auto a = CreateNamedEvent("VPNDisConnected");
    a->Set();
    EXPECT_TRUE(CreateNamedEvent("VPNDisConnected")->TryWait());
    // The TryWait above used up the signal, so it is set again: the name must be released while
    // signalled for the next check to prove that a new event starts clear.
    a->Set();
    a.reset();  // the last holder lets go: the name is free again
    EXPECT_FALSE(CreateNamedEvent("VPNDisConnected")->TryWait());
}

TEST(NamedEvents, AutoReset) {
    auto e = CreateNamedEvent("auto-reset");
    EXPECT_FALSE(e->TryWait());
    e->Set();
    e->Set();  // does not count twice
    EXPECT_TRUE(e->TryWait());
    EXPECT_FALSE(e->TryWait());
    e->Set();
    EXPECT_TRUE(e->Wait(milliseconds(0)));
    EXPECT_FALSE(e->Wait(milliseconds(0)));
    e->Set();
    e->Reset();
    EXPECT_FALSE(e->TryWait());
}

TEST(NamedEvents, WaitTimesOutWhenNotSignalled) {
    auto e = CreateNamedEvent("timeout");
    EXPECT_FALSE(e->Wait(milliseconds(20)));
}

TEST(NamedEvents, SetWakesOneWaiterAtATime) {
    auto e = CreateNamedEvent("one-waiter");
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (e->Wait(std::nullopt)) {
            ++woken;
        }
    };
    std::thread first(waiter);
    std::thread second(waiter);
    // No pause is needed before this: if neither thread is waiting yet, the signal stays set until
    // one of them takes it.
    e->Set();
    while (woken.load() < 1) {
        std::this_thread::yield();
    }
    // The signal was used up by the one waiter it released.
    EXPECT_FALSE(e->TryWait());
    EXPECT_EQ(woken.load(), 1);
    e->Set();
    first.join();
    second.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_FALSE(e->TryWait());
}

TEST(NamedEvents, WaitWithTimeoutSeesALaterSet) {
    auto e = CreateNamedEvent("later");
    std::thread setter([e] { e->Set(); });
    // Passes whether Set runs before or during the wait; the minute is only an upper bound.
    EXPECT_TRUE(e->Wait(milliseconds(60000)));
    setter.join();
}

}  // namespace
}  // namespace orvalen::platform
