/*
 * Turns fault descriptions into Fault values and keeps the ones in force per method. A text such
 * as "GetUserInfo:code=5,count=2" is split at the colon, its method checked against the fixed list
 * and its items parsed one by one; a failure at any step gives nullopt and a message. The table is
 * read and changed under its own mutex, because connections are served on separate threads, and
 * taking a fault also counts it down.
 */
#include "devserver/faults.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace orvalen::devserver {

namespace {

// Names are matched exactly, including case. The size must follow the list: too small does not
// compile, and too large leaves empty entries that would make an empty name pass as a method.
constexpr std::array<std::string_view, 67> kMethods = {
    "GetConnectionIP",
    "GetCompanyDomain",
    "GetVpnClientSoftNewestVersionInfo",
    "GetClientNewestVersion",
    "GetRegionNameByCode",
    "GetRegionCodeByName",
    "IsUserNameExist",
    "UserRegister",
    "RegisterUserByInfoStruct",
    "VerifyUserRegisterInfoStruct",
    "UserLoginWithoutLink",
    "UserLoginWithLinkInfo",
    "GetUserInfo",
    "UpdateUserInfo",
    "UserChangePassword2",
    "GetAndCheckUserPasswordMd4",
    "GetAndCheckUserNamePasswordMd5",
    "GetAndCheckUserPasswordMd5",
    "GetAndCheckUserProclaimedPassword",
    "UserLogout",
    "ActivateUserHeartbeat",
    "GetAllCountries",
    "GetRegionsInCountry",
    "GetCitysInProvince",
    "GetCitysInProvinceByFilterConditions",
    "GetVpnServerPcDisplayInfoByDeviceID",
    "ReportTransitServerInfo",
    "GetAllTransitServerList",
    "GetMyReportedTransitServerInfoWithIP",
    "ReportTransitServerBandwidthInfo",
    "ReportUserLoginTransitServer",
    "ReportUserLogoutTransitServer",
    "ActivateTransitServerHeartbeat",
    "GetVpnBriefUserInfoByUserName",
    "ReportVpnServerInfo",
    "ReportVpnServerInfo2",
    "GetMyReportedVpnServerPcDisplayInfoWithIP",
    "ReportVpnServerBandwidthInfo",
    "ReportUserLoginVpnServer",
    "ReportUserLogoutVpnServer",
    "ActivateVpnServerHeartbeat",
    "VpnServerReportTrafficUsage",
    "VpnServerReportUserTrafficUsage",
    "VpnServerReportDialStatus",
    "GetVpnServerPcDisplayInfoListByFilterConditions",
    "GetPagedVpnServerPcDisplayInfoListByFilterConditions",
    "GetPagedVpnServerPcSimpleDisplayInfoListByFilterConditions",
    "GetInlandStaticVpnServerListByFilterConditions",
    "GetAllVpnServerPcSimplestCutInfoList",
    "GetVpnServerPcDisplayInfoListByHubName",
    "IsIpReportedInRecentlyDays",
    "IsIpsUsedInRecentlyDays2",
    "GetIpStatisticsInfo2",
    "GetIpStatisticsInfoList",
    "GetMyUseIpInfoListInRecentlyDays2",
    "GetServerTime",
    "GetRemainTrafficInfo",
    "ReportTrafficUsage",
    "GetLeftTimeInfo",
    "GetTimeUserLoginedVpnServerLogList",
    "GetMixedDialBestConnectServerInfoInRegion",
    "GetMyPurchasedVpnServerPcDisplayInfoList",
    "GetMyPurchasedVpnServerPcSimpleDisplayInfoList",
    "GetAgencyPurchasedVpnServerInfo",
    "GetMyLinkNumberDetailInfoByID",
    "GetDedicatedVpnServerIpByConditions",
    "GetAllVpnServerDeviceIdList",
};

// The whole text must be the number: from_chars skips no leading space and takes no plus sign, so
// "", " 5", "+5" and "5x" all fail, as does a value too large for int. Both bounds are included.
std::optional<int> ParseInt(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool IsServiceMethod(const std::string& name) {
    return std::find(kMethods.begin(), kMethods.end(), name) != kMethods.end();
}

// Items are handled from left to right and a repeated key keeps its last value, so "code=1,code=2"
// gives 2. Keys left out keep the defaults of Fault.
std::optional<Fault> ParseFault(const std::string& text, std::string& error) {
    Fault fault;
    bool any = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // The last item has no comma after it and must empty the rest explicitly: npos + 1 wraps
        // to 0, so substr would return the same text and the loop would never end.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t equals = item.find('=');
        const std::string_view key = item.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
        // Filled inside the conditions below, where ParseInt runs only after its key matched. A
        // value out of range, as in "code=200", fails its condition, matches no later key and ends
        // in the error branch; so does "close=1", since close takes no value.
        std::optional<int> number;
        if (key == "close" && equals == std::string_view::npos) {
            fault.close = true;
        } else if (key == "code" && (number = ParseInt(value, -128, 127))) {
            // The range accepted above is that of int8_t, which the handler relies on when it
            // narrows the code.
            fault.code = *number;
        } else if (key == "delay" && (number = ParseInt(value, 0, 600000))) {
            fault.delayMs = *number;
        } else if (key == "count" && (number = ParseInt(value, 0, 1000000))) {
            fault.count = *number;
        } else {
            error = "bad fault item \"" + std::string(item) +
                    "\" (expected code=-128..127, delay=MS, close, count=N)";
            return std::nullopt;
        }
        any = true;
    }
    if (!any) {
        error = "empty fault (expected code=N, delay=MS, close and/or count=N)";
        return std::nullopt;
    }
    return fault;
}

// Splits at the first colon and checks the method before the spec, so a text wrong in both is
// reported for its method.
std::optional<NamedFault> ParseNamedFault(const std::string& text, std::string& error) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        error = "expected METHOD:SPEC, got \"" + text + "\"";
        return std::nullopt;
    }
    NamedFault named;
    named.method = text.substr(0, colon);
    if (!IsServiceMethod(named.method)) {
        error = "no such method: \"" + named.method + "\"";
        return std::nullopt;
    }
    std::optional<Fault> fault = ParseFault(text.substr(colon + 1), error);
    if (!fault) {
        return std::nullopt;
    }
    named.fault = *fault;
    return named;
}

// Replaces the method's earlier fault as a whole, including what was left of its count.
void FaultTable::Set(const std::string& method, const Fault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[method] = fault;
}

void FaultTable::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

std::optional<Fault> FaultTable::Take(const std::string& method) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = faults_.find(method);
    if (found == faults_.end()) {
        return std::nullopt;
    }
    const Fault fault = found->second;
    // The caller gets the copy made before the countdown, since the entry may be erased here. With
    // count 2 the first call leaves 1, the second reaches 0 and removes the entry, and the third
    // finds none. A count of 0 is not decremented and so stays until it is replaced or cleared.
    if (fault.count > 0 && --found->second.count == 0) {
        faults_.erase(found);
    }
    return fault;
}

}  // namespace orvalen::devserver
