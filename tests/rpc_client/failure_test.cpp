// Every operation turns every failure of its call into its own result code, leaves the caller's
// outputs and the identity as they were, and lets no exception out.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rpc/manager_client.h"
#include "tests/rpc_client/wire_script.h"
#include "tests/support/fake_server.h"

namespace orvalen {
namespace {

using test::FakeServer;
using test::StructReply;

// What the caller handed in; every operation's outputs start from these values.
struct Outputs {
    vpnms::VpnClientSoftVersionInfoStruct version;
    vpnms::VpnUserInfoStruct user;
    // The three text lists come first, then the two number lists. Each holds its own value, so a
    // list that is cleared, replaced or swapped with another shows up in the comparison.
    RegionLists regions{{"n"}, {"s"}, {"5"}, {3}, {4}};
    // One line is already present, so the checks can tell a list that was cleared (size 0) from
    // one that was added to (size 2).
    std::vector<vpnms::VpnServerInfoStruct> lines{vpnms::VpnServerInfoStruct()};
    vpnms::VpnServerPcDisplayInfoStruct best;
    vpnms::IpStatisticsInfoStruct statistics;

    // The values set here differ from what a fresh record would hold, so a reset is as visible as
    // an overwrite. version.ReturnCode is left at its default, which the test below expects to be
    // 0 wherever the operation does not write it.
    Outputs() {
        version.VersionNumber = 1001;
        version.DownloadUrl = "kept";
        user.UserName = "kept";
        lines[0].IP = "kept";
        best.IP = "kept";
        statistics.MyUseCount = 42;
    }
};

// One row per operation. The client and the outputs are passed to run instead of being captured,
// so the table can be constant and shared while each test brings its own server, client and
// values.
struct Operation {
    const char* name;
    const char* method;  // the service method it calls
    int expected;        // the result code; 1 for "failed" of the two bool operations
    std::function<int(ManagerClient&, Outputs&)> run;
};

// The test parameters are indexes into this table and the name column becomes part of the test
// names, so names must stay unique and hold only letters, digits and underscores.
const Operation kOperations[] = {
    {"getSoftClientNewestVersion", "GetVpnClientSoftNewestVersionInfo", kCodeNotSignedIn,
     [](ManagerClient& c, Outputs& o) { return c.getSoftClientNewestVersion(o.version); }},
    {"userLogin", "UserLoginWithLinkInfo", kCodeCallFailed,
     [](ManagerClient& c, Outputs&) { return c.userLogin("alice", "pw", -1, 0, "1.1.0.1"); }},
    {"getUserInfo", "GetUserInfo", kCodeCallFailed,
     [](ManagerClient& c, Outputs& o) { return c.getUserInfo(o.user); }},
    {"userLogout", "UserLogout", kCodeLogoutFailed,
     [](ManagerClient& c, Outputs&) { return c.userLogout(); }},
    {"activateHeartbeat", "ActivateUserHeartbeat", kCodeCallFailed,
     [](ManagerClient& c, Outputs&) { return c.activateHeartbeat(); }},
    {"getRegionsInCountry", "GetRegionsInCountry", kCodeCallFailed,
     [](ManagerClient& c, Outputs& o) { return c.getRegionsInCountry("中国", o.regions); }},
    {"getCitysInProvince", "GetCitysInProvince", kCodeCallFailed,
     [](ManagerClient& c, Outputs& o) { return c.getCitysInProvince("广东", o.regions); }},
    {"getStaticServerList", "GetInlandStaticVpnServerListByFilterConditions", kCodeCallFailed,
     [](ManagerClient& c, Outputs& o) {
         // This operation appends to the list it is given, so a list that still has one line shows
         // that the failed first page added nothing.
         return c.getStaticServerList(o.lines, "中国", "广东", "", false);
     }},
    {"getBestServerInRegion", "GetMixedDialBestConnectServerInfoInRegion", 1,
     [](ManagerClient& c, Outputs& o) {
         // A true result means failure here. The cast turns it into 1, which fits the int column
         // of expected codes.
         return static_cast<int>(c.getBestServerInRegion(o.best, "广东", ""));
     }},
    {"getIpStatistics", "GetIpStatisticsInfo2", 1,
     [](ManagerClient& c, Outputs& o) {
         return static_cast<int>(c.getIpStatistics("10.1.2.3", o.statistics));
     }},
};

// The script queues what the server does with the next request. It gets the method name because
// some replies are built for the call they answer; the others ignore it.
struct Failure {
    const char* name;
    std::function<void(FakeServer&, const std::string& method)> script;
};

const Failure kFailures[] = {
    {"Closed", [](FakeServer& s, const std::string&) { s.AnswerByClosing(); }},
    {"ExceptionReply",
     [](FakeServer& s, const std::string& method) { s.Answer(test::ExceptionReply(method)); }},
    // A reply without its result field (the stub's "unknown result").
    {"NoResult",
     [](FakeServer& s, const std::string& method) { s.Answer(test::EmptyResultReply(method)); }},
    // A message header of an unknown protocol version.
    {"BadVersion",
     [](FakeServer& s, const std::string&) {
         // The length 8 is given explicitly because the third byte is zero: built from the bare
         // literal, the string would end after two bytes.
         s.Answer(test::Frame(std::string("\x80\x02\x00\x02xxxx", 8)));
     }},
    // A frame header that announces more than any reply may carry.
    {"HugeFrame",
     [](FakeServer& s, const std::string&) { s.Answer(test::BigEndian32(0x7fffffff)); }},
};

using Case = std::tuple<size_t, size_t>;

// The pair holds an index into kOperations and one into kFailures. Ten operations and five
// failures give 50 tests.
class FailureTest : public ::testing::TestWithParam<Case> {};

TEST_P(FailureTest, GivesTheOperationsCodeAndKeepsOutputsAndIdentity) {
    const Operation& operation = kOperations[std::get<0>(GetParam())];
    const Failure& failure = kFailures[std::get<1>(GetParam())];
    FakeServer server;
    ManagerClient client("127.0.0.1", server.Port(), 3000, 5000);
    vpnms::UserLoginReturnStruct login;
    login.UserID = "42";
    login.SessionID = "SESSION";
    // A successful sign-in comes first for two reasons: userLogout calls nothing without a
    // session, and the identity needs known values to be compared with at the end.
    server.Answer(StructReply("UserLoginWithLinkInfo", login));
    ASSERT_EQ(client.userLogin("alice", "pw", -1, 0, "1.1.0.1"), 0);

    // The failure is queued only after the sign-in has used up its own answer, so it meets the
    // operation's request.
    failure.script(server, operation.method);
    Outputs outputs;
    // A sign-in that the server drops says it is the server's side, not this computer's.
    const bool droppedSignIn =
        std::string(operation.name) == "userLogin" && std::string(failure.name) == "Closed";
    EXPECT_EQ(operation.run(client, outputs),
              droppedSignIn ? kCodeServerNoAnswer : operation.expected);

    // A second set built by the same constructor serves as the reference for the comparisons
    // below.
    const Outputs before;
    // The version check also stores its code in the caller's record, so this is the one output
    // field a failure may change.
    EXPECT_EQ(outputs.version.ReturnCode,
              std::string(operation.name) == "getSoftClientNewestVersion" ? kCodeNotSignedIn : 0);
    EXPECT_EQ(outputs.version.VersionNumber, before.version.VersionNumber);
    EXPECT_EQ(outputs.version.DownloadUrl, before.version.DownloadUrl);
    EXPECT_EQ(outputs.user.UserName, before.user.UserName);
    EXPECT_EQ(outputs.regions.names, before.regions.names);
    EXPECT_EQ(outputs.regions.showNames, before.regions.showNames);
    EXPECT_EQ(outputs.regions.attr5, before.regions.attr5);
    EXPECT_EQ(outputs.regions.attr3, before.regions.attr3);
    EXPECT_EQ(outputs.regions.attr4, before.regions.attr4);
    // This must stop the test on a wrong size, because the next line reads the first element.
    ASSERT_EQ(outputs.lines.size(), 1u);
    EXPECT_EQ(outputs.lines[0].IP, "kept");
    EXPECT_EQ(outputs.best.IP, "kept");
    EXPECT_EQ(outputs.statistics.MyUseCount, 42);
    // This holds for the failed userLogin and userLogout rows too: neither clears nor replaces the
    // session.
    EXPECT_EQ(client.identity().userId, "42");
    EXPECT_EQ(client.identity().sessionId, "SESSION");
}

// The ranges follow the table sizes, so a new row in either table is combined with all rows of the
// other without a change here.
INSTANTIATE_TEST_SUITE_P(AllOperations, FailureTest,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kOperations)),
                                            ::testing::Range<size_t>(0, std::size(kFailures))),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(kOperations[std::get<0>(info.param)].name) + "_" +
                                    kFailures[std::get<1>(info.param)].name;
                         });

TEST(VersionCheckFailureTest, WritesOneTraceLine) {
    FakeServer server;
    server.AnswerByClosing();
    ManagerClient client("127.0.0.1", server.Port(), 3000, 5000);
    vpnms::VpnClientSoftVersionInfoStruct out;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(client.getSoftClientNewestVersion(out), kCodeNotSignedIn);
    // The whole captured text is compared, line break included, so a second line or a changed word
    // fails the test.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "getSoftClientNewestVersion catched unknown CException\n");
}

TEST(RefusedConnectionTest, EveryOperationAnswersItsCode) {
    // A loopback port nobody listens on: the connection is refused at once.
    int port = 0;
    {
        // The probe is destroyed at the end of this block, before the client is built, so its port
        // no longer has a listener when the operations connect.
        FakeServer probe;
        port = probe.Port();
    }
    // One client serves all rows and never signs in, which is why the sign-out row expects another
    // code than in the table.
    ManagerClient client("127.0.0.1", port, 3000, 5000);
    for (const Operation& operation : kOperations) {
        Outputs outputs;
        // A sign-in says that the server could not be reached; a sign-out without a session
        // calls nothing.
        const std::string name = operation.name;
        const int expected = name == "userLogout"  ? kCodeNotSignedIn
                             : name == "userLogin" ? kCodeServerUnreachable
                                                   : operation.expected;
        EXPECT_EQ(operation.run(client, outputs), expected) << operation.name;
    }
}

}  // namespace
}  // namespace orvalen
