#pragma once

#include <QString>

#include "app/startup.h"

namespace orvalen::ui {

// The last step of start-up: creates the main window (its initialisation runs inside), centres
// it, runs it modally until it is gone or a quit is posted, and destroys it. UI thread, with a
// QApplication.
void RunMainWindow();

// Closes the window RunMainWindow runs, for good (no question, no hiding in the tray): its link
// is hung up and the session signed out. Nothing when none runs. UI thread.
void CloseMainWindowForGood();

// Asks the window of the instance already running (over its control interface) to come to the
// front, also from the tray; what became of it (an owner without a window says so).
RunningInstance ShowRunningWindow();

// The skin's style sheet, for what the window does not own (message boxes without an owner).
QString SkinStyleSheet();

}  // namespace orvalen::ui
