#include "ui/line_lists.h"

#include <algorithm>

#include "app/number_text.h"
#include "app/text_convert.h"
#include "rpc/manager_client.h"

namespace orvalen::ui {

namespace {

// Country names as the server knows them (UTF-8).
constexpr char kMixedDialCountry[] = "中国混拨";
constexpr char kStaticCountry[] = "中国";

QString FromNarrow(const std::string& text) {
    return QString::fromStdWString(StringToWString(text));
}

// What Utf8ToWString gives (malformed bytes become U+FFFD), without a round through wide text.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const std::string& At(const std::vector<std::string>& list, std::size_t i) {
    static const std::string kEmpty;
    return i < list.size() ? list[i] : kEmpty;
}

int Sign(int a, int b) {
    return (a > b) - (a < b);
}

// The number in a delay or online-rate cell, its unit removed.
int CellNumber(const QString& text, QStringView unit) {
    // The cells the lists build ("37ms", "12%") are read without a copy: a sort reads each cell
    // many times.
    const QStringView digits = QStringView(text).chopped(text.endsWith(unit) ? unit.size() : 0);
    if (text.endsWith(unit) && !digits.isEmpty() && digits.size() <= 9 &&
        std::all_of(digits.begin(), digits.end(),
                    [](QChar c) { return c.isDigit() && c.unicode() < 128; })) {
        int number = 0;
        for (QChar c : digits) {
            number = number * 10 + (c.unicode() - '0');
        }
        return number;
    }
    QString rest = text;
    rest.remove(unit.toString());
    return WStringToInt(rest.toStdWString());
}

}  // namespace

// ---- Fetching -------------------------------------------------------------------------------

int ManagerLineSource::Regions(const std::string& countryUtf8, RegionLists& out) {
    return client_.getRegionsInCountry(countryUtf8, out);
}

int ManagerLineSource::Cities(const std::string& provinceUtf8, RegionLists& out) {
    return client_.getCitysInProvince(provinceUtf8, out);
}

int ManagerLineSource::StaticLines(std::vector<vpnms::VpnServerInfoStruct>& out,
                                   const std::string& countryUtf8, const std::string& provinceUtf8,
                                   bool pptpOnly) {
    return client_.getStaticServerList(out, countryUtf8, provinceUtf8, std::string(), pptpOnly);
}

int FetchDynamicLines(LineSource& source, std::vector<ProvinceEntry>& provinces,
                      std::vector<DynamicLine>& lines) {
    provinces.clear();
    lines.clear();
    RegionLists regions;
    int code = source.Regions(kMixedDialCountry, regions);
    if (code != 0) {
        return code;
    }
    const std::string allCities = WStringToString(L"所有城市");
    const std::string mixedDial = WStringToString(L"混拨");
    const std::string country = WStringToString(L"中国混拨");
    bool firstIsAllCities = false;
    for (std::size_t i = 0; i < regions.names.size(); ++i) {
        const std::string& serverName = regions.names[i];
        // The server's mixed-dial names lead with a sort letter, which is not shown.
        const std::string shown =
            i == 0 ? allCities
                   : Utf8ToString(serverName.empty() ? serverName : serverName.substr(1));
        RegionLists cities;
        code = source.Cities(serverName, cities);
        if (code != 0 || cities.names.empty()) {
            continue;
        }
        const int first = static_cast<int>(lines.size());
        const int count = static_cast<int>(cities.names.size());
        provinces.push_back(ProvinceEntry{shown, first, first + count - 1});
        firstIsAllCities = firstIsAllCities || i == 0;
        for (int j = 0; j < count; ++j) {
            DynamicLine line;
            line.provinceIndex = static_cast<int>(i);
            line.country = country;
            line.province = i == 0 ? std::string() : shown;
            if (j == 0) {
                // The first city entry stands for the whole province; its own texts are unused.
                line.displayName = shown + mixedDial;
            } else {
                line.city = Utf8ToString(cities.names[j]);
                line.pptp = At(cities.attr5, j);
                line.displayName = Utf8ToString(At(cities.showNames, j));
            }
            lines.push_back(std::move(line));
        }
    }
    // "所有城市" spans every line. Only that entry: when its own query failed, the first entry
    // is a province and keeps its own lines.
    if (firstIsAllCities) {
        provinces.front().last = static_cast<int>(lines.size()) - 1;
    }
    return code;
}

int FetchStaticLines(LineSource& source, bool pptpOnly, std::vector<ProvinceEntry>& provinces,
                     std::vector<vpnms::VpnServerInfoStruct>& lines) {
    provinces.clear();
    lines.clear();
    RegionLists regions;
    int code = source.Regions(kStaticCountry, regions);
    if (code == 0) {
        for (std::size_t i = 0; i < regions.names.size(); ++i) {
            const int first = static_cast<int>(lines.size());
            if (i == 0) {
                provinces.push_back(ProvinceEntry{WStringToString(L"所有城市"), first, first - 1});
                continue;
            }
            const std::string shown = Utf8ToString(regions.names[i]);
            code = source.StaticLines(lines, kStaticCountry, regions.names[i], pptpOnly);
            if (code == 0) {
                provinces.push_back(
                    ProvinceEntry{shown, first, static_cast<int>(lines.size()) - 1});
            }
        }
        if (!provinces.empty()) {
            provinces.front().last = static_cast<int>(lines.size()) - 1;
        }
    }
    return lines.empty() ? code : 0;
}

// ---- Rows -----------------------------------------------------------------------------------

RowTexts DynamicRowTexts(const DynamicLine& line, bool searchHit, RowNumbers& numbers) {
    const std::string& name = searchHit || !line.displayName.empty() ? line.displayName : line.city;
    // A city line without a PPTP server is L2TP only; province-wide lines offer both.
    const bool l2tpOnly = line.pptp.empty() && !line.city.empty();
    RowTexts texts;
    texts.reserve(5);
    texts.emplace_back(kColumnName, FromNarrow(name));
    texts.emplace_back(kColumnInfo, QStringLiteral("混拨线路"));
    texts.emplace_back(kColumnDelay, numbers.Delay());
    texts.emplace_back(kColumnProtocol,
                       l2tpOnly ? QStringLiteral("L2TP") : QStringLiteral("L2TP | PPTP"));
    texts.emplace_back(kColumnOnline, numbers.OnlineRate());
    return texts;
}

RowTexts StaticRowTexts(const vpnms::VpnServerInfoStruct& line, bool searchHit,
                        RowNumbers& numbers) {
    RowTexts texts;
    texts.reserve(5);
    texts.emplace_back(kColumnName, FromUtf8(line.RegionName));
    texts.emplace_back(kColumnInfo,
                       FromUtf8(searchHit ? line.DisplayIP : MaskedDisplayIp(line.DisplayIP)));
    texts.emplace_back(kColumnDelay, numbers.Delay());
    if (!searchHit) {
        texts.emplace_back(kColumnProtocol, FromUtf8(line.Protocols));
    }
    texts.emplace_back(kColumnOnline, numbers.OnlineRate());
    return texts;
}

std::string MaskedDisplayIp(const std::string& displayIp) {
    const std::size_t dot = displayIp.rfind('.');
    return dot == std::string::npos ? std::string("*") : displayIp.substr(0, dot + 1) + "*";
}

bool DynamicLineOffersPptp(const DynamicLine& line) {
    return line.city.empty() || !line.pptp.empty();
}

bool StaticLineOffersPptp(const vpnms::VpnServerInfoStruct& line) {
    return line.Protocols.find("PP") != std::string::npos;
}

int CompareLineTexts(int column, int order, const QString& a, const QString& b) {
    if (order != 1 && order != 2) {
        return 0;
    }
    const bool ascending = order == 1;
    switch (column) {
        case kColumnName:
        case kColumnInfo: {
            const int c = ascending ? a.compare(b) : b.compare(a);
            return Sign(c, 0);
        }
        case kColumnDelay:
        case kColumnOnline: {
            const QStringView unit = column == kColumnDelay ? u"ms" : u"%";
            const int x = CellNumber(a, unit);
            const int y = CellNumber(b, unit);
            return ascending ? Sign(x, y) : Sign(y, x);
        }
        default:
            return 0;
    }
}

}  // namespace orvalen::ui
