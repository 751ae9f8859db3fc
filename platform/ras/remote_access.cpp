#include "platform/ras/remote_access.h"

namespace orvalen::platform::ras {

RemoteAccess::~RemoteAccess() = default;

}  // namespace orvalen::platform::ras
