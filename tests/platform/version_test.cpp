#include "platform/version.h"

#include <gtest/gtest.h>

#include <string>

namespace orvalen::platform {
namespace {

// The four parts come in the order of the project's version a.b.c.d.
TEST(Version, IsTheProjectVersion) {
    const ProductVersion v = GetProductVersion();
    const std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                             std::to_string(v.build) + "." + std::to_string(v.revision);
    EXPECT_EQ(text, ORVALEN_TEST_PROJECT_VERSION);
}

}  // namespace
}  // namespace orvalen::platform
