// The demo data: it loads, looks like the service's, and a client fetches all of it the way the
// main window does.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/soft_version.h"
#include "devserver/dev_server.h"
#include "rpc/manager_client.h"

namespace orvalen::devserver {
namespace {

// A failed load is recorded with the loader's message but does not stop the test. The caller then
// gets an empty ServiceData and fails on its own counts instead of dereferencing an empty
// optional.
ServiceData Demo() {
    std::string error;
    std::optional<ServiceData> data = LoadServiceData(ORVALEN_DEMO_DATA, error);
    EXPECT_TRUE(data) << error;
    return data ? std::move(*data) : ServiceData();
}

TEST(DemoDataTest, CoversTheCountryAndEveryKindOfAccountAndLine) {
    const ServiceData data = Demo();
    EXPECT_EQ(data.provinces.size(), 34u);
    // The program's own version: the demo does not ask for an update.
    EXPECT_EQ(data.newestVersion, GetSoftVersionNumber());
    // rfind with start position 0 can match only at index 0, so this is a prefix test that does
    // not scan the rest of the text.
    EXPECT_EQ(data.downloadUrl.rfind("http://127.0.0.1:", 0), 0u) << data.downloadUrl;

    const Account* demo = data.FindAccount("demo");
    // Fatal, because the next check dereferences the pointer.
    ASSERT_NE(demo, nullptr);
    EXPECT_EQ(demo->password, "demo123");
    EXPECT_TRUE(std::any_of(data.accounts.begin(), data.accounts.end(),
                            [](const Account& a) { return a.level == 1; }));
    // An account that is activated but has used up both its time and its traffic. The traffic is a
    // floating-point amount, so anything below 0.001 counts as none.
    EXPECT_TRUE(std::any_of(data.accounts.begin(), data.accounts.end(), [](const Account& a) {
        return a.activated && a.leftTimeMs <= 0 && a.remainTraffic < 0.001;
    }));

    size_t withoutPptp = 0;
    size_t proxied = 0;
    for (const Province& province : data.provinces) {
        EXPECT_GE(province.cities.size(), 2u) << province.name;
        for (const City& city : province.cities) {
            // Adds the bool as 0 or 1.
            withoutPptp += city.pptp.empty();
            for (const DynamicServer& server : city.servers) {
                proxied += server.proxy.has_value();
            }
        }
    }
    EXPECT_GT(withoutPptp, 0u);
    EXPECT_GT(proxied, 0u);

    EXPECT_GE(data.staticLines.size(), 300u);
    std::map<std::string, size_t> perProvince;
    for (const StaticLine& line : data.staticLines) {
        // operator[] starts an unseen province at zero, so the size of the map is the number of
        // provinces that have at least one line.
        ++perProvince[line.province];
    }
    EXPECT_EQ(perProvince.size(), 34u);
    // At least one province spans three pages of 100.
    EXPECT_TRUE(std::any_of(perProvince.begin(), perProvince.end(),
                            [](const auto& entry) { return entry.second > 200; }));
}

TEST(DemoDataTest, AClientFetchesEveryRegionCityAndStaticLine) {
    const ServiceData data = Demo();
    size_t cityCount = 0;
    for (const Province& province : data.provinces) {
        cityCount += province.cities.size();
    }
    // The total the static lists must add up to at the end, where the client asks with its last
    // argument false.
    const size_t unpurchased =
        static_cast<size_t>(std::count_if(data.staticLines.begin(), data.staticLines.end(),
                                          [](const StaticLine& line) { return !line.purchased; }));

    // Port 0 lets the system pick a free port, which Port() reports once Start has succeeded.
    // Tests running side by side therefore do not collide.
    DevServer server(data, {"127.0.0.1", 0, false});
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    ManagerClient client("127.0.0.1", server.Port(), 3000, 5000);
    ASSERT_EQ(client.userLogin("demo", "demo123", -1, 0, "1.1.0.1"), 0);

    RegionLists regions;
    ASSERT_EQ(client.getRegionsInCountry("中国混拨", regions), 0);
    const std::vector<std::string>& names = regions.names;
    // The 34 provinces plus the entry for the whole country at index 0.
    ASSERT_EQ(names.size(), 35u);
    size_t cityLines = 0;
    std::set<std::string> shownProvinces;
    for (size_t i = 0; i < names.size(); ++i) {
        // Entry 0 has no leading byte. The others do, so "G广东" is stored as "广东".
        if (i > 0) {
            shownProvinces.insert(names[i].substr(1));
        }
        RegionLists cities;
        ASSERT_EQ(client.getCitysInProvince(names[i], cities), 0) << names[i];
        ASSERT_FALSE(cities.names.empty());
        // The first entry of a reply stands for the region asked about and is not a city. The
        // check above keeps this subtraction from wrapping on an empty list.
        cityLines += cities.names.size() - 1;
    }
    EXPECT_EQ(cityLines, cityCount);
    EXPECT_TRUE(shownProvinces.count("广东"));
    EXPECT_TRUE(shownProvinces.count("内蒙古"));

    // names is a reference into regions, so this second call also changes what names[i] gives
    // below: province names as 中国 lists them, without the leading byte.
    ASSERT_EQ(client.getRegionsInCountry("中国", regions), 0);
    std::vector<vpnms::VpnServerInfoStruct> lines;
    // Index 0, the whole country, is skipped. lines is not cleared between the calls, so the final
    // count holds only if each call appends its province's lines.
    for (size_t i = 1; i < names.size(); ++i) {
        ASSERT_EQ(client.getStaticServerList(lines, "中国", names[i], "", false), 0) << names[i];
    }
    EXPECT_EQ(lines.size(), unpurchased);
}

}  // namespace
}  // namespace orvalen::devserver
