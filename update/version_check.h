#pragma once

// The version check at the end of the main window's initialisation: asks the service for the
// newest client version and, when this program is older, offers or demands the update and runs
// the update window.

namespace orvalen {
class ManagerClient;
}
namespace orvalen::toolkit {
class SkinWindow;
}

namespace orvalen::update {

struct UpdateTarget;

// owner: the main window, not yet shown. Returns once the update window (if any) has closed;
// after a finished update a quit is posted and the program ends.
void CheckSoftVersion(ManagerClient& client, toolkit::SkinWindow& owner,
                      const UpdateTarget& target);

}  // namespace orvalen::update
