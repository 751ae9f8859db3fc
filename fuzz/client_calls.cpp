/*
 * Sends fixed, valid arguments through the generated Thrift client; the replies land in locals and
 * are dropped, apart from what the logins and the paged list need to go on. The table at the end
 * ties a method's name to its function, and callers pick a row by index. The calls share nothing
 * but the ClientSession passed in: a successful login replaces it, and Packet turns it into the
 * identification that the later requests carry. Exceptions from the stack are not caught here, so
 * a caller learns from them that a reply was cut short or malformed.
 */
#include "fuzz/client_calls.h"

#include <vector>

#include "rpc/digest.h"
#include "rpc/manager_client.h"

namespace orvalen::fuzz {

namespace {

using vpnms::VpnManagerMainServerClient;

// The session id itself never goes into the packet, only the digest of the id followed by the
// salt. The salt travels beside it, so both fields must come from the same MakeSalt result.
vpnms::UserVerificationDataPacket Packet(const ClientSession& session) {
    vpnms::UserVerificationDataPacket packet;
    packet.UserID = session.userId;
    packet.Salt = MakeSalt();
    packet.SessionIDSaltMD5 = Md5Hex(session.sessionId + packet.Salt);
    // The setter also raises the field's isset flag, without which Thrift leaves an optional field
    // out of the message.
    packet.__set_ProcessID("4096");
    packet.__set_LinkMode("1");
    return packet;
}

void Login(VpnManagerMainServerClient& client, ClientSession& session) {
    const std::string salt = MakeSalt();
    vpnms::UserLoginInfoStruct info;
    info.UserName = "demo";
    // Hashed twice: the hex digest of the password, with the salt appended, is digested again.
    // info.Salt must hold this same salt, or the digest cannot be recomputed.
    info.PasswordSaltMd5 = Md5Hex(Md5Hex("demo123") + salt);
    info.Salt = salt;
    info.LinkMode = 1;
    info.ForceLogin = true;
    info.DeviceType = 1;
    info.__set_DeviceName("2026-01-01 00:00:00");
    info.__set_SoftVersion("1.1.0.2");
    info.__set_ProcPassword("demo123");
    vpnms::UserLoginReturnStruct reply;
    client.UserLoginWithLinkInfo(reply, info);
    // A refused login leaves the session as it was, so the calls after it still have the earlier
    // one.
    if (reply.ReturnCode == 0) {
        session = ClientSession{reply.UserID, reply.SessionID};
    }
}

// On success this session takes the place of the one from Login, so the rows below it in the table
// run with the ids returned here.
void LoginWithoutLink(VpnManagerMainServerClient& client, ClientSession& session) {
    const std::string salt = MakeSalt();
    vpnms::UserNoLinkLoginInfoStruct info;
    info.UserName = "demo";
    info.PasswordSaltMd5 = Md5Hex(Md5Hex("demo123") + salt);
    info.Salt = salt;
    info.DeviceType = 1;
    vpnms::UserLoginReturnStruct reply;
    client.UserLoginWithoutLink(reply, info);
    if (reply.ReturnCode == 0) {
        session = ClientSession{reply.UserID, reply.SessionID};
    }
}

void NewestVersion(VpnManagerMainServerClient& client, ClientSession&) {
    vpnms::VpnClientSoftVersionInfoStruct reply;
    client.GetVpnClientSoftNewestVersionInfo(reply, 15);
}

void UserInfo(VpnManagerMainServerClient& client, ClientSession& session) {
    vpnms::ReturnVpnUserInfoStruct reply;
    client.GetUserInfo(reply, Packet(session));
}

void Logout(VpnManagerMainServerClient& client, ClientSession& session) {
    client.UserLogout(Packet(session));
}

void Heartbeat(VpnManagerMainServerClient& client, ClientSession& session) {
    client.ActivateUserHeartbeat(Packet(session));
}

void Regions(VpnManagerMainServerClient& client, ClientSession& session) {
    vpnms::ReturnStringListStruct reply;
    client.GetRegionsInCountry(reply, Packet(session), "中国混拨");
}

void Cities(VpnManagerMainServerClient& client, ClientSession& session) {
    vpnms::ReturnStringListStruct reply;
    client.GetCitysInProvince(reply, Packet(session), "B北京");
}

// Page after page while the server announces more, within the client's bound on pages.
void StaticLines(VpnManagerMainServerClient& client, ClientSession& session) {
    vpnms::FilterVpnServerListConditionStruct filter;
    filter.Country = "中国";
    filter.ServerTypeID = -1;
    filter.SupportOpenvpn = -1;
    filter.IsL2tpProxy = -1;
    filter.IsIdleStatus = -1;
    filter.BePurchasedStatus = -1;
    filter.IsAssignedInfo = -1;
    // The lines pile up as in the client, which refuses a page longer than it asked for.
    std::vector<vpnms::VpnServerInfoStruct> lines;
    // Starts true so that page 1 is requested before any reply has said whether there are more.
    bool hasNextPage = true;
    // The page bound ends the loop even if a server answers HasNextPage every time; Packet is
    // built anew for each page.
    for (int32_t page = 1; hasNextPage && page <= ManagerClient::kMaxPages; ++page) {
        vpnms::PagedVpnServerInfoStruct reply;
        client.GetInlandStaticVpnServerListByFilterConditions(
            reply, Packet(session), ManagerClient::kPageSize, page, filter);
        // Checked before the insert, so lines never grows beyond kMaxPages times kPageSize. The
        // return is an ordinary one: to the caller the call looks finished, not failed.
        if (reply.ServerList.size() > static_cast<size_t>(ManagerClient::kPageSize)) {
            return;
        }
        lines.insert(lines.end(), reply.ServerList.begin(), reply.ServerList.end());
        hasNextPage = reply.HasNextPage;
    }
}

void BestServer(VpnManagerMainServerClient& client, ClientSession& session) {
    vpnms::TransitionIpPcDisplayResultStruct reply;
    client.GetMixedDialBestConnectServerInfoInRegion(reply, Packet(session), "B北京", "");
}

void IpStatistics(VpnManagerMainServerClient& client, ClientSession& session) {
    vpnms::ReturnIpStatisticsInfoStruct reply;
    client.GetIpStatisticsInfo2(reply, Packet(session), "10.0.0.1", 1);
}

}  // namespace

// The order the program makes them in; a login comes first so that the others find a session.
const ClientCall kClientCalls[] = {
    {"UserLoginWithLinkInfo", Login},
    {"GetVpnClientSoftNewestVersionInfo", NewestVersion},
    {"UserLoginWithoutLink", LoginWithoutLink},
    {"GetUserInfo", UserInfo},
    {"ActivateUserHeartbeat", Heartbeat},
    {"GetRegionsInCountry", Regions},
    {"GetCitysInProvince", Cities},
    {"GetInlandStaticVpnServerListByFilterConditions", StaticLines},
    {"GetMixedDialBestConnectServerInfoInRegion", BestServer},
    {"GetIpStatisticsInfo2", IpStatistics},
    {"UserLogout", Logout},
};
// Counted here because the header declares the array without its length, and sizeof needs the
// complete array.
const int kClientCallCount = static_cast<int>(sizeof kClientCalls / sizeof kClientCalls[0]);

}  // namespace orvalen::fuzz
