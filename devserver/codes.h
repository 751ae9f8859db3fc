#pragma once

// The result codes this server answers with. The login codes are the ones the client turns into
// messages; the others are codes the client shows as a general server error.

#include <cstdint>

namespace orvalen::devserver::code {

inline constexpr int8_t kOk = 0;

// Logins.
inline constexpr int8_t kInvalidUserName = 1;
inline constexpr int8_t kEmptyPassword = 2;
inline constexpr int8_t kNoSuchUser = 3;
inline constexpr int8_t kWrongPassword = 4;
inline constexpr int8_t kNotActivated = 6;
inline constexpr int8_t kNotActivatedExpired = 7;
inline constexpr int8_t kSignedInElsewhere = 8;  // another session is open; ForceLogin ends it
inline constexpr int8_t kNoLinksAllowed = 9;
inline constexpr int8_t kTimeModeNotAllowed = 21;

// Every call that carries a verification packet.
inline constexpr int8_t kNotSignedIn = 10;      // no session of that user id
inline constexpr int8_t kBadVerification = 11;  // the salted session hash does not match
inline constexpr int8_t kEndedElsewhere = 111;  // the session was ended by a login elsewhere

// Data.
inline constexpr int8_t kNoSuchRegion = 16;
inline constexpr int8_t kNoServerInRegion = 17;
inline constexpr int8_t kBadArgument = 18;
inline constexpr int8_t kNotOffered = 19;  // a method this server does not serve

}  // namespace orvalen::devserver::code
