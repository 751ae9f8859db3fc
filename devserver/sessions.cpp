/*
 * Keeps the table of sessions behind one mutex: Open adds them, Verify recognises them by a salted
 * digest, Close removes them. A session displaced by a newer one or ended by EndSessionsOf is only
 * marked and stays in the table, so that its next Verify can answer kEndedElsewhere instead of
 * kNotSignedIn.
 */
#include "devserver/sessions.h"

#include <openssl/rand.h>

#include <algorithm>
#include <random>

#include "devserver/codes.h"
#include "rpc/digest.h"

namespace orvalen::devserver {

namespace {

// Turns 16 random bytes into 32 uppercase hex digits, high half first: the byte 0xA7 becomes "A7".
// The letter case matters, because Verify hashes the id as text. If OpenSSL's generator fails, the
// bytes come from random_device.
std::string NewSessionId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        std::random_device device;
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(device());
        }
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string id;
    for (unsigned char byte : bytes) {
        id.push_back(kDigits[byte >> 4]);
        id.push_back(kDigits[byte & 0x0f]);
    }
    return id;
}

}  // namespace

Verified SessionStore::Verify(const vpnms::UserVerificationDataPacket& packet) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Verified result;
    result.code = code::kNotSignedIn;
    for (const Session& session : sessions_) {
        if (session.userId != packet.UserID) {
            continue;
        }
        // The packet carries MD5 of id and salt, not the id itself, so the digest is recomputed
        // for each session of the user. A mismatch does not end the search, since a user may have
        // several; kBadVerification remains only if none matches.
        if (Md5Hex(session.sessionId + packet.Salt) == packet.SessionIDSaltMD5) {
            result.session = session;
            result.code = session.endedElsewhere ? code::kEndedElsewhere : code::kOk;
            return result;
        }
        result.code = code::kBadVerification;
    }
    return result;
}

Opened SessionStore::Open(const Account& account, bool withLink, bool force) {
    std::lock_guard<std::mutex> lock(mutex_);
    Opened result;
    if (withLink) {
        auto live = [&](const Session& s) {
            return s.userId == account.userId && s.withLink && !s.endedElsewhere;
        };
        // Without force, a live link session refuses the new one and nothing changes. With force
        // it is marked as ended, so a user has at most one live link session. Sessions without a
        // link skip both steps.
        if (!force && std::any_of(sessions_.begin(), sessions_.end(), live)) {
            result.code = code::kSignedInElsewhere;
            return result;
        }
        for (Session& session : sessions_) {
            if (live(session)) {
                session.endedElsewhere = true;
            }
        }
    }
    Session session;
    session.sessionId = NewSessionId();
    session.userId = account.userId;
    session.userName = account.name;
    session.processId = std::to_string(nextProcessId_++);
    session.linkMode = account.linkMode;
    session.withLink = withLink;
    sessions_.push_back(session);

    // Keep the user's sessions bounded: drop the oldest ended one, else the oldest.
    auto mine = [&](const Session& s) { return s.userId == account.userId; };
    while (static_cast<size_t>(std::count_if(sessions_.begin(), sessions_.end(), mine)) >
           kMaxSessionsPerUser) {
        // New sessions are appended, so the first match is the oldest, and the session just opened
        // is the last to be considered.
        auto victim = std::find_if(sessions_.begin(), sessions_.end(),
                                   [&](const Session& s) { return mine(s) && s.endedElsewhere; });
        if (victim == sessions_.end()) {
            victim = std::find_if(sessions_.begin(), sessions_.end(), mine);
        }
        sessions_.erase(victim);
    }
    result.session = std::move(session);
    return result;
}

bool SessionStore::Close(const std::string& sessionId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                    [&](const Session& s) { return s.sessionId == sessionId; });
    if (found == sessions_.end()) {
        return false;
    }
    sessions_.erase(found);
    return true;
}

int SessionStore::EndSessionsOf(const std::string& userName) {
    std::lock_guard<std::mutex> lock(mutex_);
    int ended = 0;
    for (Session& session : sessions_) {
        // Sessions that have already ended are not counted, so a second call in a row returns 0.
        if (session.userName == userName && !session.endedElsewhere) {
            session.endedElsewhere = true;
            ++ended;
        }
    }
    return ended;
}

size_t SessionStore::LiveCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                             [](const Session& s) { return !s.endedElsewhere; }));
}

}  // namespace orvalen::devserver
