// The development server in process on loopback: logins and their codes, the verification of
// every call, sessions ended elsewhere, the shape of its lists, its faults, and its robustness.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devserver/codes.h"
#include "devserver/dev_server.h"
#include "rpc/digest.h"
#include "rpc/manager_client.h"
#include "rpc/wire.h"
#include "tests/devserver/fixture_data.h"

namespace orvalen::devserver {
namespace {

using namespace std::chrono_literals;

// One raw connection with the generated client, for arguments ManagerClient never sends.
class RawClient {
  public:
    // Connects at once, so a test can call right after construction. The connection lasts as long
    // as the object, and tests end it by leaving the scope.
    explicit RawClient(int port, int ioTimeoutMs = 3000)
        : stack_(rpc::MakeSocketCallStack("127.0.0.1", port, 3000, ioTimeoutMs)) {
        stack_.transport->open();
    }
    ~RawClient() { stack_.transport->close(); }
    // Gives direct access to the generated methods, so that raw->UserLogout(packet) sends exactly
    // the packet it is given.
    vpnms::VpnManagerMainServerClient* operator->() { return stack_.client.get(); }
    vpnms::VpnManagerMainServerClient& get() { return *stack_.client; }

  private:
    rpc::CallStack stack_;
};

// Builds a sign-in request with a fixed salt. A test that needs a broken request changes one field
// of the result afterwards, without the hash being computed again.
vpnms::UserLoginInfoStruct LoginInfo(const std::string& name, const std::string& password,
                                     int8_t linkMode = -1, bool force = false) {
    vpnms::UserLoginInfoStruct info;
    info.UserName = name;
    info.Salt = "123456789";
    // Two rounds: the password is hashed to hex text, the salt is appended, and that text is
    // hashed again. The password itself does not travel.
    info.PasswordSaltMd5 = Md5Hex(Md5Hex(password) + info.Salt);
    info.LinkMode = linkMode;
    info.ForceLogin = force;
    info.DeviceType = 1;
    return info;
}

// Builds the proof that goes with a call after the sign-in. The session id is not sent, only its
// hash with the salt, and the same salt must travel beside it for the server to repeat the
// calculation.
vpnms::UserVerificationDataPacket Packet(const std::string& userId, const std::string& sessionId,
                                         const std::string& salt = "987654321") {
    vpnms::UserVerificationDataPacket packet;
    packet.UserID = userId;
    packet.Salt = salt;
    packet.SessionIDSaltMD5 = Md5Hex(sessionId + salt);
    return packet;
}

// Googletest builds a new fixture object for every test, so each one has its own server on its own
// port. Sessions, faults, balances and usage counts do not carry over from one test to the next.
class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so no test talks to a server
        // that did not start.
        ASSERT_TRUE(server.Start(error)) << error;
        ASSERT_GT(server.Port(), 0);
    }

    // Signs in and returns the reply.
    vpnms::UserLoginReturnStruct SignIn(const std::string& name, bool force = false) {
        // The connection closes when this returns, but the session stays: callers use the returned
        // ids on new connections.
        RawClient raw(server.Port());
        vpnms::UserLoginReturnStruct reply;
        // Relies on the fixture's rule that the password is "pw-" and the name, so it suits the
        // fixture's accounts only.
        raw->UserLoginWithLinkInfo(reply, LoginInfo(name, "pw-" + name, -1, force));
        // Not an ASSERT, because those macros return without a value and this function has to
        // return the reply.
        EXPECT_EQ(reply.ReturnCode, 0);
        return reply;
    }

    // Opens a connection of its own, which shows that a session is recognised by its packet and
    // not by the connection it was opened on.
    int8_t Heartbeat(const vpnms::UserVerificationDataPacket& packet) {
        RawClient raw(server.Port());
        return raw->ActivateUserHeartbeat(packet);
    }

    ManagerClient Client(int ioTimeoutMs = 3000) const {
        return ManagerClient("127.0.0.1", server.Port(), ioTimeoutMs, 3000);
    }

    // Starts from the fixture data on loopback. Port 0 asks for any free port, so it is known only
    // after SetUp.
    DevServer server{test::FixtureData(), {"127.0.0.1", 0, false}};
};

// --- login ----------------------------------------------------------------------------------

struct LoginCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* label;
    std::string name;
    std::optional<std::string> password;  // none: an empty hash
    int8_t linkMode;
    int expected;
};

// Combines the running server with the parameter, so every case signs in to a fresh server and no
// session of an earlier case can change its code.
class LoginCodeTest : public ServerTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginCodeTest, AnswersTheCodeOfTheCase) {
    const LoginCase& c = GetParam();
    // A missing password is hashed as empty text just to fill the request; the hash is then
    // cleared below.
    vpnms::UserLoginInfoStruct info = LoginInfo(c.name, c.password.value_or(""), c.linkMode);
    if (!c.password) {
        info.PasswordSaltMd5.clear();
    }
    RawClient raw(server.Port());
    vpnms::UserLoginReturnStruct reply;
    raw->UserLoginWithLinkInfo(reply, info);
    EXPECT_EQ(reply.ReturnCode, c.expected);
    // Compares two truth values: a session id must be present when the code is 0 and absent for
    // every other code.
    EXPECT_EQ(reply.SessionID.empty(), c.expected != 0);
}

// The cases also fix which reason wins when several apply. An overlong name, at 65 characters,
// answers 1 rather than 3 for an unknown user. The expired account is not activated either, yet
// answers 7 and not 6. The last case has the right password but asks for link mode 1 on an account
// set to mode 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginCodeTest,
    ::testing::Values(LoginCase{"Accepted", "alice", "pw-alice", -1, 0},
                      LoginCase{"TrafficModeAccepted", "flow", "pw-flow", 0, 0},
                      LoginCase{"EmptyName", "", "pw", -1, 1},
                      LoginCase{"OverlongName", std::string(65, 'x'), "pw", -1, 1},
                      LoginCase{"NameWithLineBreak", "ali\nce", "pw", -1, 1},
                      LoginCase{"EmptyHash", "alice", std::nullopt, -1, 2},
                      LoginCase{"NoSuchUser", "nobody", "pw-nobody", -1, 3},
                      LoginCase{"WrongPassword", "alice", "pw-bob", -1, 4},
                      LoginCase{"NotActivated", "inactive", "pw-inactive", -1, 6},
                      LoginCase{"NotActivatedAndExpired", "expired", "pw-expired", -1, 7},
                      LoginCase{"NoLinksAllowed", "nolinks", "pw-nolinks", -1, 9},
                      LoginCase{"TimeModeForATrafficAccount", "flow", "pw-flow", 1, 21}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ServerTest, ALoginIssuesTheSessionIdentity) {
    const vpnms::UserLoginReturnStruct first = SignIn("alice");
    EXPECT_EQ(first.UserID, "1001");
    // As long as an MD5 digest written in hex.
    EXPECT_EQ(first.SessionID.size(), 32u);
    EXPECT_FALSE(first.ProcessID.empty());
    EXPECT_EQ(first.LinkMode, "1");
    // The hash must be of the salt that was sent.
    vpnms::UserLoginInfoStruct replayed = LoginInfo("bob", "pw-bob");
    // LoginInfo has already hashed bob's correct password with its own fixed salt. Replacing the
    // salt afterwards leaves a hash that no longer matches it.
    replayed.Salt = "1";
    RawClient raw(server.Port());
    vpnms::UserLoginReturnStruct reply;
    raw->UserLoginWithLinkInfo(reply, replayed);
    // A stale salt gets the same code as a wrong password, so the reply does not tell the two
    // apart.
    EXPECT_EQ(reply.ReturnCode, code::kWrongPassword);
}

// --- verification and sessions --------------------------------------------------------------

TEST_F(ServerTest, EveryPacketIsCheckedAgainstTheSessionAndItsSalt) {
    const vpnms::UserLoginReturnStruct login = SignIn("alice");
    struct Case {
        const char* label;
        vpnms::UserVerificationDataPacket packet;
        int expected;
    };
    // The hash is made with the default salt and the salt replaced afterwards, so the two no
    // longer belong together.
    vpnms::UserVerificationDataPacket otherSalt = Packet(login.UserID, login.SessionID);
    otherSalt.Salt = "111";
    vpnms::UserVerificationDataPacket lowerCase = Packet(login.UserID, login.SessionID);
    for (char& c : lowerCase.SessionIDSaltMD5) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The user is looked up before the hash is judged. An id with no session answers kNotSignedIn
    // even when the hash was made from alice's live session id, while an id with a session and a
    // hash that does not fit answers kBadVerification. A different salt is fine as long as the
    // hash was made with it.
    const Case cases[] = {
        {"valid", Packet(login.UserID, login.SessionID), 0},
        {"another salt", Packet(login.UserID, login.SessionID, "5"), 0},
        {"hash of another salt", otherSalt, code::kBadVerification},
        {"hash of another session", Packet(login.UserID, "0123456789ABCDEF"),
         code::kBadVerification},
        {"not upper case", lowerCase, code::kBadVerification},
        {"user without a session", Packet("1002", login.SessionID), code::kNotSignedIn},
        {"empty packet", vpnms::UserVerificationDataPacket(), code::kNotSignedIn},
    };
    for (const Case& c : cases) {
        // A new connection for every case, so a refused packet cannot affect the ones after it.
        RawClient raw(server.Port());
        vpnms::ReturnVpnUserInfoStruct reply;
        raw->GetUserInfo(reply, c.packet);
        EXPECT_EQ(reply.ReturnCode, c.expected) << c.label;
        // A refused call must not give away any of the account's data.
        EXPECT_EQ(reply.UserInfo.UserName, c.expected == 0 ? "alice" : "") << c.label;
    }
}

TEST_F(ServerTest, AForcedLoginEndsTheOtherSessionWhichAnswers111FromThenOn) {
    // This session is held through the whole test; the steps below try to displace it, first
    // without force and then with it.
    const vpnms::UserLoginReturnStruct first = SignIn("alice");
    {
        // The braces close this connection before the next step.
        RawClient raw(server.Port());
        vpnms::UserLoginReturnStruct refused;
        raw->UserLoginWithLinkInfo(refused, LoginInfo("alice", "pw-alice"));
        EXPECT_EQ(refused.ReturnCode, code::kSignedInElsewhere);
    }
    // A login without a link does not compete with the session.
    {
        RawClient raw(server.Port());
        vpnms::UserNoLinkLoginInfoStruct info;
        info.UserName = "alice";
        info.Salt = "42";
        // Repeats the two-round hash by hand, because this request is a different type from the
        // one LoginInfo builds. The salt here has to equal the one set above.
        info.PasswordSaltMd5 = Md5Hex(Md5Hex("pw-alice") + "42");
        vpnms::UserLoginReturnStruct noLink;
        raw->UserLoginWithoutLink(noLink, info);
        EXPECT_EQ(noLink.ReturnCode, 0);
    }
    // The first session has survived both the refused sign-in and the one without a link.
    EXPECT_EQ(Heartbeat(Packet(first.UserID, first.SessionID)), 0);

    const vpnms::UserLoginReturnStruct second = SignIn("alice", /*force=*/true);
    EXPECT_NE(second.SessionID, first.SessionID);
    // Asked twice with different salts, "0" and "1": the code is a lasting state of the old
    // session, not a notice given once.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Heartbeat(Packet(first.UserID, first.SessionID, std::to_string(i))),
                  code::kEndedElsewhere);
    }
    RawClient raw(server.Port());
    // Signing out with the replaced session gets the same code, and the heartbeat after it shows
    // that the new session was not ended by mistake.
    EXPECT_EQ(raw->UserLogout(Packet(first.UserID, first.SessionID)), code::kEndedElsewhere);
    EXPECT_EQ(Heartbeat(Packet(second.UserID, second.SessionID)), 0);
}

TEST_F(ServerTest, EndingAUsersSessionsAnswers111AndLogoutEndsOne) {
    const vpnms::UserLoginReturnStruct alice = SignIn("alice");
    const vpnms::UserLoginReturnStruct bob = SignIn("bob");
    // The result is the number of sessions ended.
    EXPECT_EQ(server.EndSessionsOf("alice"), 1);
    EXPECT_EQ(Heartbeat(Packet(alice.UserID, alice.SessionID)), code::kEndedElsewhere);
    // Ending alice's sessions leaves bob's alone.
    EXPECT_EQ(Heartbeat(Packet(bob.UserID, bob.SessionID)), 0);
    // After an ended session the account may sign in again without force.
    SignIn("alice");

    RawClient raw(server.Port());
    // A session ended by its own sign-out is forgotten, so the heartbeat below answers
    // kNotSignedIn. One ended from outside is remembered and answers kEndedElsewhere, as alice's
    // did above.
    EXPECT_EQ(raw->UserLogout(Packet(bob.UserID, bob.SessionID)), 0);
    EXPECT_EQ(Heartbeat(Packet(bob.UserID, bob.SessionID)), code::kNotSignedIn);
}

// --- lists ----------------------------------------------------------------------------------

void ExpectParallel(const vpnms::ReturnStringListStruct& reply) {
    // The lists are read side by side: index i in each of them describes the same region. A list
    // of another length would shift or lose values, so all are measured against the names.
    const size_t n = reply.NameList.size();
    EXPECT_EQ(reply.ShowNameList.size(), n);
    EXPECT_EQ(reply.Attr3.size(), n);
    EXPECT_EQ(reply.Attr4.size(), n);
    EXPECT_EQ(reply.Attr5.size(), n);
    EXPECT_EQ(reply.Attr6.size(), n);
}

TEST_F(ServerTest, RegionsOfTheMixedDialCountryCarryALeadingByteAfterTheEntryForAll) {
    const vpnms::UserLoginReturnStruct login = SignIn("alice");
    RawClient raw(server.Port());
    vpnms::ReturnStringListStruct mixed;
    raw->GetRegionsInCountry(mixed, Packet(login.UserID, login.SessionID), "中国混拨");
    ASSERT_EQ(mixed.ReturnCode, 0);
    ExpectParallel(mixed);
    // The entry for the whole country comes first and has no letter. The provinces follow in the
    // order of the data, each with its own letter from the fixture.
    EXPECT_EQ(mixed.NameList, (std::vector<std::string>{"全国", "B北京", "G广东"}));
    // What the client shows: the name without its first byte.
    EXPECT_EQ(mixed.NameList[2].substr(1), "广东");

    vpnms::ReturnStringListStruct plain;
    raw->GetRegionsInCountry(plain, Packet(login.UserID, login.SessionID), "中国");
    ASSERT_EQ(plain.ReturnCode, 0);
    EXPECT_EQ(plain.NameList, (std::vector<std::string>{"全国", "北京", "广东"}));

    vpnms::ReturnStringListStruct none;
    // A country the service does not know is refused with a code instead of an empty list.
    raw->GetRegionsInCountry(none, Packet(login.UserID, login.SessionID), "火星");
    EXPECT_EQ(none.ReturnCode, code::kNoSuchRegion);
}

TEST_F(ServerTest, CitiesStartWithTheWholeProvinceAndCarryPptpInListFive) {
    const vpnms::UserLoginReturnStruct login = SignIn("alice");
    RawClient raw(server.Port());
    // A client may send the name as the mixed-dial list gave it or without the letter; both must
    // give the same cities.
    for (const char* province : {"G广东", "广东"}) {
        vpnms::ReturnStringListStruct cities;
        raw->GetCitysInProvince(cities, Packet(login.UserID, login.SessionID), province);
        ASSERT_EQ(cities.ReturnCode, 0) << province;
        ExpectParallel(cities);
        // Entry 0 is the province itself, so 广州 is at index 1 and 深圳 at index 2 in this list and
        // in the ones beside it.
        EXPECT_EQ(cities.NameList, (std::vector<std::string>{"广东", "广州", "深圳"}));
        EXPECT_EQ(cities.ShowNameList[1], "广东广州");
        EXPECT_EQ(cities.Attr5, (std::vector<std::string>{"", "172.20.44.1", ""}));
        EXPECT_EQ(cities.Attr4[1], 4401);
    }
    vpnms::ReturnStringListStruct all;
    // The whole country has no cities of its own and answers with its single entry.
    raw->GetCitysInProvince(all, Packet(login.UserID, login.SessionID), "全国");
    ASSERT_EQ(all.ReturnCode, 0);
    EXPECT_EQ(all.NameList, (std::vector<std::string>{"全国"}));
    vpnms::ReturnStringListStruct none;
    // Even with its leading letter taken off, this names no province of the fixture.
    raw->GetCitysInProvince(none, Packet(login.UserID, login.SessionID), "X火星");
    EXPECT_EQ(none.ReturnCode, code::kNoSuchRegion);
}

struct StaticCase {
    const char* label;
    std::string province;
    // -1 does not filter and 0 asks for lines not yet purchased: 250 against 225 in 广东.
    int8_t bePurchased;
    bool pptpOnly;
    // -1 does not filter, 1 asks for proxied lines and 0 for the rest.
    int8_t proxy;
    // The number of matching lines over all pages, not on one page.
    size_t expected;
};

class StaticListTest : public ServerTest, public ::testing::WithParamInterface<StaticCase> {};

TEST_P(StaticListTest, PagesOfAHundredWithMorePagesAnnounced) {
    const StaticCase& c = GetParam();
    const vpnms::UserLoginReturnStruct login = SignIn("alice");
    vpnms::FilterVpnServerListConditionStruct filter;
    filter.Country = "中国";
    filter.Province = c.province;
    // At -1 these four conditions filter nothing, which the case without other filters shows by
    // getting all 250 lines.
    filter.ServerTypeID = filter.SupportOpenvpn = filter.IsIdleStatus = filter.IsAssignedInfo = -1;
    filter.IsL2tpProxy = c.proxy;
    filter.BePurchasedStatus = c.bePurchased;
    if (c.pptpOnly) {
        // The generated setter also marks the field as present. Thrift does not write an optional
        // field that was merely assigned, so the condition would not reach the server. Despite its
        // name, the field is what selects lines with PPTP.
        filter.__set_SupportIOS("1");
    }
    size_t total = 0;
    // Pages count from 1. The loop has no upper limit of its own and ends when the server
    // announces no further page.
    for (int32_t page = 1;; ++page) {
        RawClient raw(server.Port());
        vpnms::PagedVpnServerInfoStruct reply;
        raw->GetInlandStaticVpnServerListByFilterConditions(
            reply, Packet(login.UserID, login.SessionID), 100, page, filter);
        ASSERT_EQ(reply.ReturnCode, 0);
        // The total of all matches, the same on every page.
        EXPECT_EQ(reply.Attr2, static_cast<int32_t>(c.expected));
        // What is still to come before this page is counted. For 250 lines it is 250, 150 and 50,
        // so the pages hold 100, 100 and 50.
        const size_t left = c.expected - total;
        EXPECT_EQ(reply.ServerList.size(), std::min<size_t>(left, 100));
        for (const vpnms::VpnServerInfoStruct& line : reply.ServerList) {
            EXPECT_EQ(line.DisplayIP, line.IP);
            if (c.pptpOnly) {
                EXPECT_NE(line.Protocols.find("PPTP"), std::string::npos);
            }
            // The client needs the key to use a proxied line, so the flag without a key would not
            // be enough.
            if (c.proxy == 1) {
                EXPECT_TRUE(line.IsL2tpProxy);
                EXPECT_FALSE(line.L2tpTransKey.empty());
            }
        }
        total += reply.ServerList.size();
        // Strictly more than 100: when exactly 100 lines are left, they fill the last page and no
        // empty page may follow.
        EXPECT_EQ(reply.HasNextPage, left > 100);
        if (!reply.HasNextPage) {
            break;
        }
    }
    EXPECT_EQ(total, c.expected);
}

// The totals follow from the fixture: 250 lines in 广东, less 25 purchased, or less 50 without PPTP.
// An empty province means all of them, 250 + 3, and 北京 has one proxied line among its three.
INSTANTIATE_TEST_SUITE_P(Filters, StaticListTest,
                         ::testing::Values(StaticCase{"AllOfAProvince", "广东", -1, false, -1, 250},
                                           StaticCase{"NotPurchased", "广东", 0, false, -1, 225},
                                           StaticCase{"WithPptp", "广东", -1, true, -1, 200},
                                           StaticCase{"EveryProvince", "", -1, false, -1, 253},
                                           StaticCase{"ProxiedOnly", "北京", -1, false, 1, 1},
                                           StaticCase{"NotProxied", "北京", -1, false, 0, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ServerTest, StaticListRefusesBadPagesAndRegions) {
    const vpnms::UserLoginReturnStruct login = SignIn("alice");
    vpnms::FilterVpnServerListConditionStruct filter;
    filter.Country = "中国";
    // Pairs of rows per page and page index: no rows, a page before the first, negative rows, and
    // more rows than the server gives at once.
    const std::pair<int32_t, int32_t> badPages[] = {{0, 1}, {100, 0}, {-5, 1}, {5000, 1}};
    for (const auto& [rows, index] : badPages) {
        RawClient raw(server.Port());
        vpnms::PagedVpnServerInfoStruct reply;
        raw->GetInlandStaticVpnServerListByFilterConditions(
            reply, Packet(login.UserID, login.SessionID), rows, index, filter);
        EXPECT_EQ(reply.ReturnCode, code::kBadArgument) << rows << " " << index;
    }
    filter.Province = "火星";
    RawClient raw(server.Port());
    vpnms::PagedVpnServerInfoStruct reply;
    // Rows and index are valid in this call, so the province is the one thing left to refuse.
    raw->GetInlandStaticVpnServerListByFilterConditions(
        reply, Packet(login.UserID, login.SessionID), 100, 1, filter);
    EXPECT_EQ(reply.ReturnCode, code::kNoSuchRegion);
}

// --- best server and statistics -------------------------------------------------------------

TEST_F(ServerTest, BestServerOfARegionTakesTurnsAndShowsItsProxy) {
    ManagerClient client = Client();
    ASSERT_EQ(client.userLogin("alice", "pw-alice", -1, 0, "1.1.0.1"), 0);
    vpnms::VpnServerPcDisplayInfoStruct first, second;
    // The result is true when the call failed, as the unknown regions at the end show, so success
    // is checked with ASSERT_FALSE.
    ASSERT_FALSE(client.getBestServerInRegion(first, "广东", "广州"));
    ASSERT_FALSE(client.getBestServerInRegion(second, "广东", "广州"));
    // 广州 has two servers in the fixture, so two calls in a row must give different ones.
    EXPECT_NE(first.IP, second.IP);
    // Which of the two comes first is left open. Whichever reply has the proxy is examined; if
    // neither has one, the next check fails.
    const vpnms::VpnServerPcDisplayInfoStruct& proxied = first.IsL2tpProxy ? first : second;
    EXPECT_TRUE(proxied.IsL2tpProxy);
    EXPECT_EQ(proxied.IP, "10.44.1.22");
    EXPECT_EQ(proxied.L2tpTransIP, "100.64.44.1");
    EXPECT_EQ(proxied.L2tpTransKey, "psk-gz");
    // The part before the first hyphen is the full name of the city. Without a hyphen, find gives
    // npos and the whole text is compared.
    EXPECT_EQ(first.RegionName.substr(0, first.RegionName.find('-')), "广东广州");
    EXPECT_NE(first.TypeName.find("动态"), std::string::npos);
    EXPECT_EQ(first.Protocols, "L2TP|PPTP");

    vpnms::VpnServerPcDisplayInfoStruct city;
    // A city is found without naming its province.
    ASSERT_FALSE(client.getBestServerInRegion(city, "", "深圳"));
    EXPECT_EQ(city.IP, "10.44.2.21");
    EXPECT_EQ(city.Protocols, "L2TP");
    // With neither given, any server will do, so just the success is checked.
    ASSERT_FALSE(client.getBestServerInRegion(city, "", ""));
    EXPECT_TRUE(client.getBestServerInRegion(city, "火星", ""));
    // A known province does not make up for an unknown city: the call fails instead of falling
    // back to the province.
    EXPECT_TRUE(client.getBestServerInRegion(city, "广东", "火星"));
}

TEST_F(ServerTest, IpStatisticsCountEveryUse) {
    ManagerClient alice = Client();
    ManagerClient bob = Client();
    ASSERT_EQ(alice.userLogin("alice", "pw-alice", -1, 0, "1.1.0.1"), 0);
    ASSERT_EQ(bob.userLogin("bob", "pw-bob", -1, 0, "1.1.0.1"), 0);
    struct Use {
        ManagerClient* client;
        // Expected after the query: uses of the address today, distinct users so far, and uses by
        // the one who asks.
        int today, users, mine;
    };
    // The order matters, as every query counts as a use. Alice's second raises the total to 2 but
    // leaves one user; bob's makes it 3 uses by 2 users, and 1 of his own.
    const Use uses[] = {{&alice, 1, 1, 1}, {&alice, 2, 1, 2}, {&bob, 3, 2, 1}};
    for (const Use& use : uses) {
        vpnms::IpStatisticsInfoStruct out;
        ASSERT_FALSE(use.client->getIpStatistics("10.44.1.21", out));
        EXPECT_EQ(out.IP, "10.44.1.21");
        EXPECT_EQ(out.TodayAppearCount, use.today);
        EXPECT_EQ(out.UsedUserCount, use.users);
        EXPECT_EQ(out.MyUseCount, use.mine);
    }
    vpnms::IpStatisticsInfoStruct out;
    // Text that is not an address is refused.
    EXPECT_TRUE(alice.getIpStatistics("not an address", out));
}

TEST_F(ServerTest, AChangedBalanceIsWhatTheAccountQueryAnswersFromThenOn) {
    ManagerClient alice = Client();
    ASSERT_EQ(alice.userLogin("alice", "pw-alice", -1, 0, "1.1.0.1"), 0);
    vpnms::VpnUserInfoStruct before;
    ASSERT_EQ(alice.getUserInfo(before), 0);
    // A starting time above zero is needed, or the zero after the change would prove nothing.
    EXPECT_GT(before.LeftTime, 0);

    // Changes the account inside the server while alice is signed in. Time goes to 0 and traffic
    // to 12.5, and her open session must see both without a new sign-in.
    ASSERT_TRUE(server.State().SetBalance("alice", devserver::Balance{0, 12.5}));
    EXPECT_FALSE(server.State().SetBalance("nobody", devserver::Balance{}));
    vpnms::VpnUserInfoStruct after;
    ASSERT_EQ(alice.getUserInfo(after), 0);
    EXPECT_EQ(after.LeftTime, 0);
    EXPECT_DOUBLE_EQ(after.RemainTraffic, 12.5);
    // Just the balance changes; the rest of the account stays.
    EXPECT_EQ(after.UserName, "alice");
}

// --- faults ---------------------------------------------------------------------------------

TEST_F(ServerTest, FaultsAnswerACodeCloseOrWaitPerMethod) {
    // A short time-out keeps the case with the long delay from holding up the test.
    ManagerClient client = Client(1000);
    ASSERT_EQ(client.userLogin("alice", "pw-alice", -1, 0, "1.1.0.1"), 0);
    std::string error;
    vpnms::VpnUserInfoStruct user;

    // Parsed and dereferenced in one step, which is fine as long as the literal is a valid spec.
    // With a count of 1 the first call gets the code and the second is answered normally.
    server.SetFault("GetUserInfo", *ParseFault("code=5,count=1", error));
    EXPECT_EQ(client.getUserInfo(user), 5);
    EXPECT_EQ(client.getUserInfo(user), 0);

    // The server drops the connection instead of answering. The client reports its own failure
    // code, and its next call works again.
    server.SetFault("ActivateUserHeartbeat", *ParseFault("close,count=1", error));
    EXPECT_EQ(client.activateHeartbeat(), kCodeCallFailed);
    EXPECT_EQ(client.activateHeartbeat(), 0);

    // A wait shorter than the client's receive time-out still answers; a longer one does not.
    server.SetFault("GetUserInfo", *ParseFault("delay=100,count=1", error));
    EXPECT_EQ(client.getUserInfo(user), 0);
    server.SetFault("GetUserInfo", *ParseFault("delay=5000,count=1", error));
    EXPECT_EQ(client.getUserInfo(user), kCodeCallFailed);

    // Without a count the fault stays, so both calls get it.
    server.SetFault("UserLogout", *ParseFault("code=111", error));
    EXPECT_EQ(client.userLogout(), 111);
    EXPECT_EQ(client.userLogout(), 111);
    server.ClearFaults();
    // The answers of 111 were made up by the fault and did not end the session, so this real
    // sign-out still succeeds.
    EXPECT_EQ(client.userLogout(), 0);
}

TEST(ServerFaultFileTest, FaultsOfTheDataFileApplyFromTheStart) {
    // The fault has to be in the data before the server is built, so this test makes its own
    // server instead of using the fixture's.
    ServiceData data = test::FixtureData();
    std::string error;
    data.faults.push_back(*ParseNamedFault("GetVpnClientSoftNewestVersionInfo:code=7", error));
    DevServer server(std::move(data), {"127.0.0.1", 0, false});
    ASSERT_TRUE(server.Start(error)) << error;
    ManagerClient client("127.0.0.1", server.Port(), 3000, 3000);
    vpnms::VpnClientSoftVersionInfoStruct version;
    // Neither SetFault nor a sign-in comes before this call, so the code can only come from the
    // data file's list.
    EXPECT_EQ(client.getSoftClientNewestVersion(version), 7);
}

TEST_F(ServerTest, StopEndsACallThatWaitsInADelay) {
    std::string error;
    // Ten minutes, far longer than the test should take, so the call cannot end because the delay
    // ran out.
    server.SetFault("GetConnectionIP", *ParseFault("delay=600000", error));
    // The port is read and copied here, before the thread runs, so the thread does not touch the
    // server object.
    std::thread caller([port = server.Port()] {
        // A time-out of 0 means none in Thrift's sockets, so the client does not give up by itself
        // and the exception has to come from the server ending the connection.
        RawClient raw(port, 0);
        std::string ip;
        // The macro also catches the exception; one that left the thread's function would end the
        // whole program.
        EXPECT_ANY_THROW(raw->GetConnectionIP(ip));
    });
    // Gives the call time to reach the delay. Stopping earlier would test a connection that is not
    // yet waiting.
    std::this_thread::sleep_for(200ms);
    server.Stop();
    // Returns soon only if Stop has woken the waiting call; otherwise it would sit out the delay.
    caller.join();
}

// --- methods the client never calls ---------------------------------------------------------

TEST_F(ServerTest, MethodsTheClientNeverCallsAnswerAFailureOrNothing) {
    // One sign-in serves all the calls below that take a packet, so a refusal cannot be put down
    // to a missing session.
    const vpnms::UserLoginReturnStruct login = SignIn("alice");
    const vpnms::UserVerificationDataPacket packet = Packet(login.UserID, login.SessionID);
    using Call = std::function<int(vpnms::VpnManagerMainServerClient&)>;
    // Each call gives its code, or the size of its text or list.
    const std::pair<const char*, Call> calls[] = {
        {"GetConnectionIP",
         [](auto& c) {
             // Filled beforehand, so that a size of 0 shows the empty answer replaced the old
             // text.
             std::string ip = "x";
             c.GetConnectionIP(ip);
             return static_cast<int>(ip.size());
         }},
        {"GetRegionCodeByName",
         [](auto& c) {
             std::string code = "x";
             c.GetRegionCodeByName(code, "广东", "广州");
             return static_cast<int>(code.size());
         }},
        {"IsUserNameExist", [](auto& c) { return static_cast<int>(c.IsUserNameExist("alice")); }},
        {"UserRegister",
         [](auto& c) {
             return static_cast<int>(c.UserRegister("u", "p", "up", "p4", "e", "1", "2", "3"));
         }},
        {"GetCompanyDomain",
         [](auto& c) {
             vpnms::ReturnStringStruct r;
             c.GetCompanyDomain(r, 1);
             return static_cast<int>(r.ReturnCode);
         }},
        {"GetClientNewestVersion",
         [](auto& c) {
             vpnms::ReturnClientVersionInfoStruct r;
             c.GetClientNewestVersion(r);
             return static_cast<int>(r.ReturnCode);
         }},
        {"GetAllCountries",
         [&packet](auto& c) {
             vpnms::ReturnStringListStruct r;
             c.GetAllCountries(r, packet);
             return static_cast<int>(r.ReturnCode);
         }},
        {"GetPagedVpnServerPcDisplayInfoListByFilterConditions",
         [&packet](auto& c) {
             vpnms::PagedVpnServerPcDisplayInfoStruct r;
             c.GetPagedVpnServerPcDisplayInfoListByFilterConditions(
                 r, packet, 100, 1, vpnms::FilterVpnServerListConditionStruct());
             return static_cast<int>(r.ReturnCode);
         }},
        {"IsIpsUsedInRecentlyDays2",
         [&packet](auto& c) {
             vpnms::ReturnIpListStruct r;
             c.IsIpsUsedInRecentlyDays2(r, packet, {"10.0.0.1"}, 3, 1);
             return static_cast<int>(r.ReturnCode);
         }},
        {"GetServerTime",
         [&packet](auto& c) {
             vpnms::ReturnTimeInfoStruct r;
             c.GetServerTime(r, packet);
             return static_cast<int>(r.ReturnCode);
         }},
        {"GetAllVpnServerDeviceIdList",
         [&packet](auto& c) {
             // Starts with one element for the same reason: the list must come back empty, not
             // untouched.
             std::vector<std::string> ids{"x"};
             c.GetAllVpnServerDeviceIdList(ids, packet);
             return static_cast<int>(ids.size());
         }},
    };
    for (const auto& [name, call] : calls) {
        // A connection for each method, so a call that breaks its own does not make the next one
        // fail.
        RawClient raw(server.Port());
        const int answer = call(raw.get());
        // These three return a bare text or list with no room for a code, so their answer is a
        // size and has to be 0. The others must say kNotOffered.
        const bool emptyAnswer = std::string(name) == "GetConnectionIP" ||
                                 std::string(name) == "GetRegionCodeByName" ||
                                 std::string(name) == "GetAllVpnServerDeviceIdList";
        EXPECT_EQ(answer, emptyAnswer ? 0 : code::kNotOffered) << name;
    }
    // None of the calls above may have ended or damaged the session.
    EXPECT_EQ(Heartbeat(packet), 0);
}

// --- robustness -----------------------------------------------------------------------------

// Sends raw bytes on a fresh connection and closes it.
void SendRaw(int port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // ASSERT macros leave just this function, so the caller goes on after a failure here.
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The server may close first on bad input. Without MSG_NOSIGNAL, writing to the closed
    // connection would raise SIGPIPE and end the test program.
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    // No more requests: the server answers what it got, if anything, and ends the connection.
    shutdown(fd, SHUT_WR);
    char sink[256];
    // Reads until the server closes the connection or it fails, so the server is done with this
    // input before the caller checks it.
    while (recv(fd, sink, sizeof(sink), 0) > 0) {
    }
    close(fd);
}

// The four bytes of a number in network order, as frame sizes, text lengths and element counts are
// sent. The explicit length keeps zero bytes, at which a plain C string would end.
std::string BigEndian(uint32_t value) {
    const uint32_t be = htonl(value);
    return std::string(reinterpret_cast<const char*>(&be), 4);
}

TEST_F(ServerTest, SurvivesBadBytesAndKeepsServing) {
    // Opens each of the well-framed calls below, before the length and text of the method name.
    const std::string call = BigEndian(0x80010001);
    // A frame starts with its size, written as a sum of its parts so that the frame itself is
    // correct: for "Nothing" it is 4 + 4 + 7 + 4 + 1 = 20 bytes. The server thus gets past the
    // framing and has to deal with what is inside. The claimed lengths far exceed the bytes sent,
    // so memory must not be set aside on their word alone. Literals with zero bytes are given
    // their length, or they would be cut short.
    const std::string inputs[] = {
        "GET / HTTP/1.0\r\n\r\n",
        BigEndian(0x7fffffff),
        BigEndian(12) + "garbagegarba",
        // A call of a method the service does not have.
        BigEndian(4 + 4 + 7 + 4 + 1) + call + BigEndian(7) + "Nothing" + BigEndian(0) +
            std::string(1, '\0'),
        // A call of GetUserInfo whose string claims 1 GB.
        BigEndian(4 + 4 + 11 + 4 + 3 + 3 + 4) + call + BigEndian(11) + "GetUserInfo" +
            BigEndian(0) + std::string("\x0c\x00\x01", 3) + std::string("\x0b\x00\x01", 3) +
            BigEndian(0x40000000),
        // A list header claiming two billion elements.
        BigEndian(4 + 4 + 24 + 4 + 3 + 5) + call + BigEndian(24) + "IsIpsUsedInRecentlyDays2" +
            BigEndian(0) + std::string("\x0f\x00\x02", 3) + std::string("\x0b", 1) +
            BigEndian(0x7fffffff),
    };
    for (const std::string& input : inputs) {
        SendRaw(server.Port(), input);
        // A new client after every input, so the failure message points to the input that stopped
        // the server. The version query needs no sign-in, which keeps sessions out of this test.
        ManagerClient client = Client();
        vpnms::VpnClientSoftVersionInfoStruct version;
        EXPECT_EQ(client.getSoftClientNewestVersion(version), 0);
    }
}

// Requests the fuzz target found, sent as a peer sends them: each fails on its own connection and
// the server goes on serving.
TEST_F(ServerTest, ARequestTheFuzzerFoundEndsItsConnectionAndTheServerGoesOn) {
    // A sign-in whose record carries a field of type 0x39, which no field has (Thrift reads the
    // type byte into its type enumeration before it checks it).
    const unsigned char unknownFieldType[] = {
        0x00, 0x00, 0x00, 0x70, 0x80, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x14, 0x55, 0x73, 0x65,
        0x72, 0x4c, 0x6f, 0x67, 0x69, 0x6e, 0x57, 0x69, 0x74, 0x68, 0x6f, 0x75, 0x74, 0x4c, 0x69,
        0x6e, 0x6b, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x01, 0x0b, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x04, 0x64, 0x65, 0x6d, 0x6f, 0x0b, 0x00, 0x02, 0x00, 0x00, 0x00, 0x20, 0x37, 0x39, 0x41,
        0x32, 0x36, 0x44, 0x37, 0x31, 0x38, 0x36, 0x45, 0x37, 0x43, 0x33, 0x41, 0x30, 0x31, 0x37,
        0x44, 0x37, 0x44, 0x44, 0x31, 0x32, 0x37, 0x39, 0x36, 0x38, 0x41, 0x33, 0x32, 0x39, 0x0b,
        0x00, 0x03, 0x00, 0x00, 0x00, 0x0e, 0x31, 0x33, 0x34, 0x33, 0x33, 0x35, 0x37, 0x30, 0x31,
        0x33, 0x31, 0x32, 0x37, 0x32, 0x39, 0x03, 0x00, 0x04, 0x01, 0x00, 0x00};
    // A logout whose user id claims two bytes more than it carries, so that the fields after it
    // are read out of step and one has the type byte 0x20.
    const unsigned char unknownTypeInRecord[] = {
        0x00, 0x00, 0x00, 0x76, 0x80, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0a, 0x55, 0x73,
        0x65, 0x72, 0x4c, 0x6f, 0x67, 0x6f, 0x75, 0x74, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00,
        0x01, 0x0b, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x31, 0x30, 0x30, 0x30, 0x31, 0x0b,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x20, 0x42, 0x34, 0x33, 0x42, 0x34, 0x43, 0x33, 0x32,
        0x41, 0x32, 0x44, 0x33, 0x39, 0x37, 0x36, 0x39, 0x33, 0x33, 0x35, 0x39, 0x32, 0x42,
        0x46, 0x39, 0x37, 0x35, 0x45, 0x41, 0x42, 0x38, 0x34, 0x31, 0x0b, 0x00, 0x03, 0x00,
        0x00, 0x00, 0x0e, 0x31, 0x34, 0x36, 0x33, 0x38, 0x34, 0x33, 0x39, 0x35, 0x30, 0x36,
        0x39, 0x31, 0x34, 0x0b, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x34, 0x30, 0x39, 0x36,
        0x0b, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x31, 0x00, 0x00,
    };
    // Copied by begin and end because the two arrays differ in length.
    const std::vector<std::vector<unsigned char>> requests = {
        {std::begin(unknownFieldType), std::end(unknownFieldType)},
        {std::begin(unknownTypeInRecord), std::end(unknownTypeInRecord)}};
    for (const auto& request : requests) {
        auto socket =
            std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", server.Port());
        // Thrift's socket throws when this runs out instead of returning 0. A server that kept
        // waiting for more bytes would therefore fail the test after five seconds rather than hang
        // it.
        socket->setRecvTimeout(5000);
        socket->open();
        // Written to the plain socket, with no framing added: the arrays already carry their frame
        // size.
        socket->write(request.data(), static_cast<uint32_t>(request.size()));
        socket->flush();
        // Whatever the answer, the connection ends rather than waiting for the rest.
        uint8_t buffer[4096];
        size_t total = 0;
        // A read of 0 bytes means that the server closed the connection, which is the end this
        // loop waits for.
        for (uint32_t n = 0; (n = socket->read(buffer, sizeof buffer)) > 0;) {
            total += n;
            // Stops the test at 1 MiB should the server send without end.
            ASSERT_LT(total, 1u << 20);
        }
        socket->close();
        // The server still serves; forced, as the first round's sign-in is still open.
        EXPECT_EQ(SignIn("alice", true).ReturnCode, 0);
    }
}

}  // namespace
}  // namespace orvalen::devserver
