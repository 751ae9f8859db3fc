/*
 * Answers the client's calls from the loaded data and the state shared between connections. Each
 * public method starts with Begin(), which applies a pending fault and, given a packet, verifies
 * the session; it does its own work only if the resulting code is kOk, and ends with Finish(),
 * which logs the code. The two login methods do this through Login(), which calls Begin() but
 * leaves Finish() to them. A handler belongs to one connection, whose calls come one after
 * another, so closed_ needs no lock, while sessions, faults and usage counts are reached through
 * the shared state.
 */
#include "devserver/handler.h"

// The methods of the service that the client calls.

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

#include "devserver/codes.h"
#include "rpc/digest.h"

namespace orvalen::devserver {

namespace {

constexpr int8_t kClientSoftType = 15;
constexpr size_t kMaxUserNameBytes = 64;
constexpr int32_t kMaxPageRows = 1000;
constexpr const char* kDynamicTypeName = "动态混拨";

// The limit is in bytes, so a name in a multi-byte encoding reaches it with fewer characters. The
// cast matters where char is signed: bytes from 0x80 up would be negative there, and such names
// would be refused as control characters.
bool ValidUserName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxUserNameBytes &&
           std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Accepts four-part dotted IPv4 addresses only; host names, IPv6 and shortened forms such as
// "10.1" fail.
bool ValidAddress(const std::string& ip) {
    in_addr parsed{};
    return inet_pton(AF_INET, ip.c_str(), &parsed) == 1;
}

// "-1" asks for no condition; otherwise the line's property must equal it.
bool Matches(int8_t condition, bool property) {
    // Condition 0 matches lines without the property and 1 those with it; other positive values
    // act like 1, and all negative ones like -1.
    return condition < 0 || (condition != 0) == property;
}

// Points into the loaded ServiceData, so it must not outlive it. The server is kept as an index
// because its number in the reply is made from its position in the city.
struct Candidate {
    const Province* province;
    const City* city;
    size_t serverIndex;
};

void AddCityServers(const Province& province, const City& city, std::vector<Candidate>& out) {
    for (size_t i = 0; i < city.servers.size(); ++i) {
        out.push_back(Candidate{&province, &city, i});
    }
}

}  // namespace

ServiceHandler::ServiceHandler(std::shared_ptr<ServiceState> state,
                               std::shared_ptr<apache::thrift::transport::TTransport> connection)
    : state_(std::move(state)), connection_(std::move(connection)) {}

// The fault comes before the session check, so a fault code is answered even for a session that
// would not verify. Pass a null packet for calls that need no session; start.user is then empty.
// Every return must be followed by one Finish() for the same call.
ServiceHandler::Start ServiceHandler::Begin(const char* method,
                                            const vpnms::UserVerificationDataPacket* packet) {
    Start start;
    if (packet != nullptr) {
        start.user = packet->UserID;
    }
    if (const std::optional<Fault> fault = state_->Faults().Take(method)) {
        // A server that stops while a call waits ends the call without an answer.
        const bool waited = fault->delayMs <= 0 || state_->Wait(fault->delayMs);
        // Reached after the delay, so a fault with both delay and close holds the call first and
        // then drops it. Without a transport to close, the call goes on to the fault's code or to
        // a normal answer.
        if ((fault->close || !waited) && connection_) {
            // The reply written after this fails, and the connection ends without an answer.
            connection_->close();
            // Stays set until Finish(), which then skips its log line, so the call is logged once
            // as closed and not again with a code.
            closed_ = true;
            state_->Log(method, start.user, "closed");
            start.code = code::kNotOffered;
            return start;
        }
        // A fault that has only a delay does not return here and goes on to the normal session
        // check.
        if (fault->code) {
            start.code = static_cast<int8_t>(*fault->code);
            return start;
        }
    }
    if (packet != nullptr) {
        Verified verified = state_->Sessions().Verify(*packet);
        start.code = verified.code;
        // When verification yields no session name, the user ID claimed in the packet stays as the
        // name for the log. The name has to be read before the session is moved out below.
        if (!verified.session.userName.empty()) {
            start.user = verified.session.userName;
        }
        start.session = std::move(verified.session);
    }
    return start;
}

void ServiceHandler::Finish(const char* method, const std::string& user, int code) {
    // A call whose connection a fault closed was logged as such.
    if (!closed_) {
        state_->Log(method, user, std::to_string(code));
    }
    // Cleared for each call, so the flag never suppresses the log line of a later one.
    closed_ = false;
}

// Answers a method that is not served. Begin() gets no packet, so the session is not checked and
// the user ID serves the log only. A fault can still choose the answer: with code=5 the reply is
// 5, while a code of 0 becomes kNotOffered.
int8_t ServiceHandler::NotOffered(const char* method,
                                  const vpnms::UserVerificationDataPacket* packet) {
    Start start = Begin(method, nullptr);
    const std::string user = packet != nullptr ? packet->UserID : std::string();
    const int8_t answer = start.code != 0 ? start.code : code::kNotOffered;
    Finish(method, user, answer);
    return answer;
}

// Needs no session, so a client can ask before it signs in. For another client type the version
// and the address stay unset.
void ServiceHandler::GetVpnClientSoftNewestVersionInfo(
    vpnms::VpnClientSoftVersionInfoStruct& _return, const int8_t clientSoftType) {
    const char* method = "GetVpnClientSoftNewestVersionInfo";
    const Start start = Begin(method, nullptr);
    _return.ReturnCode = start.code;
    if (start.code == code::kOk) {
        if (clientSoftType != kClientSoftType) {
            _return.ReturnCode = code::kBadArgument;
        } else {
            _return.VersionNumber = state_->Data().newestVersion;
            _return.DownloadUrl = state_->Data().downloadUrl;
        }
    }
    Finish(method, std::string(), _return.ReturnCode);
}

// Returns the code instead of storing it, because reply is the caller's own result object and the
// caller assigns its ReturnCode afterwards. The order of the checks decides which code is given
// when several apply, and reply is filled only on success.
int8_t ServiceHandler::Login(const char* method, const std::string& userName,
                             const std::string& passwordSaltMd5, const std::string& salt,
                             int8_t linkMode, bool withLink, bool force,
                             vpnms::UserLoginReturnStruct& reply) {
    const Start start = Begin(method, nullptr);
    if (start.code != code::kOk) {
        return start.code;
    }
    if (!ValidUserName(userName)) {
        return code::kInvalidUserName;
    }
    // Tested separately so that a missing digest gets its own code and not kWrongPassword.
    if (passwordSaltMd5.empty()) {
        return code::kEmptyPassword;
    }
    const Account* account = state_->Data().FindAccount(userName);
    if (account == nullptr) {
        return code::kNoSuchUser;
    }
    // The expected value is the digest of the password's hex digest with the salt appended, not of
    // the password itself. It is compared as text, so the letter case of the hex digits must be
    // the one Md5Hex produces.
    if (Md5Hex(Md5Hex(account->password) + salt) != passwordSaltMd5) {
        return code::kWrongPassword;
    }
    // expired is looked at only for an account that is not activated, where it chooses between the
    // two codes.
    if (!account->activated) {
        return account->expired ? code::kNotActivatedExpired : code::kNotActivated;
    }
    if (withLink && account->maxLinks == 0) {
        return code::kNoLinksAllowed;
    }
    // Only an explicit request for mode 1 is tied to the account's own mode. Mode 0 and the -1
    // passed by UserLoginWithoutLink pass for any account.
    if (linkMode == 1 && account->linkMode != "1") {
        return code::kTimeModeNotAllowed;
    }
    Opened opened = state_->Sessions().Open(*account, withLink, force);
    if (opened.code != code::kOk) {
        return opened.code;
    }
    reply.UserID = opened.session.userId;
    reply.SessionID = opened.session.sessionId;
    reply.ProcessID = opened.session.processId;
    // A requested mode of 0 or 1 is echoed as "0" or "1"; any other value, such as -1, reports the
    // session's mode. to_string widens the int8_t to int, so the result is the digit and not a raw
    // character.
    reply.LinkMode =
        linkMode == 0 || linkMode == 1 ? std::to_string(linkMode) : opened.session.linkMode;
    return code::kOk;
}

void ServiceHandler::UserLoginWithLinkInfo(vpnms::UserLoginReturnStruct& _return,
                                           const vpnms::UserLoginInfoStruct& info) {
    const char* method = "UserLoginWithLinkInfo";
    _return.ReturnCode = Login(method, info.UserName, info.PasswordSaltMd5, info.Salt,
                               info.LinkMode, true, info.ForceLogin, _return);
    Finish(method, info.UserName, _return.ReturnCode);
}

void ServiceHandler::UserLoginWithoutLink(vpnms::UserLoginReturnStruct& _return,
                                          const vpnms::UserNoLinkLoginInfoStruct& info) {
    const char* method = "UserLoginWithoutLink";
    // The -1 stands for no requested link mode; the two false values ask for a session without a
    // link and without forcing.
    _return.ReturnCode =
        Login(method, info.UserName, info.PasswordSaltMd5, info.Salt, -1, false, false, _return);
    Finish(method, info.UserName, _return.ReturnCode);
}

void ServiceHandler::GetUserInfo(vpnms::ReturnVpnUserInfoStruct& _return,
                                 const vpnms::UserVerificationDataPacket& userVerify) {
    const char* method = "GetUserInfo";
    const Start start = Begin(method, &userVerify);
    _return.ReturnCode = start.code;
    // The account is found by the name in the verified session, not by anything the packet claims,
    // and is not looked up at all after a refusal.
    const Account* account =
        start.code == code::kOk ? state_->Data().FindAccount(start.session.userName) : nullptr;
    if (account != nullptr) {
        vpnms::VpnUserInfoStruct& info = _return.UserInfo;
        info.Attr1 = account->userId;
        info.UserName = account->name;
        info.UserTypeName = account->userType;
        // Traffic and time come from the shared state and not from the account's own fields of the
        // same meaning.
        const Balance balance = state_->BalanceOf(*account);
        info.RemainTraffic = balance.remainTraffic;
        info.LeftTime = balance.leftTimeMs;
        info.UserLevel = account->level;
        // Filling the nested struct directly does not set this flag, and Thrift leaves an optional
        // field out of the reply when its flag is unset.
        _return.__isset.UserInfo = true;
    }
    Finish(method, start.user, _return.ReturnCode);
}

int8_t ServiceHandler::UserLogout(const vpnms::UserVerificationDataPacket& userVerify) {
    const char* method = "UserLogout";
    const Start start = Begin(method, &userVerify);
    if (start.code == code::kOk) {
        // Closes the session that verification found. When verification fails nothing is closed
        // and its code is returned.
        state_->Sessions().Close(start.session.sessionId);
    }
    Finish(method, start.user, start.code);
    return start.code;
}

// Has no work beyond the check in Begin(): the answer tells the client whether its session still
// verifies.
int8_t ServiceHandler::ActivateUserHeartbeat(const vpnms::UserVerificationDataPacket& userVerify) {
    const char* method = "ActivateUserHeartbeat";
    const Start start = Begin(method, &userVerify);
    Finish(method, start.user, start.code);
    return start.code;
}

void ServiceHandler::GetRegionsInCountry(vpnms::ReturnStringListStruct& _return,
                                         const vpnms::UserVerificationDataPacket& userVerify,
                                         const std::string& country) {
    const char* method = "GetRegionsInCountry";
    const Start start = Begin(method, &userVerify);
    _return.ReturnCode = start.code;
    if (start.code == code::kOk) {
        const ServiceData& data = state_->Data();
        // The country name selects the catalogue: mixed-dial regions are counted by their cities,
        // static ones by their lines. Any other name is refused.
        const bool mixedDial = country == data.mixedDialCountry;
        if (!mixedDial && country != data.staticCountry) {
            _return.ReturnCode = code::kNoSuchRegion;
        } else {
            // The first entry stands for every region. The mixed-dial names carry a leading
            // sort letter, which the client drops when it shows them.
            auto add = [&](const std::string& name, const std::string& shown, int32_t code,
                           int32_t count) {
                // The lists are parallel: entry i of each describes the same region. Each call
                // must therefore append to all six, even where there is only an empty string or 0
                // to give.
                _return.NameList.push_back(name);
                _return.ShowNameList.push_back(shown);
                _return.Attr3.push_back(code);
                _return.Attr4.push_back(count);
                _return.Attr5.push_back(std::string());
                _return.Attr6.push_back(0);
            };
            // The count here is the number of provinces, whereas the entries after it count cities
            // or lines within one province.
            add(data.allRegionsName, data.allRegionsName, 0,
                static_cast<int32_t>(data.provinces.size()));
            for (const Province& province : data.provinces) {
                int32_t count = 0;
                if (mixedDial) {
                    count = static_cast<int32_t>(province.cities.size());
                } else {
                    // Lines refer to their province by its plain name, not the mixed-dial one. A
                    // province without static lines is still listed, with a count of 0.
                    count = static_cast<int32_t>(std::count_if(
                        data.staticLines.begin(), data.staticLines.end(),
                        [&](const StaticLine& line) { return line.province == province.name; }));
                }
                // With initial 'B' and name "X", the mixed-dial list sends "BX" to be used as the
                // argument and "X" to be shown; the static list sends "X" for both.
                add(mixedDial ? province.MixedDialName() : province.name, province.name,
                    province.code, count);
            }
        }
    }
    Finish(method, start.user, _return.ReturnCode);
}

void ServiceHandler::GetCitysInProvince(vpnms::ReturnStringListStruct& _return,
                                        const vpnms::UserVerificationDataPacket& userVerify,
                                        const std::string& provinceName) {
    const char* method = "GetCitysInProvince";
    const Start start = Begin(method, &userVerify);
    _return.ReturnCode = start.code;
    if (start.code == code::kOk) {
        const ServiceData& data = state_->Data();
        // Keeps the six lists parallel, as in GetRegionsInCountry, but with other contents: Attr3
        // is the province code, Attr4 the city code, Attr5 the PPTP address and Attr6 the number
        // of servers.
        auto add = [&](const std::string& name, const std::string& shown, const std::string& pptp,
                       int32_t provinceCode, int32_t cityCode, int32_t servers) {
            _return.NameList.push_back(name);
            _return.ShowNameList.push_back(shown);
            _return.Attr5.push_back(pptp);
            _return.Attr3.push_back(provinceCode);
            _return.Attr4.push_back(cityCode);
            _return.Attr6.push_back(servers);
        };
        const Province* province = data.FindProvince(provinceName);
        // Tested before the null check, because the name for all regions need not be a province
        // and must not be refused as an unknown one.
        if (provinceName == data.allRegionsName) {
            // Every region at once: only the entry for the whole.
            add(data.allRegionsName, data.allRegionsName, std::string(), 0, 0, 0);
        } else if (province == nullptr) {
            _return.ReturnCode = code::kNoSuchRegion;
        } else {
            // The first entry stands for the whole province; then one per city, with the
            // city's PPTP address (empty when it has none).
            int32_t total = 0;
            // The sum has to be ready first because the province's entry precedes its cities.
            // Cities with 3 and 2 servers give entries of 5, 3 and 2; a province without cities
            // gives a single entry of 0.
            for (const City& city : province->cities) {
                total += static_cast<int32_t>(city.servers.size());
            }
            add(province->name, province->name, std::string(), province->code, 0, total);
            for (const City& city : province->cities) {
                add(city.name, city.showName, city.pptp, province->code, city.code,
                    static_cast<int32_t>(city.servers.size()));
            }
        }
    }
    Finish(method, start.user, _return.ReturnCode);
}

void ServiceHandler::GetInlandStaticVpnServerListByFilterConditions(
    vpnms::PagedVpnServerInfoStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
    const int32_t pageRowsNum, const int32_t pageIndex,
    const vpnms::FilterVpnServerListConditionStruct& filter) {
    const char* method = "GetInlandStaticVpnServerListByFilterConditions";
    const Start start = Begin(method, &userVerify);
    _return.ReturnCode = start.code;
    const ServiceData& data = state_->Data();
    // Null can mean that no province was asked for or that the name is unknown; the checks below
    // tell these apart by whether the filter's name is empty.
    const Province* province =
        filter.Province.empty() ? nullptr : data.FindProvince(filter.Province);
    // The page arguments are checked before any arithmetic: a row count of 0 would divide by zero
    // in the page count, and an index below 1 would wrap to a huge offset when cast to size_t.
    if (start.code != code::kOk) {
        // refused above
    } else if (pageRowsNum < 1 || pageRowsNum > kMaxPageRows || pageIndex < 1) {
        _return.ReturnCode = code::kBadArgument;
    } else if ((!filter.Country.empty() && filter.Country != data.staticCountry) ||
               (!filter.Province.empty() && province == nullptr)) {
        _return.ReturnCode = code::kNoSuchRegion;
    } else {
        // An iOS request narrows the list only when the field was sent and is exactly "1"; lines
        // must then name PPTP among their protocols.
        const bool needPptp = filter.__isset.SupportIOS && filter.SupportIOS == "1";
        // Holds positions in the full data, not copies, since the identifiers built below are made
        // from them.
        std::vector<size_t> matches;
        for (size_t i = 0; i < data.staticLines.size(); ++i) {
            const StaticLine& line = data.staticLines[i];
            // Each empty or negative condition lets every line pass. The province is compared by
            // the name of the one found, so a filter that gives the mixed-dial name works too.
            if ((province == nullptr || line.province == province->name) &&
                (filter.City.empty() || line.city == filter.City) &&
                (!needPptp || line.protocols.find("PPTP") != std::string::npos) &&
                Matches(filter.IsL2tpProxy, line.proxy.has_value()) &&
                Matches(filter.BePurchasedStatus, line.purchased)) {
                matches.push_back(i);
            }
        }
        const size_t total = matches.size();
        // With 5 matches, 2 rows a page and page 3, first is 4 and end is min(5, 6) = 5, which
        // gives one row and no next page. Page 4 has first 6 and end 5, so the loop does not run
        // and the list is empty. Casting before the multiplication keeps the product out of signed
        // int.
        const size_t first = static_cast<size_t>(pageIndex - 1) * pageRowsNum;
        const size_t end = std::min(total, first + static_cast<size_t>(pageRowsNum));
        for (size_t m = first; m < end; ++m) {
            const StaticLine& line = data.staticLines[matches[m]];
            vpnms::VpnServerInfoStruct server;
            // Numbered from 1 by position in the full data, so the first line is "S1" and a line
            // keeps its identifier whatever the filter or page.
            server.Attr1 = "S" + std::to_string(matches[m] + 1);
            server.RegionName = line.region;
            server.IP = line.ip;
            server.DisplayIP = line.ip;
            server.TypeName = line.typeName;
            server.Protocols = line.protocols;
            if (line.proxy) {
                server.IsL2tpProxy = true;
                server.L2tpTransIP = line.proxy->ip;
                server.L2tpTransKey = line.proxy->key;
            }
            _return.ServerList.push_back(std::move(server));
        }
        // Set even when no line matched, so that the client gets an empty list and not a missing
        // one.
        _return.__isset.ServerList = true;
        _return.Attr2 = static_cast<int32_t>(total);
        _return.Attr3 = pageIndex == 1;
        _return.HasNextPage = end < total;
        // Rounds up: 5 matches at 2 a page give (5 + 2 - 1) / 2 = 3 pages, and no matches give 0.
        _return.Attr5 = static_cast<int32_t>((total + pageRowsNum - 1) / pageRowsNum);
    }
    Finish(method, start.user, _return.ReturnCode);
}

void ServiceHandler::GetMixedDialBestConnectServerInfoInRegion(
    vpnms::TransitionIpPcDisplayResultStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify, const std::string& provinceName,
    const std::string& cityName) {
    const char* method = "GetMixedDialBestConnectServerInfoInRegion";
    const Start start = Begin(method, &userVerify);
    _return.ReturnCode = start.code;
    if (start.code == code::kOk) {
        const ServiceData& data = state_->Data();
        // Gathers every server that fits before one is chosen. An empty province name means all
        // provinces and an empty city name all cities, so a city given alone is searched for in
        // every province.
        std::vector<Candidate> candidates;
        const Province* province = provinceName.empty() ? nullptr : data.FindProvince(provinceName);
        if (!provinceName.empty() && province == nullptr) {
            _return.ReturnCode = code::kNoSuchRegion;
        } else {
            for (const Province& p : data.provinces) {
                // Comparing addresses is enough because FindProvince() returns a pointer into this
                // same vector; p must stay a reference, as a copy would never match.
                if (province != nullptr && &p != province) {
                    continue;
                }
                for (const City& city : p.cities) {
                    if (cityName.empty() || city.name == cityName) {
                        AddCityServers(p, city, candidates);
                    }
                }
            }
            // If nothing was gathered, the code depends on the request: a named city counts as
            // unknown, otherwise the region counts as having no server. It also ensures that the
            // choice below has at least one address.
            if (candidates.empty()) {
                _return.ReturnCode =
                    cityName.empty() ? code::kNoServerInRegion : code::kNoSuchRegion;
            }
        }
        if (_return.ReturnCode == code::kOk) {
            // Built in the order of candidates, so the index PickLeastUsed() returns for an
            // address also picks its candidate.
            std::vector<std::string> ips;
            for (const Candidate& c : candidates) {
                ips.push_back(c.city->servers[c.serverIndex].ip);
            }
            const Candidate& chosen = candidates[state_->PickLeastUsed(ips)];
            const DynamicServer& server = chosen.city->servers[chosen.serverIndex];
            vpnms::VpnServerPcDisplayInfoStruct& info = _return.ServerInfo;
            // Server index 1 in a city with code 310 gives "D310-2", and a region name that ends
            // in the carrier and "-02". Only numbers of one digit are padded, so index 11 gives
            // "12" in both.
            const std::string number = std::to_string(chosen.serverIndex + 1);
            info.Attr1 = "D" + std::to_string(chosen.city->code) + "-" + number;
            info.RegionName = chosen.province->name + chosen.city->name + "-" +
                              chosen.city->carrier + "-" + (number.size() < 2 ? "0" : "") + number;
            info.TypeName = kDynamicTypeName;
            info.IP = server.ip;
            // PPTP belongs to the city and not to the single server, so every server of a city
            // with a PPTP address offers both protocols.
            info.Protocols = chosen.city->pptp.empty() ? "L2TP" : "L2TP|PPTP";
            if (server.proxy) {
                info.IsL2tpProxy = true;
                info.L2tpTransIP = server.proxy->ip;
                info.L2tpTransKey = server.proxy->key;
            }
            _return.Attr2 = true;
            _return.__isset.ServerInfo = true;
        }
    }
    Finish(method, start.user, _return.ReturnCode);
}

void ServiceHandler::GetIpStatisticsInfo2(vpnms::ReturnIpStatisticsInfoStruct& _return,
                                          const vpnms::UserVerificationDataPacket& userVerify,
                                          const std::string& ip, const int8_t searchZone) {
    const char* method = "GetIpStatisticsInfo2";
    const Start start = Begin(method, &userVerify);
    _return.ReturnCode = start.code;
    if (start.code == code::kOk) {
        if (!ValidAddress(ip)) {
            _return.ReturnCode = code::kBadArgument;
        } else {
            // Counted for the user ID of the verified session, not the one in the packet, and only
            // after the address has parsed.
            const IpUse use = state_->CountIpUse(ip, start.session.userId);
            vpnms::IpStatisticsInfoStruct& info = _return.StatisticsInfo;
            info.IP = ip;
            info.TodayAppearCount = use.todayAppearCount;
            info.UsedUserCount = use.usedUserCount;
            info.MyUseCount = use.myUseCount;
            _return.__isset.StatisticsInfo = true;
        }
    }
    Finish(method, start.user, _return.ReturnCode);
}

}  // namespace orvalen::devserver
