#pragma once

// orvalen-cli's exit codes, as its --help and the README list them.

namespace orvalen::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;  // the operation failed; the reason was printed
inline constexpr int kExitUsage = 2;   // the command line was not understood
inline constexpr int kExitOtherOwner =
    3;                                  // another process (the window, another run) owns the link
inline constexpr int kExitNoOwner = 4;  // no process owns the link to talk to
inline constexpr int kExitSignInRefused = 5;  // the server refused the sign-in
// run: the account has neither time nor traffic left (nothing to do until it is topped up)
inline constexpr int kExitNothingLeft = 6;
// run: the account was signed in elsewhere (another client took it over)
inline constexpr int kExitSignedInElsewhere = 7;

}  // namespace orvalen::cli
