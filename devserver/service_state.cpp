/*
 * Keeps what the server's connections share and change: balances, address and hand-out counters,
 * and the stop flag. Each of these groups has its own mutex, and no method here holds two of them
 * at once, so they cannot deadlock on each other. The loaded data is const and is read without a
 * lock; changed balances are laid over it in a separate map.
 */
#include "devserver/service_state.h"

#include <cstdio>
#include <utility>

namespace orvalen::devserver {

ServiceState::ServiceState(ServiceData data, bool log) : data_(std::move(data)), log_(log) {
    for (const NamedFault& named : data_.faults) {
        faults_.Set(named.method, named.fault);
    }
}

Balance ServiceState::BalanceOf(const Account& account) {
    std::lock_guard<std::mutex> lock(balancesMutex_);
    const auto it = balances_.find(account.name);
    return it != balances_.end() ? it->second : Balance{account.leftTimeMs, account.remainTraffic};
}

bool ServiceState::SetBalance(const std::string& userName, Balance balance) {
    if (data_.FindAccount(userName) == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(balancesMutex_);
    balances_[userName] = balance;
    return true;
}

IpUse ServiceState::CountIpUse(const std::string& ip, const std::string& userId) {
    std::lock_guard<std::mutex> lock(countersMutex_);
    auto found = ipRecords_.find(ip);
    if (found == ipRecords_.end()) {
        // When the table is full, a new address is answered as if this were its first use and
        // nothing is stored; known addresses go on counting.
        if (ipRecords_.size() >= kMaxCountedIps) {
            return IpUse{1, 1, 1};
        }
        found = ipRecords_.emplace(ip, IpRecord{}).first;
    }
    IpRecord& record = found->second;
    ++record.appearCount;
    const int32_t mine = ++record.usesByUser[userId];
    // If user A uses an address twice and then B once, B's call returns 3 uses, 2 users and 1 use
    // of its own.
    return IpUse{record.appearCount, static_cast<int32_t>(record.usesByUser.size()), mine};
}

size_t ServiceState::PickLeastUsed(const std::vector<std::string>& candidateIps) {
    std::lock_guard<std::mutex> lock(countersMutex_);
    size_t best = 0;
    for (size_t i = 1; i < candidateIps.size(); ++i) {
        // Addresses not seen before start at 0. With counts 2, 1, 1 the strict comparison keeps
        // index 1, whose count becomes 2, so the next call picks index 2.
        if (handOuts_[candidateIps[i]] < handOuts_[candidateIps[best]]) {
            best = i;
        }
    }
    ++handOuts_[candidateIps[best]];
    return best;
}

bool ServiceState::Wait(int ms) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    // The predicate covers spurious wakeups and a stop that came before the wait, which then
    // returns at once.
    return !stopSignal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void ServiceState::Stop() {
    {
        // Setting the flag under the mutex keeps a waiter from missing the signal between its
        // check and its sleep.
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
}

void ServiceState::Log(const char* method, const std::string& user,
                       const std::string& answer) const {
    if (!log_) {
        return;
    }
    // A user name comes from the caller: no control character may break the line, and a long
    // one is cut.
    std::string shown = user.empty() ? std::string("-") : user.substr(0, 64);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    // One call of printf per line, so lines of concurrent calls never interleave.
    std::printf("%s user=%s code=%s\n", method, shown.c_str(), answer.c_str());
    std::fflush(stdout);
}

}  // namespace orvalen::devserver
