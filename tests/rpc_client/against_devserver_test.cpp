// ManagerClient against the development server in process: a whole session as the main window
// runs it, a sign-in elsewhere, and the choice of the server address.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/server_address.h"
#include "devserver/dev_server.h"
#include "platform/host_lookup.h"
#include "rpc/manager_client.h"
#include "tests/devserver/fixture_data.h"

namespace orvalen {
namespace {

class AgainstDevServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.Start(error)) << error;
    }

    ManagerClient NewClient() const {
        return ManagerClient("127.0.0.1", server.Port(), 3000, 5000);
    }

    devserver::DevServer server{test::FixtureData(), {"127.0.0.1", 0, false}};
};

TEST_F(AgainstDevServerTest, AWholeSession) {
    ManagerClient client = NewClient();
    vpnms::VpnClientSoftVersionInfoStruct version;
    EXPECT_EQ(client.getSoftClientNewestVersion(version), 0);
    EXPECT_EQ(version.VersionNumber, 1102);

    // Before any login the server does not know the caller.
    vpnms::VpnUserInfoStruct user;
    EXPECT_NE(client.getUserInfo(user), 0);
    EXPECT_EQ(client.userLogin("alice", "wrong", -1, 0, "1.1.0.1"), 4);
    ASSERT_EQ(client.userLogin("alice", "pw-alice", -1, 0, "1.1.0.1"), 0);
    EXPECT_EQ(client.identity().userId, "1001");
    EXPECT_EQ(client.identity().linkMode, "1");
    EXPECT_FALSE(client.identity().processId.empty());

    ASSERT_EQ(client.getUserInfo(user), 0);
    EXPECT_EQ(user.UserName, "alice");
    EXPECT_EQ(user.LeftTime, 3600000);
    EXPECT_EQ(user.UserLevel, 3);
    EXPECT_EQ(client.activateHeartbeat(), 0);

    // The dynamic lines: provinces, then the cities of each.
    RegionLists regions;
    ASSERT_EQ(client.getRegionsInCountry("中国混拨", regions), 0);
    ASSERT_EQ(regions.names.size(), 3u);
    EXPECT_EQ(regions.names[2], "G广东");
    RegionLists cities;
    ASSERT_EQ(client.getCitysInProvince(regions.names[2], cities), 0);
    EXPECT_EQ(cities.names, (std::vector<std::string>{"广东", "广州", "深圳"}));
    EXPECT_EQ(cities.showNames[1], "广东广州");
    EXPECT_EQ(cities.attr5, (std::vector<std::string>{"", "172.20.44.1", ""}));

    // The static lines of a province, all pages, purchased lines left out.
    std::vector<vpnms::VpnServerInfoStruct> lines;
    ASSERT_EQ(client.getStaticServerList(lines, "中国", "广东", "", false), 0);
    EXPECT_EQ(lines.size(), 225u);
    EXPECT_EQ(lines.front().RegionName, "广东-1");
    EXPECT_EQ(lines.back().RegionName, "广东-249");

    vpnms::VpnServerPcDisplayInfoStruct best;
    EXPECT_FALSE(client.getBestServerInRegion(best, "广东", "广州"));
    EXPECT_EQ(best.IP.rfind("10.44.1.", 0), 0u) << best.IP;
    EXPECT_TRUE(client.getBestServerInRegion(best, "火星", ""));

    vpnms::IpStatisticsInfoStruct statistics;
    EXPECT_FALSE(client.getIpStatistics(best.IP, statistics));
    EXPECT_FALSE(client.getIpStatistics(best.IP, statistics));
    EXPECT_EQ(statistics.MyUseCount, 2);

    EXPECT_EQ(client.userLogout(), 0);
    // The session is gone; the identity is still the client's, and the server refuses it.
    EXPECT_NE(client.activateHeartbeat(), 0);
    EXPECT_NE(client.userLogout(), 0);
}

TEST_F(AgainstDevServerTest, ASignInElsewhereEndsTheFirstSessionWith111) {
    ManagerClient first = NewClient();
    ManagerClient second = NewClient();
    ASSERT_EQ(first.userLogin("alice", "pw-alice", -1, 0, "1.1.0.1"), 0);
    EXPECT_EQ(second.userLogin("alice", "pw-alice", -1, 0, "1.1.0.1"), 8);
    EXPECT_EQ(first.activateHeartbeat(), 0);
    ASSERT_EQ(second.userLogin("alice", "pw-alice", -1, 1, "1.1.0.1"), 0);

    EXPECT_EQ(first.activateHeartbeat(), 111);
    vpnms::VpnUserInfoStruct user;
    EXPECT_EQ(first.getUserInfo(user), 111);
    EXPECT_EQ(second.activateHeartbeat(), 0);
    EXPECT_EQ(second.getUserInfo(user), 0);
}

// Answers from a table; no real lookup happens.
class TableResolver : public platform::HostResolver {
  public:
    explicit TableResolver(std::optional<std::string> answer) : answer_(std::move(answer)) {}
    std::optional<std::string> ResolveIPv4(const std::string&) override { return answer_; }

  private:
    std::optional<std::string> answer_;
};

struct AddressCase {
    const char* label;
    const char* host;  // ORVALEN_SERVER_HOST; nullptr: the built-in name
    std::optional<std::string> resolved;
    const char* chosen;
};

class AddressChoiceTest : public AgainstDevServerTest,
                          public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressChoiceTest, TheChosenAddressReachesTheServer) {
    if (GetParam().host != nullptr) {
        setenv("ORVALEN_SERVER_HOST", GetParam().host, 1);
    } else {
        unsetenv("ORVALEN_SERVER_HOST");
    }
    setenv("ORVALEN_SERVER_FALLBACK_IP", "127.0.0.1", 1);
    TableResolver resolver(GetParam().resolved);
    platform::SetHostResolver(&resolver);
    const std::string address = ChooseServerAddress();
    platform::SetHostResolver(nullptr);
    EXPECT_EQ(address, GetParam().chosen);

    ManagerClient client(address, server.Port(), 3000, 5000);
    vpnms::VpnClientSoftVersionInfoStruct version;
    EXPECT_EQ(client.getSoftClientNewestVersion(version), 0);
    EXPECT_EQ(version.VersionNumber, 1102);
}

// Only outcomes that need no lookup of a name beyond this machine: the built-in name is never
// handed to the socket here.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, AddressChoiceTest,
    ::testing::Values(
        // A host named in the environment is used as given, wherever a lookup would lead.
        AddressCase{"NamedName", "localhost", std::string("127.0.0.2"), "localhost"},
        AddressCase{"NamedNameDoesNotResolve", "localhost", std::nullopt, "localhost"},
        // The built-in name resolving elsewhere: the built-in fallback address.
        AddressCase{"BuiltInResolvesElsewhere", nullptr, std::string("127.0.0.2"), "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace orvalen
