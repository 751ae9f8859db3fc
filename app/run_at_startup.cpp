/*
 * Passes the running program's own path to the platform's autostart entry under the given name.
 */
#include "app/run_at_startup.h"

#include "platform/autostart.h"
#include "platform/known_folders.h"

namespace orvalen {

bool SetRunAtStartup(const std::string& name, bool enable) {
    return platform::SetAutostartEntry(name, platform::ExecutablePath(), enable);
}

}  // namespace orvalen
