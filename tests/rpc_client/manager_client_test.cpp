// ManagerClient's operations against the byte-level fake server: what each sends, what it keeps
// of the replies, and the session identity it proves.

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "rpc/digest.h"
#include "rpc/manager_client.h"
#include "tests/rpc_client/wire_script.h"
#include "tests/support/fake_server.h"

namespace orvalen {
namespace {

using test::ByteReply;
using test::DecodeRequest;
using test::FakeServer;
using test::RequestMethod;
using test::StructReply;
using namespace std::chrono_literals;

// The defaults "P-7" and "1" are what the packet tests later expect to find as ProcessID and
// LinkMode after SignIn.
vpnms::UserLoginReturnStruct LoginReply(int8_t code, const std::string& userId,
                                        const std::string& sessionId,
                                        const std::string& processId = "P-7",
                                        const std::string& linkMode = "1") {
    vpnms::UserLoginReturnStruct reply;
    reply.ReturnCode = code;
    reply.UserID = userId;
    reply.SessionID = sessionId;
    reply.ProcessID = processId;
    reply.LinkMode = linkMode;
    return reply;
}

// The answer is tied to UserLoginWithLinkInfo; a login through the other method needs its own
// StructReply.
std::string LoginAnswer(int8_t code, const std::string& userId, const std::string& sessionId) {
    return StructReply("UserLoginWithLinkInfo", LoginReply(code, userId, sessionId));
}

class ManagerClientTest : public ::testing::Test {
  protected:
    // A request of the fake server, waiting for it to arrive.
    std::string Request(size_t index) {
        // The index counts from zero, so Request(0) waits until one request has arrived. If it
        // does not come in time, the test is marked as failed and an empty text is returned,
        // without reading past the end of the list.
        EXPECT_TRUE(server.WaitForRequests(index + 1, 10s));
        const std::vector<std::string> requests = server.Requests();
        return index < requests.size() ? requests[index] : std::string();
    }

    // Signs in as user "42" with session "SESSION-A".
    void SignIn() {
        // The answer is queued before the call because userLogin waits for its reply on this same
        // thread.
        server.Answer(LoginAnswer(0, "42", "SESSION-A"));
        ASSERT_EQ(client.userLogin("alice", "s3cret", -1, 0, "1.1.0.1"), 0);
    }

    // The server must be declared before the client: members are built in this order, and the
    // client's initializer reads the server's port.
    FakeServer server;
    ManagerClient client{"127.0.0.1", server.Port(), 3000, 5000};
};

// --- login ----------------------------------------------------------------------------------

TEST_F(ManagerClientTest, EmptyNameOrPasswordAnswersMinusTwoWithoutConnecting) {
    // Name missing, password missing, and both missing. No answer is queued for any of them.
    const std::pair<std::string, std::string> cases[] = {{"", "pw"}, {"user", ""}, {"", ""}};
    for (const auto& [name, password] : cases) {
        EXPECT_EQ(client.userLogin(name, password, -1, 0, "1.1.0.1"), kCodeCallFailed);
    }
    // The next real call is the first connection and the first request the server sees.
    SignIn();
    // Three refused logins and one real one leave exactly one request, so the refused ones sent
    // nothing.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(ManagerClientTest, LoginSendsTheSaltedDoubleDigestAndTheSessionFields) {
    SignIn();
    // The request is decoded back into the generated argument record, so the checks below look at
    // what was really sent and not at the client's own state.
    const auto args =
        DecodeRequest<vpnms::VpnManagerMainServer_UserLoginWithLinkInfo_args>(Request(0));
    const vpnms::UserLoginInfoStruct& info = args.userLoginInfo;
    EXPECT_EQ(info.UserName, "alice");
    // The salt has no leading zero and is never empty. The test stops here otherwise, since the
    // digest check below builds on the salt.
    ASSERT_TRUE(std::regex_match(info.Salt, std::regex("[1-9][0-9]*")));
    // The upper-case MD5 of the password's upper-case MD5 followed by the salt digits.
    EXPECT_EQ(info.PasswordSaltMd5, Md5Hex(Md5Hex("s3cret") + info.Salt));
    EXPECT_TRUE(std::regex_match(info.PasswordSaltMd5, std::regex("[0-9A-F]{32}")));
    // The third argument of userLogin is passed on unchanged, sign included.
    EXPECT_EQ(info.LinkMode, -1);
    // The fourth argument was 0; the next test shows that 1 turns this flag on.
    EXPECT_FALSE(info.ForceLogin);
    EXPECT_EQ(info.DeviceType, 1);
    EXPECT_TRUE(info.__isset.DeviceName);
    // The device name carries a date text such as "03/07/16 09:05:01"; only its shape is checked,
    // since the time differs with each run.
    EXPECT_TRUE(std::regex_match(info.DeviceName, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)")))
        << info.DeviceName;
    EXPECT_TRUE(info.__isset.SoftVersion);
    EXPECT_EQ(info.SoftVersion, "1.1.0.1");
    // Only the presence of this field is checked, while the two fields below must be left out
    // altogether.
    EXPECT_TRUE(info.__isset.ProcPassword);
    EXPECT_FALSE(info.__isset.CheckResource);
    EXPECT_FALSE(info.__isset.LimitAgencyName);
}

TEST_F(ManagerClientTest, LoginModesPickTheMethodAndTheForceFlag) {
    // The fourth argument selects the kind of login: 1 sets ForceLogin on the usual method, 2
    // calls UserLoginWithoutLink, and 3 calls nothing.
    server.Answer(LoginAnswer(0, "1", "S1"));
    EXPECT_EQ(client.userLogin("bob", "pw", 0, 1, "1.1.0.1"), 0);
    const auto forced =
        DecodeRequest<vpnms::VpnManagerMainServer_UserLoginWithLinkInfo_args>(Request(0));
    EXPECT_TRUE(forced.userLoginInfo.ForceLogin);
    EXPECT_EQ(forced.userLoginInfo.LinkMode, 0);

    server.Answer(StructReply("UserLoginWithoutLink", LoginReply(0, "2", "S2")));
    EXPECT_EQ(client.userLogin("bob", "pw", 0, 2, "1.1.0.1"), 0);
    // The method is checked before decoding, because the bytes are read as this method's argument
    // record.
    ASSERT_EQ(RequestMethod(Request(1)), "UserLoginWithoutLink");
    const auto noLink =
        DecodeRequest<vpnms::VpnManagerMainServer_UserLoginWithoutLink_args>(Request(1));
    EXPECT_EQ(noLink.userLoginInfo.UserName, "bob");
    EXPECT_EQ(noLink.userLoginInfo.PasswordSaltMd5,
              Md5Hex(Md5Hex("pw") + noLink.userLoginInfo.Salt));
    EXPECT_EQ(noLink.userLoginInfo.DeviceType, 1);
    // This kind of login sends the same name and digest but leaves out the device name, the
    // version and ProcPassword.
    EXPECT_FALSE(noLink.userLoginInfo.__isset.DeviceName);
    EXPECT_FALSE(noLink.userLoginInfo.__isset.SoftVersion);
    EXPECT_FALSE(noLink.userLoginInfo.__isset.ProcPassword);
    // A login without link replaces the identity just as the usual one does: user "1" from the
    // first login is gone.
    EXPECT_EQ(client.identity().userId, "2");

    // Any other mode calls nothing and answers the preset code.
    EXPECT_EQ(client.userLogin("bob", "pw", 0, 3, "1.1.0.1"), kCodeNoAnswer);
    EXPECT_EQ(client.identity().userId, "2");
}

TEST_F(ManagerClientTest, PacketsCarryFreshSaltsOverTheSameSession) {
    SignIn();
    const vpnms::UserVerificationDataPacket first = client.makeVerificationPacket();
    const vpnms::UserVerificationDataPacket second = client.makeVerificationPacket();
    // The session has not changed between the two packets, so the differing digests come from the
    // salts alone.
    EXPECT_NE(first.Salt, second.Salt);
    EXPECT_NE(first.SessionIDSaltMD5, second.SessionIDSaltMD5);
    for (const auto& packet : {first, second}) {
        EXPECT_EQ(packet.UserID, "42");
        // The session ID is joined with the salt and digested once, unlike the password, which is
        // digested before the salt is added.
        EXPECT_EQ(packet.SessionIDSaltMD5, Md5Hex("SESSION-A" + packet.Salt));
        EXPECT_EQ(packet.ProcessID, "P-7");
        EXPECT_EQ(packet.LinkMode, "1");
    }

    // The packet a call sends is built for that call.
    server.Answer(ByteReply("ActivateUserHeartbeat", 0));
    EXPECT_EQ(client.activateHeartbeat(), 0);
    const auto sent =
        DecodeRequest<vpnms::VpnManagerMainServer_ActivateUserHeartbeat_args>(Request(1));
    // The check uses the salt found in the request itself, as a receiver that knows the session
    // would have to.
    EXPECT_EQ(sent.userVerify.SessionIDSaltMD5, Md5Hex("SESSION-A" + sent.userVerify.Salt));
    EXPECT_NE(sent.userVerify.Salt, second.Salt);
}

TEST_F(ManagerClientTest, LoginReplyWithoutProcessAndLinkModeLeavesThemEmptyButSent) {
    // A reply record with fields 1 to 3 only.
    const std::string record = test::RecordBytes([](apache::thrift::protocol::TProtocol& out) {
        out.writeFieldBegin("ReturnCode", test::proto::T_BYTE, 1);
        out.writeByte(0);
        out.writeFieldBegin("UserID", test::proto::T_STRING, 2);
        out.writeString("77");
        out.writeFieldBegin("SessionID", test::proto::T_STRING, 3);
        out.writeString("S-77");
    });
    server.Answer(test::RawStructReply("UserLoginWithLinkInfo", record));

    ASSERT_EQ(client.userLogin("carol", "pw", -1, 0, "1.1.0.1"), 0);
    EXPECT_EQ(client.identity().userId, "77");
    EXPECT_EQ(client.identity().processId, "");
    EXPECT_EQ(client.identity().linkMode, "");

    server.Answer(ByteReply("ActivateUserHeartbeat", 0));
    EXPECT_EQ(client.activateHeartbeat(), 0);
    const auto sent =
        DecodeRequest<vpnms::VpnManagerMainServer_ActivateUserHeartbeat_args>(Request(1));
    // The flags tell a field that was sent empty from one that was not sent, which the empty text
    // alone could not show.
    EXPECT_TRUE(sent.userVerify.__isset.ProcessID);
    EXPECT_TRUE(sent.userVerify.__isset.LinkMode);
    EXPECT_EQ(sent.userVerify.ProcessID, "");
    EXPECT_EQ(sent.userVerify.LinkMode, "");
    EXPECT_EQ(sent.userVerify.SessionIDSaltMD5, Md5Hex("S-77" + sent.userVerify.Salt));
}

TEST_F(ManagerClientTest, RefusedOrFailedLoginKeepsThePreviousIdentity) {
    SignIn();
    // The refused reply carries a complete other identity, so taking it over despite code 5 would
    // be visible below.
    server.Answer(LoginAnswer(5, "99", "SESSION-B"));
    EXPECT_EQ(client.userLogin("alice", "s3cret", -1, 0, "1.1.0.1"), 5);
    server.AnswerByClosing();
    EXPECT_EQ(client.userLogin("alice", "s3cret", -1, 0, "1.1.0.1"), kCodeServerNoAnswer);

    const ManagerClient::Identity id = client.identity();
    EXPECT_EQ(id.userId, "42");
    EXPECT_EQ(id.sessionId, "SESSION-A");
    // The packet is checked as well as the stored identity, because the packet is what later calls
    // send as proof.
    const vpnms::UserVerificationDataPacket packet = client.makeVerificationPacket();
    EXPECT_EQ(packet.SessionIDSaltMD5, Md5Hex("SESSION-A" + packet.Salt));

    // A later successful login replaces it.
    server.Answer(LoginAnswer(0, "99", "SESSION-B"));
    // The same user and session that were ignored with code 5 are accepted with code 0, so the
    // code alone decides.
    EXPECT_EQ(client.userLogin("alice", "s3cret", -1, 0, "1.1.0.1"), 0);
    EXPECT_EQ(client.identity().sessionId, "SESSION-B");
}

// --- logout and keep-alive ------------------------------------------------------------------

TEST_F(ManagerClientTest, LogoutBeforeLoginAnswersMinusThreeWithoutConnecting) {
    // No answer is queued: without a session the client decides by itself.
    EXPECT_EQ(client.userLogout(), kCodeNotSignedIn);
    SignIn();
    EXPECT_EQ(server.Requests().size(), 1u);
    // The first request seen is the login, so the earlier logout never reached the server.
    EXPECT_EQ(RequestMethod(Request(0)), "UserLoginWithLinkInfo");
}

TEST_F(ManagerClientTest, LogoutAndKeepAlivePassTheServersByteWithItsSign) {
    SignIn();
    // 0x9C arrives as -100: the byte is signed.
    const int8_t bytes[] = {0, 7, 111, -100, -128, 127};
    for (int8_t value : bytes) {
        server.Answer(ByteReply("UserLogout", value));
        // One sign-in is enough for all six rounds only because a logout keeps the identity; if it
        // were cleared, the second round would answer kCodeNotSignedIn without a call.
        EXPECT_EQ(client.userLogout(), value);
        server.Answer(ByteReply("ActivateUserHeartbeat", value));
        EXPECT_EQ(client.activateHeartbeat(), value);
    }
    // Logout leaves the identity in place.
    EXPECT_EQ(client.identity().userId, "42");
    // The dropped connection gives logout its own failure code, distinct from the kCodeCallFailed
    // of other operations.
    server.AnswerByClosing();
    EXPECT_EQ(client.userLogout(), kCodeLogoutFailed);
}

TEST_F(ManagerClientTest, KeepAliveBeforeLoginSendsAnEmptyIdentity) {
    // Unlike logout, the keep-alive does not require a session, so the request goes out and the
    // server's 10 comes back.
    server.Answer(ByteReply("ActivateUserHeartbeat", 10));
    EXPECT_EQ(client.activateHeartbeat(), 10);
    const auto sent =
        DecodeRequest<vpnms::VpnManagerMainServer_ActivateUserHeartbeat_args>(Request(0));
    EXPECT_EQ(sent.userVerify.UserID, "");
    // With no session the digest covers the salt alone.
    EXPECT_EQ(sent.userVerify.SessionIDSaltMD5, Md5Hex(sent.userVerify.Salt));
}

TEST_F(ManagerClientTest, TimeOutsOfZeroWaitForEverAndSetNoDeadline) {
    // This test needs its own client, since the fixture's client is built with time-outs other
    // than zero.
    ManagerClient unbounded("127.0.0.1", server.Port(), 0, 0);
    server.Answer(ByteReply("ActivateUserHeartbeat", 3));
    EXPECT_EQ(unbounded.activateHeartbeat(), 3);
}

// --- the identity across threads ------------------------------------------------------------

TEST_F(ManagerClientTest, PacketsNeverMixTwoIdentitiesWhileALoginReplacesThem) {
    constexpr int kLogins = 1000;
    // Each session is one letter repeated 40 times, so the two differ at every position.
    const std::string sessionA(40, 'a');
    const std::string sessionB(40, 'b');
    for (int i = 0; i < kLogins; ++i) {
        // Even rounds sign in as A and odd ones as B, so each login changes the identity. All
        // answers are queued before the readers start.
        server.Answer(i % 2 == 0 ? LoginAnswer(0, "A", sessionA) : LoginAnswer(0, "B", sessionB));
    }
    // The readers only count what they find; the main thread judges the total after they have
    // ended.
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    // One reader checks whole identities, one the packets built from them.
    readers.emplace_back([&] {
        while (!done.load()) {
            const ManagerClient::Identity id = client.identity();
            // Three states are whole: empty before the first login, A with its session, and B with
            // its session. Any other pairing means that a reader saw half of a replacement.
            if (!(id.userId.empty() && id.sessionId.empty()) &&
                !(id.userId == "A" && id.sessionId == sessionA) &&
                !(id.userId == "B" && id.sessionId == sessionB)) {
                ++mixed;
            }
        }
    });
    readers.emplace_back([&] {
        while (!done.load()) {
            const vpnms::UserVerificationDataPacket p = client.makeVerificationPacket();
            // A packet shows only a digest of its session, so the session is chosen by the user ID
            // and the digest is computed again with the packet's salt. The expression yields a
            // temporary string, which the const reference keeps alive to the end of the round.
            const std::string& session = p.UserID == "A"   ? sessionA
                                         : p.UserID == "B" ? sessionB
                                                           : std::string();
            if (p.SessionIDSaltMD5 != Md5Hex(session + p.Salt)) {
                ++mixed;
            }
        }
    });
    for (int i = 0; i < kLogins; ++i) {
        ASSERT_EQ(client.userLogin("alice", "pw", -1, 0, "1.1.0.1"), 0);
    }
    // The readers loop until this is set, so it must come before the joins, and the count is read
    // only after them.
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(mixed.load(), 0);
    // The last round is number 999, which is odd and therefore signs in as B.
    EXPECT_EQ(client.identity().userId, "B");
}

// --- account, version, regions --------------------------------------------------------------

TEST_F(ManagerClientTest, UserInfoIsCopiedOnlyOnSuccess) {
    SignIn();
    vpnms::ReturnVpnUserInfoStruct reply;
    reply.ReturnCode = 0;
    reply.UserInfo.UserName = "alice";
    reply.UserInfo.LeftTime = 3600000;
    reply.UserInfo.RemainTraffic = 1.5;
    reply.UserInfo.UserLevel = 1;
    server.Answer(StructReply("GetUserInfo", reply));
    vpnms::VpnUserInfoStruct out;
    EXPECT_EQ(client.getUserInfo(out), 0);
    EXPECT_EQ(out.UserName, "alice");
    EXPECT_EQ(out.LeftTime, 3600000);
    EXPECT_EQ(out.UserLevel, 1);

    // The second reply has a different name along with its code 111, so a copy made in spite of
    // the code would show.
    reply.ReturnCode = 111;
    reply.UserInfo.UserName = "someone else";
    server.Answer(StructReply("GetUserInfo", reply));
    EXPECT_EQ(client.getUserInfo(out), 111);
    EXPECT_EQ(out.UserName, "alice");
}

TEST_F(ManagerClientTest, NewestVersionAsksForSoftType15AndKeepsAnAbsentCode) {
    vpnms::VpnClientSoftVersionInfoStruct reply;
    reply.ReturnCode = 0;
    reply.VersionNumber = 1203;
    reply.DownloadUrl = "http://127.0.0.1/x";
    server.Answer(StructReply("GetVpnClientSoftNewestVersionInfo", reply));
    vpnms::VpnClientSoftVersionInfoStruct out;
    EXPECT_EQ(client.getSoftClientNewestVersion(out), 0);
    EXPECT_EQ(out.VersionNumber, 1203);
    EXPECT_EQ(out.DownloadUrl, "http://127.0.0.1/x");
    const auto args =
        DecodeRequest<vpnms::VpnManagerMainServer_GetVpnClientSoftNewestVersionInfo_args>(
            Request(0));
    // The caller passes no soft type; the client supplies this number itself.
    EXPECT_EQ(args.clientSoftType, 15);

    // A reply record with no field at all: every member keeps what the caller had.
    server.Answer(
        test::RawStructReply("GetVpnClientSoftNewestVersionInfo", test::RecordBytes([](auto&) {})));
    // The reply holds no code, so the 9 returned can only be the one the caller left in the
    // record. The version number likewise remains from the first reply.
    out.ReturnCode = 9;
    EXPECT_EQ(client.getSoftClientNewestVersion(out), 9);
    EXPECT_EQ(out.VersionNumber, 1203);
}

struct ListCase {
    const char* method;
    // Selects the operation to call and the argument record to decode; it must match the method
    // beside it.
    bool regions;
};

// WithParamInterface is used because ManagerClientTest already derives from testing::Test;
// TestWithParam would bring in that base a second time.
class StringListTest : public ManagerClientTest, public ::testing::WithParamInterface<ListCase> {
  protected:
    // Both operations fill the same RegionLists, so one test body can check them through this
    // call.
    int Call(RegionLists& out) {
        return GetParam().regions ? client.getRegionsInCountry("中国混拨", out)
                                  : client.getCitysInProvince("G广东", out);
    }
};

TEST_P(StringListTest, HandsOnFields2_7_5_3_4AndReplacesTheOutputs) {
    vpnms::ReturnStringListStruct reply;
    reply.ReturnCode = 0;
    reply.NameList = {"n0", "n1"};
    // The numbers repeat the field they stand in, 30 for Attr3 and 40 for Attr4, so exchanged
    // lists are noticed.
    reply.Attr3 = {30, 31};
    reply.Attr4 = {40, 41};
    // The empty first entry must be kept; dropping it would move the address from index 1 to index
    // 0.
    reply.Attr5 = {"", "172.20.44.1"};
    // This field is filled although none of the five lists takes it; 60 and 61 must not turn up in
    // attr3 or attr4.
    reply.Attr6 = {60, 61};
    reply.ShowNameList = {"s0", "s1"};
    server.Answer(StructReply(GetParam().method, reply));

    // Every list starts with an old entry, which must be gone afterwards: these operations replace
    // their outputs, while the static line list is appended to.
    RegionLists lists{{"old"}, {"old"}, {"old"}, {-1}, {-1}};
    EXPECT_EQ(Call(lists), 0);
    EXPECT_EQ(lists.names, (std::vector<std::string>{"n0", "n1"}));
    EXPECT_EQ(lists.showNames, (std::vector<std::string>{"s0", "s1"}));
    EXPECT_EQ(lists.attr5, (std::vector<std::string>{"", "172.20.44.1"}));
    EXPECT_EQ(lists.attr3, (std::vector<int32_t>{30, 31}));
    EXPECT_EQ(lists.attr4, (std::vector<int32_t>{40, 41}));

    ASSERT_EQ(RequestMethod(Request(0)), GetParam().method);
    if (GetParam().regions) {
        EXPECT_EQ(
            DecodeRequest<vpnms::VpnManagerMainServer_GetRegionsInCountry_args>(Request(0)).country,
            "中国混拨");
    } else {
        EXPECT_EQ(
            DecodeRequest<vpnms::VpnManagerMainServer_GetCitysInProvince_args>(Request(0)).province,
            "G广东");
    }

    // A non-zero code leaves every output as it was.
    reply.ReturnCode = 3;
    // The name list differs from the first reply, so a copy made despite code 3 would show in
    // names.
    reply.NameList = {"x"};
    server.Answer(StructReply(GetParam().method, reply));
    EXPECT_EQ(Call(lists), 3);
    EXPECT_EQ(lists.names, (std::vector<std::string>{"n0", "n1"}));
    EXPECT_EQ(lists.attr4, (std::vector<int32_t>{40, 41}));
}

INSTANTIATE_TEST_SUITE_P(Both, StringListTest,
                         ::testing::Values(ListCase{"GetRegionsInCountry", true},
                                           ListCase{"GetCitysInProvince", false}),
                         [](const auto& info) { return std::string(info.param.method); });

// --- best server and IP statistics ----------------------------------------------------------

TEST_F(ManagerClientTest, BestServerAnswersFailedAsTrueAndKeepsOutUntouched) {
    vpnms::TransitionIpPcDisplayResultStruct reply;
    reply.ReturnCode = 7;
    // The refused reply already carries an address. The same address is sent again later with code
    // 0, and only then does it reach the caller.
    reply.ServerInfo.IP = "10.44.1.21";
    server.Answer(StructReply("GetMixedDialBestConnectServerInfoInRegion", reply));
    vpnms::VpnServerPcDisplayInfoStruct out;
    out.IP = "previous";
    // True means failure, so a caller must not read the result as "found".
    EXPECT_TRUE(client.getBestServerInRegion(out, "广东", "广州"));
    EXPECT_EQ(out.IP, "previous");
    const auto args =
        DecodeRequest<vpnms::VpnManagerMainServer_GetMixedDialBestConnectServerInfoInRegion_args>(
            Request(0));
    EXPECT_EQ(args.province, "广东");
    EXPECT_EQ(args.city, "广州");

    reply.ReturnCode = 0;
    reply.ServerInfo.IsL2tpProxy = true;
    reply.ServerInfo.L2tpTransIP = "100.64.44.1";
    server.Answer(StructReply("GetMixedDialBestConnectServerInfoInRegion", reply));
    // Empty province and city are not refused by the client: the call is made and its reply is
    // used.
    EXPECT_FALSE(client.getBestServerInRegion(out, "", ""));
    EXPECT_EQ(out.IP, "10.44.1.21");
    EXPECT_TRUE(out.IsL2tpProxy);
    EXPECT_EQ(out.L2tpTransIP, "100.64.44.1");
}

TEST_F(ManagerClientTest, IpStatisticsAskZoneOneAndAnswerFailedAsTrue) {
    vpnms::ReturnIpStatisticsInfoStruct reply;
    reply.ReturnCode = 0;
    reply.StatisticsInfo.IP = "10.1.2.3";
    reply.StatisticsInfo.TodayAppearCount = 4;
    reply.StatisticsInfo.UsedUserCount = 2;
    reply.StatisticsInfo.MyUseCount = 3;
    server.Answer(StructReply("GetIpStatisticsInfo2", reply));
    vpnms::IpStatisticsInfoStruct out;
    // As with the best server, false is the good result.
    EXPECT_FALSE(client.getIpStatistics("10.1.2.3", out));
    EXPECT_EQ(out.TodayAppearCount, 4);
    EXPECT_EQ(out.MyUseCount, 3);
    const auto args =
        DecodeRequest<vpnms::VpnManagerMainServer_GetIpStatisticsInfo2_args>(Request(0));
    EXPECT_EQ(args.ip, "10.1.2.3");
    // getIpStatistics has no parameter for the zone, so the client sets this value itself.
    EXPECT_EQ(args.searchZone, 1);

    reply.ReturnCode = 2;
    // The count changes from 3 to 50 along with the failing code, so the 3 checked below proves
    // that the caller's record was left alone.
    reply.StatisticsInfo.MyUseCount = 50;
    server.Answer(StructReply("GetIpStatisticsInfo2", reply));
    EXPECT_TRUE(client.getIpStatistics("10.1.2.3", out));
    EXPECT_EQ(out.MyUseCount, 3);
}

}  // namespace
}  // namespace orvalen
