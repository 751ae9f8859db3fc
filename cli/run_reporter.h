#pragma once

// What "orvalen-cli run" says of the session: each of the session's events becomes the reports it
// prints, and what the run does next. Free of I/O, so that a table of events drives it.

#include <string>
#include <vector>

#include "cli/report.h"
#include "session/session_events.h"

namespace orvalen::cli {

class RunReporter {
  public:
    explicit RunReporter(std::string user) : user_(std::move(user)) {}

    // What follows an event for the run as a whole.
    enum class Next {
        GoOn,
        FetchLines,            // signed in and the account known: fetch the lines
        Connect,               // the lines are there: make the first switch
        EndSignInRefused,      // the sign-in was refused: end with exit code 5
        EndServerUnreachable,  // the server was not reached or did not answer: exit 8
        EndFailed,             // nothing more will happen (gave up, no lines, ...): exit 1
        EndNothingLeft,        // the account has neither time nor traffic left: exit 6
        EndSignedInElsewhere,  // the account was signed in elsewhere: exit 7
    };

    std::vector<Report> OnEvent(const session::SessionEvent& event);
    Next next() const { return next_; }
    // The account may use the static lines only (a gold account).
    bool staticLinesOnly() const { return staticLinesOnly_; }

    static Report SignedOut();

  private:
    std::string user_;
    Next next_ = Next::GoOn;
    bool signedIn_ = false;
    bool linesAsked_ = false;
    bool firstLinesSeen_ = false;  // only the run's start connects by itself
    bool staticLinesOnly_ = false;
};

}  // namespace orvalen::cli
