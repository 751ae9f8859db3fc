/*
 * Builds the province entries and the flat line vector from the server's answers, province by
 * province. The entries hold index ranges into lines, so lines must be appended in province order
 * and not reordered afterwards. A province whose query fails gets no entry, and the loop goes on.
 * The first region stands for all cities: its entry is widened to cover everything after the loop,
 * when the total is known. ManagerLineSource forwards to a client it holds by reference, which
 * must outlive it.
 */
#include "session/line_fetch.h"

#include "app/text_convert.h"

namespace orvalen::session {

namespace {

// Country names as the server knows them (UTF-8).
constexpr char kMixedDialCountry[] = "中国混拨";
constexpr char kStaticCountry[] = "中国";

// The lists of one answer run in parallel but may differ in length; a missing item reads as empty.
// The static string keeps the returned reference valid after the call.
const std::string& At(const std::vector<std::string>& list, std::size_t i) {
    static const std::string kEmpty;
    return i < list.size() ? list[i] : kEmpty;
}

}  // namespace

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
                      std::vector<DynamicLine>& lines, std::vector<std::string>* failed) {
    provinces.clear();
    lines.clear();
    RegionLists regions;
    int code = source.Regions(kMixedDialCountry, regions);
    // Both outputs are already cleared, so a failed region query leaves them empty, not stale.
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
        // The query takes the name as the server sent it, sort letter included; only shown has it
        // cut off.
        RegionLists cities;
        code = source.Cities(serverName, cities);
        if (code != 0 && failed != nullptr) {
            failed->push_back(shown);
        }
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
            // City and pptp stay empty for this line, and ChooseDynamicLine and
            // DynamicLineDialable go by that.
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
                     std::vector<vpnms::VpnServerInfoStruct>& lines,
                     std::vector<std::string>* failed) {
    provinces.clear();
    lines.clear();
    RegionLists regions;
    int code = source.Regions(kStaticCountry, regions);
    if (code == 0) {
        for (std::size_t i = 0; i < regions.names.size(); ++i) {
            const int first = static_cast<int>(lines.size());
            if (i == 0) {
                // The first region is not queried; its entry starts as the empty range 0..-1 and
                // gets its end after the loop.
                provinces.push_back(ProvinceEntry{WStringToString(L"所有城市"), first, first - 1});
                continue;
            }
            const std::string shown = Utf8ToString(regions.names[i]);
            code = source.StaticLines(lines, kStaticCountry, regions.names[i], pptpOnly);
            if (code == 0) {
                // StaticLines appends, so the range ends at the new size; a province answering
                // with no lines gets last = first - 1, which RandomLineOfProvince treats as empty.
                provinces.push_back(
                    ProvinceEntry{shown, first, static_cast<int>(lines.size()) - 1});
            } else if (failed != nullptr) {
                failed->push_back(shown);
            }
        }
        if (!provinces.empty()) {
            provinces.front().last = static_cast<int>(lines.size()) - 1;
        }
    }
    // Once a line has arrived, a later province's failure shows only in failed.
    return lines.empty() ? code : 0;
}

}  // namespace orvalen::session
