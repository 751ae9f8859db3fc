#pragma once

namespace orvalen::ui {

// The last step of start-up: creates the main window (its initialisation runs inside), centres
// it, runs it modally until it is gone or a quit is posted, and destroys it. UI thread, with a
// QApplication.
void RunMainWindow();

}  // namespace orvalen::ui
