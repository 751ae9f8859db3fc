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

}  // namespace orvalen::cli
