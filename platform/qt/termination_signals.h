#pragma once

// SIGTERM, SIGINT and SIGHUP as calls on the UI thread: a desktop session that ends, systemd or
// a user's kill asks the program to end, and it ends as it does when closed (links hung up, the
// session signed out) instead of dying with its link up.

#include <functional>

namespace orvalen::platform {

// Keeps the three signals from ending the process: called first in main, before any thread
// starts, so that every thread inherits the block.
void BlockTerminationSignals();

// From now on the three signals run onTermination on the UI thread (the QApplication's), once
// for each. After BlockTerminationSignals, once a QApplication exists.
void CallOnTerminationSignals(std::function<void()> onTermination);

}  // namespace orvalen::platform
