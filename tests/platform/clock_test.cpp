#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/platform/child_process.h"

namespace orvalen::platform {
namespace {

using std::chrono::milliseconds;

TEST(Clock, ParsesTheScale) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {nullptr, 1.0}, {"", 1.0},    {"0.01", 0.01}, {"2", 2.0},    {"1e-3", 0.001},
        {"0", 1.0},     {"-1", 1.0},  {"abc", 1.0},   {"0.5x", 1.0}, {"inf", 1.0},
        {"1e999", 1.0}, {"nan", 1.0}, {" ", 1.0},     {"-0.0", 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(detail::ParseTimeScale(c.text), c.expected)
            << (c.text ? c.text : "(unset)");
    }
}

TEST(Clock, ScalesDurations) {
    const struct {
        long long in;
        double scale;
        long long out;
    } cases[] = {
        {30000, 1.0, 30000},
        {30000, 0.001, 30},
        {3000, 0.01, 30},
        {50, 0.001, 1},  // a positive wait stays positive
        {1, 0.0001, 1},
        {0, 0.5, 0},
        {-20, 0.5, 0},
        {1000, 2.5, 2500},
        {1000, 1e300, std::numeric_limits<long long>::max() / 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::ScaleBy(milliseconds(c.in), c.scale).count(), c.out)
            << c.in << " x " << c.scale;
    }
}

// TimeScale() reads the environment once per process, so each reading is done in a child of its
// own. (No test of this program calls TimeScale() in the parent before these forks.)
TEST(Clock, ReadsTheScaleFromTheEnvironmentOnce) {
    const int fast = test::RunInChild([] {
        setenv("ORVALEN_TIME_SCALE", "0.01", 1);
        const bool first = ScaledDuration(milliseconds(30000)) == milliseconds(300);
        setenv("ORVALEN_TIME_SCALE", "1", 1);  // too late: the factor is fixed
        const bool second = ScaledDuration(milliseconds(30000)) == milliseconds(300);
        return first && second ? 0 : 1;
    });
    EXPECT_EQ(fast, 0);
    const int ignored = test::RunInChild([] {
        setenv("ORVALEN_TIME_SCALE", "-3", 1);
        return TimeScale() == 1.0 ? 0 : 1;
    });
    EXPECT_EQ(ignored, 0);
}

}  // namespace
}  // namespace orvalen::platform
