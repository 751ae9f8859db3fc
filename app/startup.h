#pragma once

#include <functional>

namespace orvalen {

// The program's start-up, in order: single instance, paths, data folder, first-run defaults,
// start with the desktop session, then `runMainWindow` (creates the main window, runs it modally
// until it is gone). Returns the exit code, 0 on every path. The instance lock is held until
// this returns.
int RunStartup(const std::function<void()>& runMainWindow);

// Writes the settings a first run starts with into config.ini, in one write (the data folder must
// exist): the defaults and the yes to starting with the desktop session.
void WriteFirstRunDefaults();

}  // namespace orvalen
