#include "app/soft_version.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/version.h"

namespace orvalen {

int SoftVersionNumber(int major, int minor, int build, int revision) {
    char text[64];
    std::snprintf(text, sizeof text, "%d%d%d%d", major, minor, build, revision);
    const long long value = std::strtoll(text, nullptr, 10);
    // Parts of up to 65535 each could print more digits than an int holds; clamp rather than wrap.
    if (value > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(value);
}

int GetSoftVersionNumber() {
    const platform::ProductVersion v = platform::GetProductVersion();
    return SoftVersionNumber(v.major, v.minor, v.build, v.revision);
}

}  // namespace orvalen
