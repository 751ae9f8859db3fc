// The connection controller's decisions, apart from the window: which line a connect dials,
// which address and realm, how a line is named, and what follows the end of a link.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/text_convert.h"
#include "session/dial_target.h"
#include "session/line_choice.h"
#include "session/reconnect_rule.h"

namespace orvalen::session {
namespace {

using namespace std::chrono_literals;

// ---- Line choice ------------------------------------------------------------------------------

// Two provinces behind "所有城市": 北京 (whole-province line 2, cities 3 and 4) and 上海
// (whole-province line 5, city 6); lines 0 and 1 belong to the first, country-wide region.
struct Lists {
    std::vector<ProvinceEntry> provinces;
    std::vector<DynamicLine> lines;
};

// Builds the seven lines and three entries shared by the dynamic-line tests. The tests name lines
// by their position here, so adding or moving a line changes both the province ranges and the
// expected sets.
Lists TwoProvinces() {
    Lists l;
    auto line = [](int province, const char* provinceName, const char* city) {
        DynamicLine d;
        d.provinceIndex = province;
        // The literals are taken as UTF-8 and converted to the string form the lists hold. Tests
        // that compare with a literal convert back with StringToUtf8.
        d.province = WStringToString(Utf8ToWString(provinceName));
        d.city = WStringToString(Utf8ToWString(city));
        d.pptp = std::string(city).empty() ? "" : "172.20.0.1";
        d.displayName = d.province + d.city;
        return d;
    };
    l.lines = {line(0, "", ""),         line(0, "", "东城"),     line(1, "北京", ""),
               line(1, "北京", "东城"), line(1, "北京", "西城"), line(2, "上海", ""),
               line(2, "上海", "浦东")};
    l.provinces = {{WStringToString(L"所有城市"), 0, 6},
                   {WStringToString(L"北京"), 2, 4},
                   {WStringToString(L"上海"), 5, 6}};
    return l;
}

// The lines a choice can give over many seeds; nothing in the set when it gives none.
std::set<int> DynamicOutcomes(LineSelection s, const Lists& l, const std::vector<int>& hits = {},
                              bool pptp = false) {
    // The hits argument replaces whatever the selection carried, so a case has to pass its hits
    // separately.
    s.searchHits = hits;
    std::set<int> seen;
    // The seeds are fixed, so a run is repeatable. There have to be enough of them for every
    // eligible line to turn up at least once, or the comparison with the full expected set would
    // fail.
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        RandomPicks random(seed);
        if (const auto c = ChooseDynamicLine(s, l.provinces, l.lines, pptp, random)) {
            seen.insert(c->line);
        }
    }
    return seen;
}

TEST(LineChoiceTest, DynamicLines) {
    const Lists l = TwoProvinces();
    struct Case {
        const char* what;
        LineSelection selection;
        std::vector<int> hits;
        std::set<int> lines;
    };
    const Case cases[] = {
        {"a city row wins over the province", {2, 4, false}, {}, {4}},
        {"a whole-province row: a line of that province", {2, 2, false}, {}, {2, 3, 4}},
        {"the country-wide row: any line", {1, 0, false}, {}, {0, 1, 2, 3, 4, 5, 6}},
        {"a province, no row", {2, -1, false}, {}, {5, 6}},
        {"all cities, no row", {0, -1, false}, {}, {0, 1, 2, 3, 4, 5, 6}},
        {"nothing selected", {-1, -1, false}, {}, {0, 1, 2, 3, 4, 5, 6}},
        {"search hits", {0, -1, true}, {3, 6}, {3, 6}},
        {"a row among search hits", {0, 1, true}, {3, 6}, {1}},
        {"no search hits", {0, -1, true}, {}, {}},
        {"a province out of range", {3, -1, false}, {}, {}},
        {"a row that is no line", {0, 7, false}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DynamicOutcomes(c.selection, l, c.hits), c.lines) << c.what;
    }
}

// Over PPTP a pick is made among the lines with a PPTP address of their own: a whole province's
// line has none, nor has a city that serves L2TP alone (上海浦东 here).
TEST(LineChoiceTest, PptpPicksOnlyAmongLinesThatHaveAPptpAddress) {
    Lists l = TwoProvinces();
    l.lines[6].pptp.clear();
    struct Case {
        const char* what;
        LineSelection selection;
        std::vector<int> hits;
        std::set<int> lines;
    };
    const Case cases[] = {
        {"anywhere", {0, -1, false}, {}, {1, 3, 4}},
        {"a province", {1, -1, false}, {}, {3, 4}},
        {"a province whose cities serve L2TP alone", {2, -1, false}, {}, {}},
        {"a whole-province row", {0, 2, false}, {}, {3, 4}},
        {"a city row without PPTP", {0, 6, false}, {}, {}},
        {"a city row with PPTP", {0, 3, false}, {}, {3}},
        {"search hits", {0, -1, true}, {2, 3, 6}, {3}},
        {"search hits of L2TP lines alone", {0, -1, true}, {5, 6}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DynamicOutcomes(c.selection, l, c.hits, true), c.lines) << c.what;
        // Over L2TP every line qualifies, as before.
        EXPECT_FALSE(DynamicOutcomes(c.selection, l, c.hits, false).empty()) << c.what;
    }

    // Static lines: those whose protocols name PPTP.
    const std::vector<ProvinceEntry> provinces = {{"all", 0, 2}, {"a", 0, 1}, {"b", 2, 2}};
    std::vector<vpnms::VpnServerInfoStruct> statics(3);
    statics[0].Protocols = "L2TP";
    statics[1].Protocols = "L2TP,PPTP";
    statics[2].Protocols = "L2TP";
    // The chooser sees static lines only by index, so this callback looks up the line and tells
    // whether it can be dialed. It holds statics by reference and must not outlive it.
    const Dialable pptp = [&](int i) {
        return StaticLineDialable(statics[static_cast<std::size_t>(i)], true);
    };
    for (std::uint32_t seed = 0; seed < 50; ++seed) {
        RandomPicks random(seed);
        EXPECT_EQ(ChooseStaticLine({0, -1, false}, provinces, 3, pptp, random), 1);
        EXPECT_EQ(ChooseStaticLine({2, -1, false}, provinces, 3, pptp, random), std::nullopt);
        EXPECT_EQ(ChooseStaticLine({0, 2, false}, provinces, 3, pptp, random), std::nullopt);
    }
}

TEST(LineChoiceTest, TheBestServerIsAskedForTheRegionOfTheChoice) {
    const Lists l = TwoProvinces();
    struct Case {
        const char* what;
        LineSelection selection;
        std::vector<int> hits;
        const char* province;
        const char* city;
    };
    // The region asked for follows the kind of choice: a city row or a search hit names province
    // and city, a province or its whole-province row leaves the city empty, and a choice of
    // anywhere leaves both empty.
    const Case cases[] = {
        {"city row", {0, 3, false}, {}, "北京", "东城"},
        {"whole-province row", {0, 2, false}, {}, "北京", ""},
        {"province", {2, -1, false}, {}, "上海", ""},
        {"search hit", {0, -1, true}, {6}, "上海", "浦东"},
        {"anywhere", {0, -1, false}, {}, "", ""},
    };
    // One seed is enough, because the expected region in each case does not depend on which line
    // is drawn.
    for (const Case& c : cases) {
        RandomPicks random(7);
        LineSelection selection = c.selection;
        selection.searchHits = c.hits;
        const auto choice = ChooseDynamicLine(selection, l.provinces, l.lines, false, random);
        // The choice is dereferenced below, so a missing one has to end the test here instead of
        // only being recorded.
        ASSERT_TRUE(choice.has_value()) << c.what;
        EXPECT_EQ(StringToUtf8(choice->queryProvince), c.province) << c.what;
        EXPECT_EQ(StringToUtf8(choice->queryCity), c.city) << c.what;
    }
}

TEST(LineChoiceTest, AWholeProvinceRowFindsItsProvinceWhenAnEarlierOneIsMissing) {
    // The server's province 1 gave no cities, so 上海 (server index 2) is entry 1.
    Lists l = TwoProvinces();
    l.lines.erase(l.lines.begin() + 2, l.lines.begin() + 5);  // 北京's lines
    l.provinces = {{WStringToString(L"所有城市"), 0, 3}, {WStringToString(L"上海"), 2, 3}};
    EXPECT_EQ(DynamicOutcomes({0, 2, false}, l), (std::set<int>{2, 3}));
}

TEST(LineChoiceTest, StaticLines) {
    // An entry whose last line lies before its first, such as {5, 4}, covers no lines.
    const std::vector<ProvinceEntry> provinces = {
        {"all", 0, 4}, {"a", 0, 1}, {"b", 2, 4}, {"empty", 5, 4}};
    struct Case {
        const char* what;
        LineSelection selection;
        std::size_t count;
        std::set<int> lines;
    };
    const Case cases[] = {
        {"row", {2, 1, false}, 5, {1}},
        {"province", {2, -1, false}, 5, {2, 3, 4}},
        {"all", {0, -1, false}, 5, {0, 1, 2, 3, 4}},
        {"search hits are not used", {0, -1, true}, 5, {0, 1, 2, 3, 4}},
        {"empty province", {3, -1, false}, 5, {}},
        {"no lines", {0, -1, false}, 0, {}},
        {"row out of range", {0, 5, false}, 5, {}},
    };
    for (const Case& c : cases) {
        std::set<int> seen;
        for (std::uint32_t seed = 0; seed < 200; ++seed) {
            RandomPicks random(seed);
            // The callback accepts every line, so only the selection and the count decide the
            // outcome.
            if (const auto line = ChooseStaticLine(
                    c.selection, provinces, c.count, [](int) { return true; }, random)) {
                seen.insert(*line);
            }
        }
        EXPECT_EQ(seen, c.lines) << c.what;
    }
}

TEST(LineChoiceTest, RandomPicksAreTheCLibrarySequence) {
    // srand(1); rand() gives 41, 18467, 6334, ... in the C library this follows.
    RandomPicks random(1);
    EXPECT_EQ(random.Next(), 41);
    EXPECT_EQ(random.Next(), 18467);
    EXPECT_EQ(random.Next(), 6334);
    // A new object with the same seed starts the sequence again, whatever the first one has drawn.
    // The seeded loops in these tests rely on that.
    RandomPicks again(1);
    EXPECT_EQ(again.Next(), 41);
}

// ---- Dial target and names ------------------------------------------------------------------

TEST(DialTargetTest, ProxyDirectAndPptpOnADynamicLine) {
    // The proxy line has both its own address and a forwarding address, so a case that picks the
    // wrong one shows up in the host comparison.
    vpnms::VpnServerPcDisplayInfoStruct proxy;
    proxy.IP = "10.1.1.1";
    proxy.IsL2tpProxy = true;
    proxy.L2tpTransIP = "10.2.2.2";
    proxy.L2tpTransKey = "k9";
    vpnms::VpnServerPcDisplayInfoStruct direct;
    direct.IP = "10.1.1.1";
    struct Case {
        const char* what;
        const vpnms::VpnServerPcDisplayInfoStruct* line;
        int lineType;
        bool useL2tp;
        const char* host;
        const char* realm;
    };
    const Case cases[] = {
        {"L2TP to a proxy line", &proxy, 0, true, "10.2.2.2", "k9"},
        {"L2TP to a direct line", &direct, 0, true, "10.1.1.1", "VPN"},
        {"PPTP on a dynamic line", &direct, 0, false, "172.20.0.9", "VPN"},
        {"PPTP on a dynamic proxy line", &proxy, 0, false, "172.20.0.9", "k9"},
        {"PPTP on a static line", &direct, 1, false, "10.1.1.1", "VPN"},
        {"L2TP to a static proxy line", &proxy, 1, true, "10.2.2.2", "k9"},
    };
    for (const Case& c : cases) {
        const DialTarget t = ChooseDialTarget(*c.line, c.lineType, c.useL2tp, "172.20.0.9");
        EXPECT_EQ(t.host, c.host) << c.what;
        EXPECT_EQ(t.realm, c.realm) << c.what;
    }
}

TEST(DialTargetTest, LinkNames) {
    vpnms::VpnServerPcDisplayInfoStruct line;
    // The region has two dashes, and the name expected from it ends at the first: 北京东城.
    line.RegionName = "北京东城-电信-01";
    line.IP = "10.11.1.21";
    const std::string shown = WStringToString(L"北京东城");
    EXPECT_EQ(LinkNameLines(line, 0, true, shown),
              std::make_pair(std::wstring(L"北京东城"), std::wstring(L"10.11.1.21")));
    // For a dynamic line over PPTP the second line of the name stays empty, because the address in
    // the line's record is not the one dialed.
    EXPECT_EQ(LinkNameLines(line, 0, false, shown),
              std::make_pair(std::wstring(L"北京东城"), std::wstring()));
    // A static line over PPTP is named by its own region, not by a dynamic line shown earlier.
    EXPECT_EQ(LinkNameLines(line, 1, false, WStringToString(L"上海浦东")),
              std::make_pair(std::wstring(L"北京东城"), std::wstring(L"10.11.1.21")));
    // Text without a dash is kept whole, while a dash at the very start leaves an empty name.
    EXPECT_EQ(RegionBeforeDash("无横线"), "无横线");
    EXPECT_EQ(RegionBeforeDash("-x"), "");
}

TEST(DialTargetTest, AStaticLineIsCopiedFieldByField) {
    // Each field gets a value of its own, so a copy that mixes up two fields of the same type
    // fails. The numbers in the values belong to the source side.
    vpnms::VpnServerInfoStruct s;
    s.Attr1 = "a1";
    s.RegionName = "r2";
    s.IP = "ip3";
    s.DisplayIP = "shown4";
    s.TypeName = "t5";
    s.Attr6 = "a6";
    s.Attr9 = 9;
    s.Attr10 = 10;
    s.Protocols = "p13";
    s.Attr14 = "a14";
    s.Attr15 = 15;
    s.Attr16 = 16;
    s.IsL2tpProxy = true;
    s.L2tpTransIP = "tip22";
    s.L2tpTransKey = "key23";
    s.Attr25 = 25;
    s.Attr32 = "a32";
    s.Attr34 = "a34";
    s.Attr40 = "a40";
    s.Attr46 = "a46";
    s.Attr51 = "a51";

    const vpnms::VpnServerPcDisplayInfoStruct d = DisplayInfoOfStaticLine(s);
    EXPECT_EQ(d.Attr1, "a1");
    EXPECT_EQ(d.RegionName, "r2");
    // DisplayIP is set to "shown4" in the source but must reach neither this field nor IP, which
    // takes "ip3".
    EXPECT_EQ(d.Attr3, "");
    EXPECT_EQ(d.TypeName, "t5");
    EXPECT_EQ(d.IP, "ip3");
    EXPECT_EQ(d.Attr6, "a6");
    EXPECT_EQ(d.Attr9, 9);
    EXPECT_EQ(d.Attr10, 10);
    EXPECT_EQ(d.Protocols, "p13");
    // From here the field numbers of the two structs differ: Attr14 goes to Attr12, Attr15 to
    // Attr13 and Attr16 to Attr14. Matching fields by name would put values in the wrong place.
    EXPECT_EQ(d.Attr12, "a14");
    EXPECT_EQ(d.Attr13, 15);
    EXPECT_EQ(d.Attr14, 16);
    EXPECT_TRUE(d.IsL2tpProxy);
    EXPECT_EQ(d.L2tpTransIP, "tip22");
    EXPECT_EQ(d.L2tpTransKey, "key23");
    EXPECT_EQ(d.Attr18, 25);
    EXPECT_EQ(d.Attr19, "a32");
    EXPECT_EQ(d.Attr20, "a34");
    EXPECT_EQ(d.Attr24, "a40");
    EXPECT_EQ(d.Attr29, "a46");
    EXPECT_EQ(d.Attr34, "a51");
}

// ---- Reconnect rule -------------------------------------------------------------------------

TEST(ReconnectRuleTest, TheFirstRuleThatFits) {
    struct Case {
        bool needReconnect;
        bool autoChange;
        int times;
        int left;
        AfterLinkEnd action;
        int attempt;
    };
    // The rows follow the order in which the rules apply. No need to reconnect stops everything,
    // even with automatic change on; automatic change then wins even with no tries left. A times
    // value of 6 retries without end, so left is ignored there. Otherwise left at zero or below
    // gives up, and the attempt number is times - left + 1: with 3 times and 2 left it is 2.
    const Case cases[] = {
        {false, true, 6, 3, AfterLinkEnd::Stop, 0},
        {true, true, 3, 0, AfterLinkEnd::NextLine, 0},
        {true, false, 6, 0, AfterLinkEnd::RetryForever, 0},
        {true, false, 0, 0, AfterLinkEnd::GiveUp, 0},
        {true, false, 3, 0, AfterLinkEnd::GiveUp, 0},
        {true, false, 3, 3, AfterLinkEnd::Retry, 1},
        {true, false, 3, 2, AfterLinkEnd::Retry, 2},
        {true, false, 3, 1, AfterLinkEnd::Retry, 3},
        {true, false, 5, -1, AfterLinkEnd::GiveUp, 0},
    };
    for (const Case& c : cases) {
        const ReconnectDecision d = DecideReconnect(c.needReconnect, c.autoChange, c.times, c.left);
        EXPECT_EQ(d.action, c.action) << c.needReconnect << c.autoChange << c.times << c.left;
        EXPECT_EQ(d.attempt, c.attempt) << c.needReconnect << c.autoChange << c.times << c.left;
    }
}

TEST(ReconnectRuleTest, TheAutomaticSwitchIsDueOnceTheLinkIsUpLongerThanTheInterval) {
    // The first argument is in milliseconds and the second in seconds. The comparison is strict:
    // 15 s is 15000 ms, so 15000 is not yet due and 15001 is.
    EXPECT_FALSE(AutoSwitchDue(14999, 15));
    EXPECT_FALSE(AutoSwitchDue(15000, 15));
    EXPECT_TRUE(AutoSwitchDue(15001, 15));
    // The field's text without a number reads as 1.
    EXPECT_TRUE(AutoSwitchDue(1001, 1));
    // The interval in milliseconds does not fit in 32 bits. Wrapped to 32 bits, INT32_MAX * 1000
    // becomes -1000, and the switch would look due at once.
    EXPECT_FALSE(AutoSwitchDue(INT32_MAX, INT32_MAX));
}

TEST(ReconnectRuleTest, WaitsGrowForFailuresAndStartOverWhenALinkCameUp) {
    ReconnectBackoff backoff;
    std::vector<std::chrono::milliseconds> waits;
    // The wait doubles from 3 s to 48 s; the next doubling would be 96 s and is held at 60 s,
    // where it stays.
    for (int i = 0; i < 7; ++i) {
        waits.push_back(backoff.WaitBefore(false));
    }
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{3s, 6s, 12s, 24s, 48s, 60s, 60s}));
    // Passing true means the link had come up before it ended: there is no wait, and the next
    // failure starts again at 3 s.
    EXPECT_EQ(backoff.WaitBefore(true), 0ms);
    EXPECT_EQ(backoff.WaitBefore(false), 3s);
    // One failure has been counted since the last success, so without the reset the next wait
    // would be 6 s.
    backoff.Reset();
    EXPECT_EQ(backoff.WaitBefore(false), 3s);
}

}  // namespace
}  // namespace orvalen::session
