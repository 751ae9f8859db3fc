/*
 * Builds a complete service data set in memory, so that a test can start a server without a data
 * file. Accounts come first, made by one helper and then adjusted where a sign-in has to fail,
 * followed by provinces with their cities and servers, and last the static lines. A call returns a
 * fresh value, so a test may change its own set freely. The server tests expect exact counts,
 * orders, addresses and keys from here, so a change to the data usually means a change to their
 * expectations.
 */
#pragma once

// A small data set for the development server in tests, with every kind of account and line.

#include <string>

#include "devserver/data_model.h"

namespace orvalen::test {

// The password follows from the name, "pw-alice" for "alice", which lets tests sign in knowing the
// name alone. Level 1 gets one user type and every other level the second. Fields not set here,
// such as activated and maxLinks, keep the defaults of Account.
inline devserver::Account TestAccount(const std::string& id, const std::string& name, int8_t level,
                                      int64_t leftTimeMs, double traffic,
                                      const std::string& linkMode) {
    devserver::Account account;
    account.userId = id;
    account.name = name;
    account.password = "pw-" + name;
    account.userType = level == 1 ? "黄金用户" : "钻石用户";
    account.level = level;
    account.leftTimeMs = leftTimeMs;
    account.remainTraffic = traffic;
    account.linkMode = linkMode;
    return account;
}

// Provinces 北京 (one city) and 广东 (广州 with PPTP and a proxied server, 深圳 without PPTP);
// 250 static lines in 广东 (every fifth L2TP only, every tenth purchased) and 3 in 北京.
inline devserver::ServiceData FixtureData() {
    devserver::ServiceData data;
    data.newestVersion = 1102;
    data.downloadUrl = "http://127.0.0.1:8070/download/Orvalen_1102.bin";
    data.accounts.push_back(TestAccount("1001", "alice", 3, 3600000, 0, "1"));
    data.accounts.push_back(TestAccount("1002", "bob", 1, 3600000, 0, "1"));
    // Has traffic but no time. The login cases use it for link mode 0, which is accepted, and link
    // mode 1, which is refused.
    data.accounts.push_back(TestAccount("1003", "flow", 2, 0, 512.0, "0"));
    devserver::Account inactive = TestAccount("1004", "inactive", 2, 0, 0, "0");
    inactive.activated = false;
    data.accounts.push_back(inactive);
    // Both not activated and expired. The login cases expect the code for expiry here, not the one
    // for an inactive account.
    devserver::Account expired = TestAccount("1005", "expired", 2, 0, 0, "0");
    expired.activated = false;
    expired.expired = true;
    data.accounts.push_back(expired);
    devserver::Account noLinks = TestAccount("1006", "nolinks", 2, 3600000, 0, "1");
    // Password and time are good, so the link limit alone is what refuses this sign-in.
    noLinks.maxLinks = 0;
    data.accounts.push_back(noLinks);

    // The letter is what the region list of 中国混拨 puts before the name: "B北京".
    devserver::Province beijing{"北京", 'B', 11, {}};
    beijing.cities.push_back(
        devserver::City{"东城", "北京东城", 1101, "172.20.11.1", "联通", {{"10.11.1.21", {}}}});
    devserver::Province guangdong{"广东", 'G', 44, {}};
    guangdong.cities.push_back(devserver::City{
        "广州",
        "广东广州",
        4401,
        "172.20.44.1",
        "电信",
        {{"10.44.1.21", {}}, {"10.44.1.22", devserver::L2tpProxy{"100.64.44.1", "psk-gz"}}}});
    guangdong.cities.push_back(
        devserver::City{"深圳", "广东深圳", 4402, "", "移动", {{"10.44.2.21", {}}}});
    data.provinces = {beijing, guangdong};

    for (int n = 0; n < 250; ++n) {
        devserver::StaticLine line;
        line.province = "广东";
        line.city = n % 2 == 0 ? "广州" : "深圳";
        line.region = "广东-" + std::to_string(n + 1);
        line.ip = "10.44." + std::to_string(128 + n / 200) + "." + std::to_string(10 + n % 200);
        // True for n = 4, 9, 14 and so on: 50 lines without PPTP, 200 with it.
        line.protocols = n % 5 == 4 ? "L2TP" : "L2TP|PPTP";
        line.typeName = "静态独享";
        // True for n = 9, 19 and so on: 25 purchased lines, 225 not. Each such n also leaves 4
        // when divided by 5, so every purchased line is L2TP only.
        line.purchased = n % 10 == 9;
        data.staticLines.push_back(line);
    }
    for (int n = 0; n < 3; ++n) {
        devserver::StaticLine line;
        line.province = "北京";
        line.city = "东城";
        line.region = "北京-" + std::to_string(n + 1);
        line.ip = "10.11.128." + std::to_string(10 + n);
        line.protocols = "L2TP|PPTP";
        line.typeName = "静态独享";
        // One proxied line of three, so a filter on the proxy gives 1 or 2 lines and the two
        // answers can be told apart.
        if (n == 1) {
            line.proxy = devserver::L2tpProxy{"100.65.11.1", "psk-bj"};
        }
        data.staticLines.push_back(line);
    }
    return data;
}

}  // namespace orvalen::test
