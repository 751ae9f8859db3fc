#pragma once

#include <functional>
#include <string>

namespace orvalen {

// The program's start-up, in order: single instance, paths, data folder, first-run defaults,
// start with the desktop session, then `runMainWindow` (creates the main window, runs it modally
// until it is gone). Returns the exit code, 0 on every path. The instance lock is held until
// this returns. When another instance runs, `showRunningInstance` (when given) brings its window
// to the front before the notice says so.
int RunStartup(const std::function<void()>& runMainWindow,
               const std::function<void()>& showRunningInstance = {});

// Writes the settings a first run starts with into config.ini, in one write (the data folder must
// exist): the defaults, and with startWithDesktop the yes to starting with the desktop session.
void WriteFirstRunDefaults(bool startWithDesktop = true);

// What a program without a window needs of start-up (orvalen-cli): the paths, the data folder and,
// on a first run, the defaults, but never the start with the desktop session (which the window's
// own first start still decides). False, and why in words, when the data folder cannot be made.
bool PrepareHeadlessStartup(std::string& why);

}  // namespace orvalen
