#pragma once

class QWidget;

namespace orvalen {

// The notice that the account has signed in elsewhere: a message box owned by owner that closes
// itself after 3 seconds of the program clock (ORVALEN_TIME_SCALE applies, as to every wait).
// Returns the answer: OK when the user pressed it, the time-out answer otherwise. UI thread only.
int ShowTimedNotice(QWidget* owner);

}  // namespace orvalen
