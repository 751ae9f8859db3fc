#pragma once

// The session object towards the management server: every server operation of the program goes
// through it. Each operation opens a connection of its own, makes its call, closes the
// connection and turns the outcome into a result code; no exception leaves it. After a
// successful login it keeps the session identity and proves it in every later call with a
// freshly salted hash.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vpnms_types.h"

namespace orvalen {

class CallContext;

// Codes the client produces itself (the server's own codes are never negative except as a
// signed byte, and pass through unchanged).
inline constexpr int kCodeCallFailed = -2;    // no answer: connect, send, receive or decode
inline constexpr int kCodeNotSignedIn = -3;   // logout without a login; version check failed
inline constexpr int kCodeLogoutFailed = -4;  // logout call failed
inline constexpr int kCodeNoAnswer = -100;    // preset reply code; unknown login mode
// What a login answers when its call failed before the server said anything: the server could
// not be reached (refused, unreachable, the connect timed out), or it took the call and gave no
// answer (none in time, or it closed or reset the connection first). Any other failed call (a
// reply that cannot be read) answers kCodeCallFailed.
inline constexpr int kCodeServerUnreachable = -5;
inline constexpr int kCodeServerNoAnswer = -6;

// A region or city list as the server answers it, list by list.
struct RegionLists {
    std::vector<std::string> names;      // list 2: the names to send back in later calls
    std::vector<std::string> showNames;  // list 7: the names to show
    std::vector<std::string> attr5;      // list 5: of a city, its PPTP address
    std::vector<int32_t> attr3;          // lists 3 and 4: numbers the program does not use
    std::vector<int32_t> attr4;
};

class ManagerClient {
  public:
    // The session identity, all empty until a login succeeds.
    struct Identity {
        std::string userId;
        std::string sessionId;
        std::string processId;
        std::string linkMode;
    };

    // callDeadlineMs bounds each single call from its connect to its reply; 0 takes the longest
    // time a call could legitimately need under the socket time-outs (a connect, one send and
    // one receive: connectTimeoutMs + 2 * ioTimeoutMs), and no bound when those are 0 (for ever).
    ManagerClient(std::string host, int port, int ioTimeoutMs, int connectTimeoutMs,
                  int callDeadlineMs = 0);

    const std::string& host() const { return host_; }
    int port() const { return port_; }

    // GetVpnClientSoftNewestVersionInfo(15), replying into out. On failure out.ReturnCode is -3.
    int getSoftClientNewestVersion(vpnms::VpnClientSoftVersionInfoStruct& out);

    // loginMode 0 signs in, 1 signs in and ends the account's other session, 2 signs in without a
    // link. Empty userName or password: -2 without connecting. On code 0 the identity becomes the
    // reply's.
    int userLogin(const std::string& userName, const std::string& password, int8_t linkMode,
                  int loginMode, const std::string& softVersion);

    int getUserInfo(vpnms::VpnUserInfoStruct& out);

    // -3 without connecting before any login; otherwise the server's byte (-4 when the call
    // fails). The identity stays.
    int userLogout();

    int activateHeartbeat();

    // The reply's lists replace out's; out is untouched unless the code is 0.
    int getRegionsInCountry(const std::string& country, RegionLists& out);
    int getCitysInProvince(const std::string& province, RegionLists& out);

    // Fetches every page (100 lines each) and appends the lines to out, which is not cleared.
    // Lines appended before a failure stay. A page with more lines than asked for fails the
    // fetch (kCodeCallFailed).
    int getStaticServerList(std::vector<vpnms::VpnServerInfoStruct>& out,
                            const std::string& country, const std::string& province,
                            const std::string& city, bool supportFlag);

    // True when it failed (no answer, or a non-zero code); out is then untouched.
    bool getBestServerInRegion(vpnms::VpnServerPcDisplayInfoStruct& out,
                               const std::string& province, const std::string& city);
    bool getIpStatistics(const std::string& ip, vpnms::IpStatisticsInfoStruct& out);

    // The caller's proof for one call: the identity with a fresh salt and the hash of the
    // session id followed by that salt.
    vpnms::UserVerificationDataPacket makeVerificationPacket() const;

    // A consistent copy of the identity.
    Identity identity() const;

    // How often a page whose reply carried a non-zero code while still announcing more pages is
    // asked for again before the list gives up with that code.
    static constexpr int kPageRetries = 2;
    // The most pages one list fetch asks for; a server that announces more pages for ever would
    // otherwise be asked for ever.
    static constexpr int kMaxPages = 1000;
    static constexpr int32_t kPageSize = 100;

  private:
    // How a call ended: done, or why not.
    enum class CallOutcome { Done, Unreachable, NoAnswer, Failed };

    CallContext makeContext() const;
    template <typename Call>
    bool callOnce(Call&& call) const noexcept;
    template <typename Call>
    CallOutcome callOnceTelling(Call&& call) const noexcept;
    int getStringLists(bool regions, const std::string& name, RegionLists& out);

    const std::string host_;
    const int port_;
    const int ioTimeoutMs_;
    const int connectTimeoutMs_;
    const int callDeadlineMs_;

    // Written by a login on one task thread while other tasks build packets from it.
    mutable std::mutex identityMutex_;
    Identity identity_;
};

}  // namespace orvalen
