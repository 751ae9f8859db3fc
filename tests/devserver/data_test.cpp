// The data file: a bad one is refused with a message that names the place of the fault.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "devserver/data_model.h"
#include "tests/support/test_env.h"

namespace orvalen::devserver {
namespace {

using nlohmann::json;

// Parses the text anew on each call, so a test may spoil its copy without touching another's. The
// bad cases reach into it by position, such as accounts[0] or provinces[0].cities[0].servers[0],
// and expect those same paths in the messages. An entry put in front of these, or a fault left in
// here, would upset cases that have nothing to do with it.
json ValidData() {
    return json::parse(R"({
      "newest_version": {"number": 1102, "download_url": "http://127.0.0.1/u"},
      "accounts": [
        {"user_id": "1", "name": "demo", "password": "demo123", "user_type": "钻石用户",
         "level": 3, "left_time_ms": 1000, "remain_traffic": 0.5, "link_mode": "1"}],
      "provinces": [
        {"name": "广东", "initial": "G", "code": 44, "cities": [
          {"name": "广州", "code": 4401, "pptp": "", "servers": [
            {"ip": "10.44.1.21", "l2tp_proxy": {"ip": "100.64.44.1", "key": "k"}}]}]}],
      "static_lines": [
        {"province": "广东", "region": "广东-1", "ip": "10.44.128.10", "protocols": "L2TP",
         "type": "静态独享"}],
      "faults": [{"method": "GetUserInfo", "fault": "code=5,count=1"}]
    })");
}

// Goes through a real file, where the bad cases hand their text straight to the parser.
TEST(ServiceDataTest, ReadsAValidFile) {
    std::string error;
    const std::string path = test::TemporaryRoot() + "/data.json";
    ASSERT_TRUE(test::WriteFile(path, ValidData().dump()));
    const std::optional<ServiceData> data = LoadServiceData(path, error);
    ASSERT_TRUE(data) << error;
    // The JSON has no key for this value, so the loader fills it in; activated and maxLinks below
    // are likewise absent from the account.
    EXPECT_EQ(data->mixedDialCountry, "中国混拨");
    EXPECT_EQ(data->newestVersion, 1102);
    ASSERT_EQ(data->accounts.size(), 1u);
    EXPECT_EQ(data->accounts[0].level, 3);
    EXPECT_TRUE(data->accounts[0].activated);
    EXPECT_EQ(data->accounts[0].maxLinks, 1);
    const City& city = data->provinces.at(0).cities.at(0);
    // Joined from the province and the city: 广东 and 广州 give 广东广州.
    EXPECT_EQ(city.showName, "广东广州");
    ASSERT_TRUE(city.servers.at(0).proxy);
    EXPECT_EQ(city.servers.at(0).proxy->key, "k");
    EXPECT_EQ(data->provinces[0].MixedDialName(), "G广东");
    // Compares addresses: the lookup must return the element held in data, not a copy, and must
    // accept the name with its initial as well as the plain one.
    EXPECT_EQ(data->FindProvince("G广东"), &data->provinces[0]);
    EXPECT_EQ(data->FindProvince("广东"), &data->provinces[0]);
    ASSERT_EQ(data->faults.size(), 1u);
    EXPECT_EQ(data->faults[0].fault.code, 5);
}

// spoil edits the document in place and may replace it whole, as NotAnObject does. message need
// only be a part of the error, so a case can give the path alone, as BadLinkMode does.
struct BadCase {
    const char* label;
    std::function<void(json&)> spoil;
    const char* message;
};

class BadDataTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDataTest, IsRefusedWithThePlaceOfTheFault) {
    // Spoiled as a tree and then dumped, so the parser gets well-formed JSON and has to refuse it
    // for its content.
    json data = ValidData();
    GetParam().spoil(data);
    std::string error;
    EXPECT_FALSE(ParseServiceData(data.dump(), error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. Each case makes one fault in data that is otherwise valid, so that no other fault
// can be reported in its place.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDataTest,
    ::testing::Values(
        BadCase{"NotAnObject", [](json& d) { d = json::array(); }, "(top): expected an object"},
        BadCase{"NoVersion", [](json& d) { d.erase("newest_version"); }, "newest_version: missing"},
        BadCase{"NoAccounts", [](json& d) { d["accounts"] = json::array(); },
                "accounts: must not be empty"},
        BadCase{"PasswordNotText", [](json& d) { d["accounts"][0]["password"] = 123; },
                "accounts[0].password: expected a text"},
        BadCase{"BadLinkMode", [](json& d) { d["accounts"][0]["link_mode"] = "2"; },
                "accounts[0].link_mode"},
        BadCase{"LevelOutOfRange", [](json& d) { d["accounts"][0]["level"] = 300; },
                "accounts[0].level: must lie between 0 and 127"},
        BadCase{"RepeatedAccount",
                [](json& d) {
                    d["accounts"].push_back(d["accounts"][0]);
                    // A different user_id leaves the name "demo" as the repeat to be reported, at
                    // the second entry.
                    d["accounts"][1]["user_id"] = "2";
                },
                "accounts[1].name: repeats \"demo\""},
        BadCase{"TwoLetterInitial", [](json& d) { d["provinces"][0]["initial"] = "GD"; },
                "provinces[0].initial: expected one capital letter"},
        BadCase{"BadPptpAddress",
                [](json& d) { d["provinces"][0]["cities"][0]["pptp"] = "10.0.0"; },
                "provinces[0].cities[0].pptp: expected a dotted IPv4 address"},
        BadCase{"CityWithoutServers",
                [](json& d) { d["provinces"][0]["cities"][0]["servers"] = json::array(); },
                "provinces[0].cities[0].servers: must not be empty"},
        BadCase{"ProxyWithoutKey",
                [](json& d) {
                    // The proxy object stays and keeps its ip, so the path must lead inside it to
                    // the absent key.
                    d["provinces"][0]["cities"][0]["servers"][0]["l2tp_proxy"].erase("key");
                },
                "provinces[0].cities[0].servers[0].l2tp_proxy.key: missing"},
        BadCase{"StaticLineOfNoProvince",
                [](json& d) { d["static_lines"][0]["province"] = "火星"; },
                "static_lines[0].province: no province \"火星\""},
        BadCase{"FaultOfNoMethod", [](json& d) { d["faults"][0]["method"] = "Nope"; },
                "faults[0]: no such method"},
        BadCase{"FaultWithBadSpec", [](json& d) { d["faults"][0]["fault"] = "code=999"; },
                "faults[0]: bad fault item \"code=999\""}),
    [](const auto& info) { return std::string(info.param.label); });

// The first text breaks off inside an open array, so it fails before any field is looked at. The
// same error string serves both calls, and the second must put the file's name in it.
TEST(ServiceDataTest, ReportsTextThatIsNotJsonAndMissingFiles) {
    std::string error;
    EXPECT_FALSE(ParseServiceData("{\"accounts\": [", error));
    EXPECT_NE(error.find("not valid JSON"), std::string::npos) << error;
    EXPECT_FALSE(LoadServiceData(test::TemporaryRoot() + "/missing.json", error));
    EXPECT_NE(error.find("missing.json: cannot be opened"), std::string::npos) << error;
}

}  // namespace
}  // namespace orvalen::devserver
