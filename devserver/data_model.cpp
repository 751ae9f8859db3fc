/*
 * Reads the server's data from a JSON file into a ServiceData, checking values as they are taken.
 * LoadServiceData fetches the text, ParseServiceData hands it to Parse, and the Parse functions
 * walk the document through small typed readers such as Text and Integer. Each level passes down
 * the path of its place, so a fault thrown deep inside names the spot. Exceptions from parsing end
 * in ParseServiceData, whose callers get either complete data or nothing and a text. Provinces
 * have to be read before static lines, which look them up.
 */
#include "devserver/data_model.h"

#include <arpa/inet.h>

#include <cctype>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace orvalen::devserver {

namespace {

using nlohmann::json;

// A fault in the data, with the place it was found ("accounts[1].password").
class DataError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

constexpr size_t kMaxDataFileBytes = size_t{64} * 1024 * 1024;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw DataError(where + ": " + what);
}

std::string At(const std::string& where, const char* key) {
    return where.empty() ? std::string(key) : where + "." + key;
}

// Nests with the overload above: At(At("provinces[0]", "cities"), 2) gives
// "provinces[0].cities[2]".
std::string At(const std::string& where, size_t index) {
    return where + "[" + std::to_string(index) + "]";
}

const json& Object(const json& value, const std::string& where) {
    if (!value.is_object()) {
        Fail(where, "expected an object");
    }
    return value;
}

// The result points into the document and lives as long as that does. Null comes back only for an
// absent optional key; a key holding a JSON null is returned as found and then fails the caller's
// type check.
const json* Member(const json& object, const char* key, const std::string& where, bool required) {
    const auto found = object.find(key);
    if (found == object.end()) {
        if (required) {
            Fail(At(where, key), "missing");
        }
        return nullptr;
    }
    return &*found;
}

// allowEmpty judges only a text that is in the data; a fallback is returned unchecked.
std::string Text(const json& object, const char* key, const std::string& where,
                 bool required = true, bool allowEmpty = true, const std::string& fallback = "") {
    const json* value = Member(object, key, where, required);
    if (value == nullptr) {
        return fallback;
    }
    if (!value->is_string()) {
        Fail(At(where, key), "expected a text");
    }
    std::string text = value->get<std::string>();
    if (!allowEmpty && text.empty()) {
        Fail(At(where, key), "must not be empty");
    }
    return text;
}

// Giving a fallback is what makes the key optional, and the fallback is not held against low and
// high. A number written as 5.0 is floating-point to the parser and is refused.
int64_t Integer(const json& object, const char* key, const std::string& where, int64_t low,
                int64_t high, std::optional<int64_t> fallback = std::nullopt) {
    const json* value = Member(object, key, where, !fallback.has_value());
    if (value == nullptr) {
        return *fallback;
    }
    if (!value->is_number_integer()) {
        Fail(At(where, key), "expected a whole number");
    }
    // The library keeps parsed non-negative numbers as unsigned, so those above the int64 maximum
    // are first cut to it. A plain cast would turn 18446744073709551615 into -1, which a range
    // with negatives could accept; cut, it becomes 9223372036854775807 and is refused wherever
    // high is smaller.
    const int64_t number = value->is_number_unsigned()
                               ? static_cast<int64_t>(std::min<uint64_t>(
                                     value->get<uint64_t>(),
                                     static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
                               : value->get<int64_t>();
    if (number < low || number > high) {
        Fail(At(where, key),
             "must lie between " + std::to_string(low) + " and " + std::to_string(high));
    }
    return number;
}

double Number(const json& object, const char* key, const std::string& where) {
    // With required true, Member either throws or returns a pointer that can be followed.
    const json& value = *Member(object, key, where, true);
    if (!value.is_number()) {
        Fail(At(where, key), "expected a number");
    }
    return value.get<double>();
}

bool Flag(const json& object, const char* key, const std::string& where, bool fallback) {
    const json* value = Member(object, key, where, false);
    if (value == nullptr) {
        return fallback;
    }
    if (!value->is_boolean()) {
        Fail(At(where, key), "expected true or false");
    }
    return value->get<bool>();
}

const json& Array(const json& object, const char* key, const std::string& where, bool required,
                  bool allowEmpty) {
    // Static, because the reference returned for an absent key must outlive the call. An absent
    // optional list passes even when allowEmpty is false, which judges only a list that is there.
    static const json kEmpty = json::array();
    const json* value = Member(object, key, where, required);
    if (value == nullptr) {
        return kEmpty;
    }
    if (!value->is_array()) {
        Fail(At(where, key), "expected a list");
    }
    if (!allowEmpty && value->empty()) {
        Fail(At(where, key), "must not be empty");
    }
    return *value;
}

std::string Address(const json& object, const char* key, const std::string& where,
                    bool allowEmpty = false) {
    std::string text = Text(object, key, where, true, allowEmpty);
    // inet_pton serves only as a check: it wants four decimal parts, so "10.0.1" is refused. The
    // parsed form is dropped and the text kept as written.
    in_addr parsed{};
    if (!text.empty() && inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        Fail(At(where, key), "expected a dotted IPv4 address, got \"" + text + "\"");
    }
    return text;
}

// Optional as a whole but not in parts: once the entry is there, it needs both an address and a
// non-empty key.
std::optional<L2tpProxy> Proxy(const json& object, const std::string& where) {
    const json* value = Member(object, "l2tp_proxy", where, false);
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string at = At(where, "l2tp_proxy");
    Object(*value, at);
    return L2tpProxy{Address(*value, "ip", at), Text(*value, "key", at, true, false)};
}

Account ParseAccount(const json& value, const std::string& where) {
    Object(value, where);
    Account account;
    account.userId = Text(value, "user_id", where, true, false);
    account.name = Text(value, "name", where, true, false);
    account.password = Text(value, "password", where, true, false);
    account.userType = Text(value, "user_type", where);
    // The bounds make the cast to int8_t lossless.
    account.level = static_cast<int8_t>(Integer(value, "level", where, 0, 127));
    // The full int64 range lets negative times through.
    account.leftTimeMs = Integer(value, "left_time_ms", where, std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max());
    account.remainTraffic = Number(value, "remain_traffic", where);
    account.linkMode = Text(value, "link_mode", where);
    if (account.linkMode != "0" && account.linkMode != "1") {
        Fail(At(where, "link_mode"), "expected \"0\" (traffic) or \"1\" (time)");
    }
    account.activated = Flag(value, "activated", where, true);
    account.expired = Flag(value, "expired", where, false);
    // 0 is accepted and differs from leaving the key out, which gives 1.
    account.maxLinks = static_cast<int>(Integer(value, "max_links", where, 0, 1000, 1));
    return account;
}

City ParseCity(const json& value, const std::string& where, const std::string& province) {
    Object(value, where);
    City city;
    city.name = Text(value, "name", where, true, false);
    // The fallback joins province and city without a separator: "North" and "Port" give
    // "NorthPort".
    city.showName = Text(value, "show_name", where, false, false, province + city.name);
    city.code = static_cast<int32_t>(Integer(value, "code", where, 0, 99999999));
    city.pptp = Address(value, "pptp", where, /*allowEmpty=*/true);
    city.carrier = Text(value, "carrier", where, false);
    const json& servers = Array(value, "servers", where, true, false);
    for (size_t i = 0; i < servers.size(); ++i) {
        const std::string at = At(At(where, "servers"), i);
        Object(servers[i], at);
        city.servers.push_back(DynamicServer{Address(servers[i], "ip", at), Proxy(servers[i], at)});
    }
    return city;
}

Province ParseProvince(const json& value, const std::string& where) {
    Object(value, where);
    Province province;
    province.name = Text(value, "name", where, true, false);
    const std::string initial = Text(value, "initial", where, true, false);
    // The size counts bytes, so a letter that takes two bytes in UTF-8 is refused. The cast is
    // needed because isupper is undefined for negative char values.
    if (initial.size() != 1 || !std::isupper(static_cast<unsigned char>(initial[0]))) {
        Fail(At(where, "initial"), "expected one capital letter");
    }
    province.initial = initial[0];
    province.code = static_cast<int32_t>(Integer(value, "code", where, 0, 9999));
    const json& cities = Array(value, "cities", where, true, false);
    std::set<std::string> names;
    for (size_t i = 0; i < cities.size(); ++i) {
        const std::string at = At(At(where, "cities"), i);
        province.cities.push_back(ParseCity(cities[i], at, province.name));
        // The set belongs to one province, so two provinces may each have a city of the same name.
        if (!names.insert(province.cities.back().name).second) {
            Fail(At(at, "name"), "repeats \"" + province.cities.back().name + "\"");
        }
    }
    return province;
}

StaticLine ParseStaticLine(const json& value, const std::string& where, const ServiceData& data) {
    Object(value, where);
    StaticLine line;
    line.province = Text(value, "province", where, true, false);
    // Searches data.provinces, which Parse has filled by now. Either form of the name that
    // FindProvince knows will do, and the line keeps the one written.
    if (data.FindProvince(line.province) == nullptr) {
        Fail(At(where, "province"), "no province \"" + line.province + "\"");
    }
    line.city = Text(value, "city", where, false);
    line.region = Text(value, "region", where, true, false);
    line.ip = Address(value, "ip", where);
    line.protocols = Text(value, "protocols", where, true, false);
    line.typeName = Text(value, "type", where);
    line.proxy = Proxy(value, where);
    line.purchased = Flag(value, "purchased", where, false);
    return line;
}

ServiceData Parse(const json& root) {
    Object(root, "(top)");
    ServiceData data;
    // The fallback is the member's own value, so an absent key leaves the default that ServiceData
    // was built with.
    data.mixedDialCountry =
        Text(root, "mixed_dial_country", "", false, false, data.mixedDialCountry);
    data.staticCountry = Text(root, "static_country", "", false, false, data.staticCountry);
    data.allRegionsName = Text(root, "all_regions", "", false, false, data.allRegionsName);

    const json& version = Object(*Member(root, "newest_version", "", true), "newest_version");
    data.newestVersion = static_cast<int32_t>(
        Integer(version, "number", "newest_version", 1, std::numeric_limits<int32_t>::max()));
    data.downloadUrl = Text(version, "download_url", "newest_version", true, false);

    const json& accounts = Array(root, "accounts", "", true, false);
    std::set<std::string> names;
    std::set<std::string> ids;
    for (size_t i = 0; i < accounts.size(); ++i) {
        const std::string at = At("accounts", i);
        data.accounts.push_back(ParseAccount(accounts[i], at));
        // FindAccount returns the first account of a name, so a second one could not be reached.
        if (!names.insert(data.accounts.back().name).second) {
            Fail(At(at, "name"), "repeats \"" + data.accounts.back().name + "\"");
        }
        if (!ids.insert(data.accounts.back().userId).second) {
            Fail(At(at, "user_id"), "repeats \"" + data.accounts.back().userId + "\"");
        }
    }

    const json& provinces = Array(root, "provinces", "", true, false);
    // The set is used again for provinces; without clearing, a province named like an account
    // would be refused as a repeat.
    names.clear();
    for (size_t i = 0; i < provinces.size(); ++i) {
        const std::string at = At("provinces", i);
        data.provinces.push_back(ParseProvince(provinces[i], at));
        if (!names.insert(data.provinces.back().name).second) {
            Fail(At(at, "name"), "repeats \"" + data.provinces.back().name + "\"");
        }
    }

    const json& lines = Array(root, "static_lines", "", false, true);
    for (size_t i = 0; i < lines.size(); ++i) {
        data.staticLines.push_back(ParseStaticLine(lines[i], At("static_lines", i), data));
    }

    const json& faults = Array(root, "faults", "", false, true);
    for (size_t i = 0; i < faults.size(); ++i) {
        const std::string at = At("faults", i);
        std::string error;
        const std::string method = Text(faults[i], "method", at, true, false);
        // Method and fault are joined as "method:fault" for ParseNamedFault. Its own message
        // becomes the fault text, with only the position in the list put in front.
        std::optional<NamedFault> named =
            ParseNamedFault(method + ":" + Text(faults[i], "fault", at, true, false), error);
        if (!named) {
            Fail(at, error);
        }
        data.faults.push_back(*named);
    }
    return data;
}

}  // namespace

// Compares exactly and returns a pointer into accounts, which holds only until that vector
// changes; null when no name matches.
const Account* ServiceData::FindAccount(const std::string& name) const {
    for (const Account& account : accounts) {
        if (account.name == name) {
            return &account;
        }
    }
    return nullptr;
}

// The first province that matches by either name wins. The pointer holds until provinces changes.
const Province* ServiceData::FindProvince(const std::string& name) const {
    for (const Province& province : provinces) {
        if (province.name == name || province.MixedDialName() == name) {
            return &province;
        }
    }
    return nullptr;
}

// On success error is left untouched, so callers must judge by the result and not by the text.
std::optional<ServiceData> ParseServiceData(const std::string& jsonText, std::string& error) {
    // parse_error and DataError derive from std::exception, so they are caught before it to keep
    // their own wording. The last handler takes other standard exceptions, such as a failed
    // allocation.
    try {
        return Parse(json::parse(jsonText));
    } catch (const json::parse_error& e) {
        error = std::string("not valid JSON: ") + e.what();
    } catch (const DataError& e) {
        error = e.what();
    } catch (const std::exception& e) {
        error = std::string("cannot be read: ") + e.what();
    }
    return std::nullopt;
}

std::optional<ServiceData> LoadServiceData(const std::string& path, std::string& error) {
    // Opened at the end so that tellg gives the size; seekg(0) then has to come before the read.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        error = path + ": cannot be opened";
        return std::nullopt;
    }
    const std::streamoff size = file.tellg();
    // tellg gives -1 on failure, which the first test catches. The limit is checked before the
    // buffer is allocated. An empty file passes and is reported later as invalid JSON.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxDataFileBytes) {
        error = path + ": not a readable file of at most " + std::to_string(kMaxDataFileBytes) +
                " bytes";
        return std::nullopt;
    }
    std::string content(static_cast<size_t>(size), '\0');
    file.seekg(0);
    // A read that ends short, as when the file shrank meanwhile, counts as a failure; otherwise a
    // text padded with zero bytes would go on to the parser.
    if (!file.read(content.data(), size)) {
        error = path + ": cannot be read";
        return std::nullopt;
    }
    std::optional<ServiceData> data = ParseServiceData(content, error);
    if (!data) {
        error = path + ": " + error;
    }
    return data;
}

}  // namespace orvalen::devserver
