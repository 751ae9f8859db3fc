#pragma once

// The calls ManagerClient makes, one row per method, made as it makes them: the same generated
// client, the same arguments, the static list page by page under the same bounds. The reply
// fuzz target runs them over fuzzed server bytes; the seed generator runs them against the
// development server to record real requests and replies.

#include <string>

#include "VpnManagerMainServer.h"

namespace orvalen::fuzz {

struct ClientSession {
    std::string userId;
    std::string sessionId;
};

struct ClientCall {
    const char* method;
    // Makes the call; a login that answers 0 sets the session. Throws what the stack throws.
    void (*run)(vpnms::VpnManagerMainServerClient& client, ClientSession& session);
};

extern const ClientCall kClientCalls[];
extern const int kClientCallCount;

}  // namespace orvalen::fuzz
