#include "update/update_prompt.h"

namespace orvalen::update {

UpdateKind UpdateKindFor(int localVersion, int serverVersion) {
    if (serverVersion <= 0 || localVersion >= serverVersion) {
        return UpdateKind::kNone;
    }
    // In 64 bits: a negative local number must not overflow the difference.
    const long long gap = static_cast<long long>(serverVersion) - localVersion;
    return gap <= kMandatoryGap ? UpdateKind::kOptional : UpdateKind::kMandatory;
}

}  // namespace orvalen::update
