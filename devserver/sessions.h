#pragma once

// The signed-in sessions, shared by every connection of the server.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "VpnManagerMainServer.h"
#include "devserver/data_model.h"

namespace orvalen::devserver {

struct Session {
    std::string sessionId;
    std::string userId;
    std::string userName;
    std::string processId;
    std::string linkMode;
    bool withLink = true;
    bool endedElsewhere = false;  // ended by a login elsewhere: its calls answer 111
};

struct Verified {
    int8_t code = 0;  // 0 when the packet proves a live session
    Session session;  // the session the packet proves (also when it ended elsewhere)
};

struct Opened {
    int8_t code = 0;  // 0, or kSignedInElsewhere when another session is open and not forced
    Session session;
};

class SessionStore {
  public:
    // Checks the packet's hash of a session id and its salt against the sessions of its user id.
    Verified Verify(const vpnms::UserVerificationDataPacket& packet) const;

    // Opens a session for the account. A session with a link conflicts with the account's other
    // live link sessions: without force the answer is kSignedInElsewhere; with force those
    // sessions end as if signed in elsewhere.
    Opened Open(const Account& account, bool withLink, bool force);

    // Ends a session by its own logout; false when there was none.
    bool Close(const std::string& sessionId);

    // Ends every live session of the user as if it signed in elsewhere; returns how many.
    int EndSessionsOf(const std::string& userName);

    size_t LiveCount() const;

    // Sessions kept per user, ended ones included; the oldest go first.
    static constexpr size_t kMaxSessionsPerUser = 32;

  private:
    mutable std::mutex mutex_;
    std::vector<Session> sessions_;  // in the order they were opened
    uint64_t nextProcessId_ = 4096;
};

}  // namespace orvalen::devserver
