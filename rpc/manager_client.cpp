/*
 * Runs the server operations of a session and turns what happens on the wire into result codes.
 * Most operations hand a lambda to callOnce or callOnceTelling, which connects, runs it and
 * catches whatever is thrown; the operation then maps that outcome, or the reply's own code, to
 * its result. userLogin stores the identity from a good reply under a mutex, and later calls prove
 * it through makeVerificationPacket. The static server list drives a context itself instead, since
 * it sends many requests in a row.
 */
#include "rpc/manager_client.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <utility>

#include <thrift/transport/TTransportException.h>

#include "rpc/call_context.h"
#include "rpc/date_time_text.h"
#include "rpc/digest.h"

namespace orvalen {

namespace {

using vpnms::VpnManagerMainServerClient;

constexpr int8_t kClientSoftType = 15;
constexpr int8_t kDeviceType = 1;
constexpr int8_t kSearchZone = 1;
constexpr int8_t kNoCondition = -1;

// The deadline given, else the longest a call may take under finite socket time-outs, else none.
int DefaultDeadlineMs(int given, int ioTimeoutMs, int connectTimeoutMs) {
    if (given > 0) {
        return given;
    }
    // One connect, one send and one receive: with 5000 ms to connect and 10000 ms for each
    // transfer the bound is 25000 ms. If either time-out is 0 or less there is no finite sum, and
    // the result is 0.
    return connectTimeoutMs > 0 && ioTimeoutMs > 0 ? connectTimeoutMs + 2 * ioTimeoutMs : 0;
}

}  // namespace

ManagerClient::ManagerClient(std::string host, int port, int ioTimeoutMs, int connectTimeoutMs,
                             int callDeadlineMs)
    : host_(std::move(host)),
      port_(port),
      ioTimeoutMs_(ioTimeoutMs),
      connectTimeoutMs_(connectTimeoutMs),
      callDeadlineMs_(DefaultDeadlineMs(callDeadlineMs, ioTimeoutMs, connectTimeoutMs)) {}

// CallContext can be neither copied nor moved. Returning the temporary builds it straight in the
// caller's variable, so this must stay a single return expression.
CallContext ManagerClient::makeContext() const {
    return CallContext(host_, port_, connectTimeoutMs_, ioTimeoutMs_,
                       std::chrono::milliseconds(callDeadlineMs_));
}

// Runs call on a context of its own: connect, call, close, whatever happens. False when any
// step failed; nothing is thrown.
template <typename Call>
bool ManagerClient::callOnce(Call&& call) const noexcept {
    return callOnceTelling(std::forward<Call>(call)) == CallOutcome::Done;
}

// The context lives inside the try block, so its destructor has closed the connection before a
// handler picks the outcome. Building the context is covered too, which the noexcept relies on: an
// exception that got past the handlers would end the program.
template <typename Call>
ManagerClient::CallOutcome ManagerClient::callOnceTelling(Call&& call) const noexcept {
    // Set only once open() has returned. The same exception type means an unreachable server
    // before that point and a lost or unusable answer after it.
    bool opened = false;
    try {
        CallContext context = makeContext();
        context.beginCall();
        context.open();
        opened = true;
        call(context.client());
        return CallOutcome::Done;
    } catch (const apache::thrift::transport::TTransportException& e) {
        // A connection that never opened: the server cannot be reached. One that opened and
        // then ran out of time, or that the server (or the network) closed or reset before the
        // answer: it gave no answer. Neither is this computer's fault.
        using apache::thrift::transport::TTransportException;
        if (!opened) {
            return CallOutcome::Unreachable;
        }
        switch (e.getType()) {
            case TTransportException::TIMED_OUT:
            case TTransportException::END_OF_FILE:
            case TTransportException::NOT_OPEN:
                return CallOutcome::NoAnswer;
            default:
                // Other transport errors, such as a frame over the size limit, mean that something
                // arrived but cannot be used.
                return CallOutcome::Failed;
        }
    } catch (...) {
        // A reply that breaks the protocol ends here, as does anything else thrown by the lambda
        // or while the context is built.
        return CallOutcome::Failed;
    }
}

// Returning a copy ends the lock before the caller uses the four fields, which therefore all come
// from the same login.
ManagerClient::Identity ManagerClient::identity() const {
    std::lock_guard<std::mutex> lock(identityMutex_);
    return identity_;
}

vpnms::UserVerificationDataPacket ManagerClient::makeVerificationPacket() const {
    // Taken once for the whole packet, so a login that finishes meanwhile cannot pair its session
    // id with the earlier user id.
    const Identity id = identity();
    vpnms::UserVerificationDataPacket packet;
    packet.UserID = id.userId;
    packet.Salt = MakeSalt();
    // The hash must use the very salt the packet carries, so MakeSalt is called once. The session
    // id enters only through the hash, with the salt after it: id "12" and salt "34" hash "1234".
    packet.SessionIDSaltMD5 = Md5Hex(id.sessionId + packet.Salt);
    // Sent even when empty: the server tells the session's process and link mode by them.
    packet.__set_ProcessID(id.processId);
    packet.__set_LinkMode(id.linkMode);
    return packet;
}

int ManagerClient::getSoftClientNewestVersion(vpnms::VpnClientSoftVersionInfoStruct& out) {
    // The reply is read over a copy, so a reply without a code keeps the caller's.
    vpnms::VpnClientSoftVersionInfoStruct reply = out;
    const bool ok = callOnce([&](VpnManagerMainServerClient& client) {
        client.GetVpnClientSoftNewestVersionInfo(reply, kClientSoftType);
    });
    // Whatever was read before the failure is dropped with the copy, so out changes in its
    // ReturnCode alone.
    if (!ok) {
        std::fputs("getSoftClientNewestVersion catched unknown CException\n", stdout);
        std::fflush(stdout);
        out.ReturnCode = kCodeNotSignedIn;
        return out.ReturnCode;
    }
    out = std::move(reply);
    return out.ReturnCode;
}

// Only a reply with code 0 touches the identity; a refused or failed login leaves the earlier one
// in force.
int ManagerClient::userLogin(const std::string& userName, const std::string& password,
                             int8_t linkMode, int loginMode, const std::string& softVersion) {
    if (userName.empty() || password.empty()) {
        return kCodeCallFailed;
    }
    const std::string dateText = NowDateTimeText();
    const std::string salt = MakeSalt();
    // The inner hash is taken as its 32 upper-case digits, not as 16 raw bytes, and the salt is
    // appended to that text. Lower-case digits would give another result.
    const std::string passwordSaltMd5 = Md5Hex(Md5Hex(password) + salt);

    vpnms::UserLoginReturnStruct reply;
    // An unknown mode still connects first, so an unreachable server is reported ahead of this
    // preset -100.
    reply.ReturnCode = kCodeNoAnswer;
    const CallOutcome outcome = callOnceTelling([&](VpnManagerMainServerClient& client) {
        if (loginMode == 0 || loginMode == 1) {
            vpnms::UserLoginInfoStruct info;
            info.UserName = userName;
            info.PasswordSaltMd5 = passwordSaltMd5;
            info.Salt = salt;
            info.LinkMode = linkMode;
            // Modes 0 and 1 send the same record apart from this flag.
            info.ForceLogin = loginMode == 1;
            info.DeviceType = kDeviceType;
            info.__set_DeviceName(dateText);
            info.__set_SoftVersion(softVersion);
            info.__set_ProcPassword(password);
            client.UserLoginWithLinkInfo(reply, info);
        } else if (loginMode == 2) {
            vpnms::UserNoLinkLoginInfoStruct info;
            info.UserName = userName;
            info.PasswordSaltMd5 = passwordSaltMd5;
            info.Salt = salt;
            info.DeviceType = kDeviceType;
            client.UserLoginWithoutLink(reply, info);
        }
        // Any other mode calls nothing; the reply keeps its preset code.
    });
    switch (outcome) {
        case CallOutcome::Done:
            break;
        case CallOutcome::Unreachable:
            return kCodeServerUnreachable;
        case CallOutcome::NoAnswer:
            return kCodeServerNoAnswer;
        case CallOutcome::Failed:
            return kCodeCallFailed;
    }
    // The lock is taken after the network call is over, so tasks that build packets do not wait
    // for the server. The four fields are replaced together.
    if (reply.ReturnCode == 0) {
        std::lock_guard<std::mutex> lock(identityMutex_);
        identity_ = Identity{std::move(reply.UserID), std::move(reply.SessionID),
                             std::move(reply.ProcessID), std::move(reply.LinkMode)};
    }
    return reply.ReturnCode;
}

int ManagerClient::getUserInfo(vpnms::VpnUserInfoStruct& out) {
    vpnms::ReturnVpnUserInfoStruct reply;
    const bool ok = callOnce([&](VpnManagerMainServerClient& client) {
        // The lambda runs once the connection is open, so the packet takes the identity as it
        // stands then, with a salt made just before sending.
        client.GetUserInfo(reply, makeVerificationPacket());
    });
    if (!ok) {
        return kCodeCallFailed;
    }
    if (reply.ReturnCode == 0) {
        out = std::move(reply.UserInfo);
    }
    return reply.ReturnCode;
}

int ManagerClient::userLogout() {
    if (identity().userId.empty()) {
        return kCodeNotSignedIn;
    }
    int8_t result = 0;
    const bool ok = callOnce([&](VpnManagerMainServerClient& client) {
        result = client.UserLogout(makeVerificationPacket());
    });
    // The byte widens with its sign: 0xFF from the server comes back as -1, not 255.
    return ok ? result : kCodeLogoutFailed;
}

// There is no check for a login here, unlike in userLogout: without one, a packet with empty
// identity fields goes out and the server's byte is the answer.
int ManagerClient::activateHeartbeat() {
    int8_t result = 0;
    const bool ok = callOnce([&](VpnManagerMainServerClient& client) {
        result = client.ActivateUserHeartbeat(makeVerificationPacket());
    });
    return ok ? result : kCodeCallFailed;
}

// Shared body of the two lookups, which differ only in the call made: name is a country when
// regions is true and a province otherwise.
int ManagerClient::getStringLists(bool regions, const std::string& name, RegionLists& out) {
    vpnms::ReturnStringListStruct reply;
    reply.ReturnCode = kCodeNoAnswer;
    const bool ok = callOnce([&](VpnManagerMainServerClient& client) {
        if (regions) {
            client.GetRegionsInCountry(reply, makeVerificationPacket(), name);
        } else {
            client.GetCitysInProvince(reply, makeVerificationPacket(), name);
        }
    });
    if (!ok) {
        return kCodeCallFailed;
    }
    if (reply.ReturnCode == 0) {
        out.names = std::move(reply.NameList);
        out.showNames = std::move(reply.ShowNameList);
        out.attr5 = std::move(reply.Attr5);
        out.attr3 = std::move(reply.Attr3);
        out.attr4 = std::move(reply.Attr4);
    }
    return reply.ReturnCode;
}

int ManagerClient::getRegionsInCountry(const std::string& country, RegionLists& out) {
    return getStringLists(true, country, out);
}

int ManagerClient::getCitysInProvince(const std::string& province, RegionLists& out) {
    return getStringLists(false, province, out);
}

int ManagerClient::getStaticServerList(std::vector<vpnms::VpnServerInfoStruct>& out,
                                       const std::string& country, const std::string& province,
                                       const std::string& city, bool supportFlag) {
    vpnms::FilterVpnServerListConditionStruct filter;
    filter.Country = country;
    filter.Province = province;
    filter.City = city;
    filter.ServerTypeID = kNoCondition;
    filter.SupportOpenvpn = kNoCondition;
    filter.IsL2tpProxy = kNoCondition;
    filter.IsIdleStatus = kNoCondition;
    // Only a search that names a province sets this condition to 0; without one it stays at -1
    // like its neighbours.
    filter.BePurchasedStatus = province.empty() ? kNoCondition : 0;
    filter.IsAssignedInfo = kNoCondition;
    if (supportFlag) {
        filter.__set_SupportIOS("1");
    }

    try {
        // One context for the whole list; it reconnects for each page after a good one, and a
        // page that is asked for again goes over the same connection.
        CallContext context = makeContext();
        int code = 0;
        bool hasNextPage = true;
        int32_t pageIndex = 1;
        int retriesLeft = kPageRetries;
        // asked counts requests, retries included, so at most kMaxPages are sent however the
        // server answers.
        for (int asked = 0; hasNextPage; ++asked) {
            if (asked == kMaxPages) {
                return kCodeCallFailed;
            }
            // The deadline restarts for each request, so it bounds one page and not the whole
            // fetch.
            context.beginCall();
            context.open();
            // A fresh record per page: a page without a list must not repeat the one before.
            vpnms::PagedVpnServerInfoStruct page;
            context.client().GetInlandStaticVpnServerListByFilterConditions(
                page, makeVerificationPacket(), kPageSize, pageIndex, filter);
            code = page.ReturnCode;
            // A non-zero code with no further page announced ends the loop without a retry, and
            // that code is returned.
            hasNextPage = page.HasNextPage;
            // More lines than asked for is no real page; taking them would let a server grow
            // the list without bound, a few bytes on the wire per line.
            if (code == 0 && page.ServerList.size() > static_cast<size_t>(kPageSize)) {
                return kCodeCallFailed;
            }
            if (code == 0) {
                out.insert(out.end(), std::make_move_iterator(page.ServerList.begin()),
                           std::make_move_iterator(page.ServerList.end()));
                // Only a good page moves the index on, so a retry asks for the same page.
                ++pageIndex;
                retriesLeft = kPageRetries;
                context.close();
            } else if (hasNextPage && retriesLeft-- == 0) {
                // For a page that keeps failing, the check sees retriesLeft at 2, 1 and then 0, so
                // the third bad reply ends the fetch. A good page restores both retries for the
                // next one.
                break;
            }
        }
        return code;
    } catch (...) {
        return kCodeCallFailed;
    }
}

bool ManagerClient::getBestServerInRegion(vpnms::VpnServerPcDisplayInfoStruct& out,
                                          const std::string& province, const std::string& city) {
    vpnms::TransitionIpPcDisplayResultStruct reply;
    const bool ok = callOnce([&](VpnManagerMainServerClient& client) {
        client.GetMixedDialBestConnectServerInfoInRegion(reply, makeVerificationPacket(), province,
                                                         city);
    });
    // The failed call is tested first, because reply then holds no code that can be relied on.
    if (!ok || reply.ReturnCode != 0) {
        return true;
    }
    out = std::move(reply.ServerInfo);
    return false;
}

bool ManagerClient::getIpStatistics(const std::string& ip, vpnms::IpStatisticsInfoStruct& out) {
    vpnms::ReturnIpStatisticsInfoStruct reply;
    const bool ok = callOnce([&](VpnManagerMainServerClient& client) {
        client.GetIpStatisticsInfo2(reply, makeVerificationPacket(), ip, kSearchZone);
    });
    // A failed call and a refusal by the server both become true, so the caller cannot tell them
    // apart.
    if (!ok || reply.ReturnCode != 0) {
        return true;
    }
    out = std::move(reply.StatisticsInfo);
    return false;
}

}  // namespace orvalen
