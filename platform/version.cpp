/*
 * Hands out the four version numbers that the build supplies as macros.
 */
#include "platform/version.h"

namespace orvalen::platform {

ProductVersion GetProductVersion() {
    return ProductVersion{ORVALEN_VERSION_MAJOR, ORVALEN_VERSION_MINOR, ORVALEN_VERSION_BUILD,
                          ORVALEN_VERSION_REVISION};
}

}  // namespace orvalen::platform
