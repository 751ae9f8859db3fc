/*
 * Checks that the four version parts are joined as decimal digits, so 1, 0, 10, 1 gives 10101, and
 * that the program's own number is built from the platform's product version.
 */
#include "app/soft_version.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/version.h"

namespace orvalen {
namespace {

TEST(SoftVersion, ConcatenatesTheFourParts) {
    EXPECT_EQ(SoftVersionNumber(1, 1, 0, 2), 1102);
    EXPECT_EQ(SoftVersionNumber(1, 0, 10, 1), 10101);
    EXPECT_EQ(SoftVersionNumber(2, 3, 4, 5), 2345);
    // The joined digits exceed an int, so the result stops at INT_MAX.
    EXPECT_EQ(SoftVersionNumber(65535, 65535, 65535, 65535), INT_MAX);
}

TEST(SoftVersion, TheProgramsOwnVersionIsTheBuildsVersion) {
    const platform::ProductVersion v = platform::GetProductVersion();
    EXPECT_EQ(GetSoftVersionNumber(), SoftVersionNumber(v.major, v.minor, v.build, v.revision));
}

}  // namespace
}  // namespace orvalen
