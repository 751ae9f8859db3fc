#pragma once

// orvalen-cli's exit codes, as its --help, the manual page and the README list them. The systemd
// unit restarts on the ones that may get better by waiting (1, 8) and not on the others.

namespace orvalen::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;  // the operation failed; the reason was printed
inline constexpr int kExitUsage = 2;   // the command line was not understood
inline constexpr int kExitOtherOwner =
    3;                                  // another process (the window, another run) owns the link
inline constexpr int kExitNoOwner = 4;  // no process owns the link to talk to
// The server refused the sign-in (wrong password, inactive account, ...): trying again is no use.
inline constexpr int kExitSignInRefused = 5;
// run: the account has neither time nor traffic left (nothing to do until it is topped up)
inline constexpr int kExitNothingLeft = 6;
// run: the account is signed in elsewhere (another client took it over, or holds it at start)
inline constexpr int kExitSignedInElsewhere = 7;
// run: the server could not be reached or did not answer the sign-in: try again later
inline constexpr int kExitServerUnreachable = 8;
// status, switch, disconnect, lines: there is no session bus to reach the owner on
inline constexpr int kExitNoSessionBus = 9;
// switch, disconnect, lines: the owner is busy (a connect, a fetch or a hang-up runs): try again
inline constexpr int kExitBusy = 10;

}  // namespace orvalen::cli
