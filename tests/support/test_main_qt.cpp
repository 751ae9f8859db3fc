/*
 * Runs the GoogleTest cases under a QApplication within a temporary home, offscreen unless
 * QT_QPA_PLATFORM is already set.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "tests/support/test_env.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    orvalen::test::SetUpTemporaryHome();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int result;
    {
        // The inner scope ends the application before its home is removed.
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    orvalen::test::RemoveTemporaryHome();
    return result;
}
