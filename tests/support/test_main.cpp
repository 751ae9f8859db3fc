/*
 * Runs the GoogleTest cases within a temporary home, removed once they have ended.
 */
#include <gtest/gtest.h>

#include "tests/support/test_env.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    orvalen::test::SetUpTemporaryHome();
    const int result = RUN_ALL_TESTS();
    orvalen::test::RemoveTemporaryHome();
    return result;
}
