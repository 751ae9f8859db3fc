#pragma once

// Everything the connections of the server share: the data, the sessions, the faults, the
// counters that change as the server is used, and the stop signal.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devserver/data_model.h"
#include "devserver/faults.h"
#include "devserver/sessions.h"

namespace orvalen::devserver {

// An account's remaining time and traffic as they stand now (the data file's until changed).
struct Balance {
    int64_t leftTimeMs = 0;
    double remainTraffic = 0;
};

struct IpUse {
    int32_t todayAppearCount = 0;
    int32_t usedUserCount = 0;
    int32_t myUseCount = 0;
};

class ServiceState {
  public:
    ServiceState(ServiceData data, bool log);

    const ServiceData& Data() const { return data_; }
    SessionStore& Sessions() { return sessions_; }
    FaultTable& Faults() { return faults_; }

    // The account's balance now: a changed one, else the data file's.
    Balance BalanceOf(const Account& account);
    // Changes what the account has left (as when it is used up or topped up while signed in).
    // False for an unknown account.
    bool SetBalance(const std::string& userName, Balance balance);

    // Counts one use of ip by the user and returns the counts after it.
    IpUse CountIpUse(const std::string& ip, const std::string& userId);

    // Of the candidates, the server handed out least often so far (the first on a tie); counts
    // the hand-out. Candidates must not be empty.
    size_t PickLeastUsed(const std::vector<std::string>& candidateIps);

    // Waits ms milliseconds; returns early, with false, when the server stops.
    bool Wait(int ms);
    void Stop();

    // One line per call on standard output: method, user, code. Never a password or a hash.
    void Log(const char* method, const std::string& user, const std::string& answer) const;

    // Distinct addresses whose uses are counted; beyond it new addresses are answered but not
    // remembered, so a caller cannot grow the server's memory without bound.
    static constexpr size_t kMaxCountedIps = 65536;

  private:
    struct IpRecord {
        int32_t appearCount = 0;
        std::map<std::string, int32_t> usesByUser;
    };

    const ServiceData data_;
    const bool log_;
    SessionStore sessions_;
    FaultTable faults_;

    std::mutex balancesMutex_;
    std::map<std::string, Balance> balances_;

    std::mutex countersMutex_;
    std::map<std::string, IpRecord> ipRecords_;
    std::map<std::string, uint64_t> handOuts_;

    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
};

}  // namespace orvalen::devserver
