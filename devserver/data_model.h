#pragma once

// What the development server serves, loaded from its JSON data file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devserver/faults.h"

namespace orvalen::devserver {

struct Account {
    std::string userId;
    std::string name;
    std::string password;  // demo values only; never logged
    std::string userType;  // shown as the account type
    int8_t level = 0;      // 1 may not use dynamic lines
    int64_t leftTimeMs = 0;
    double remainTraffic = 0;
    std::string linkMode;  // "0" traffic-consuming, "1" time-consuming
    bool activated = true;
    bool expired = false;
    int maxLinks = 1;
};

struct L2tpProxy {
    std::string ip;
    std::string key;
};

struct DynamicServer {
    std::string ip;
    std::optional<L2tpProxy> proxy;
};

struct City {
    std::string name;      // sent back by the client as the city argument
    std::string showName;  // the name the client shows
    int32_t code = 0;
    std::string pptp;  // the city's PPTP address; empty when it has none
    std::string carrier;
    std::vector<DynamicServer> servers;
};

struct Province {
    std::string name;
    char initial = 'A';  // the leading byte of the mixed-dial name, which the client drops
    int32_t code = 0;
    std::vector<City> cities;

    std::string MixedDialName() const { return std::string(1, initial) + name; }
};

struct StaticLine {
    std::string province;
    std::string city;
    std::string region;
    std::string ip;
    std::string protocols;
    std::string typeName;
    std::optional<L2tpProxy> proxy;
    bool purchased = false;
};

struct ServiceData {
    std::string mixedDialCountry = "中国混拨";
    std::string staticCountry = "中国";
    std::string allRegionsName = "全国";
    int32_t newestVersion = 0;
    std::string downloadUrl;
    std::vector<Account> accounts;
    std::vector<Province> provinces;
    std::vector<StaticLine> staticLines;
    std::vector<NamedFault> faults;

    const Account* FindAccount(const std::string& name) const;
    // By plain name or by mixed-dial name.
    const Province* FindProvince(const std::string& name) const;
};

// Parses and checks the data; on a fault returns nullopt and a message naming the place.
std::optional<ServiceData> ParseServiceData(const std::string& jsonText, std::string& error);

// Reads and parses a data file.
std::optional<ServiceData> LoadServiceData(const std::string& path, std::string& error);

}  // namespace orvalen::devserver
