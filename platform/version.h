#pragma once

namespace orvalen::platform {

struct ProductVersion {
    int major;
    int minor;
    int build;
    int revision;
};

// The product version a.b.c.d fixed by the build.
ProductVersion GetProductVersion();

}  // namespace orvalen::platform
