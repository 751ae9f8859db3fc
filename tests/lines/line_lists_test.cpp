// How the fetches build the line lists from the server's answers, and the row texts and their
// ordering, without a window.

#include <gtest/gtest.h>

#include <map>

#include "app/text_convert.h"
#include "session/line_fetch.h"
#include "ui/line_lists.h"

namespace orvalen::ui::test {
namespace {

using session::FetchDynamicLines;
using session::FetchStaticLines;
using session::LineSource;

// Answers from tables: a region list per country, a city list or a failure code per province,
// static lines or a failure code per province.
class TableSource : public LineSource {
  public:
    // One scripted reply for a province or country. Regions and Cities hand out lists, StaticLines
    // hands out staticIps, and all three return code, where 0 means success. A default Answer is
    // therefore a success with nothing in it.
    struct Answer {
        int code = 0;
        RegionLists lists;
        std::vector<std::string> staticIps;  // for StaticLines
    };
    // Keyed by the exact text the fetch asks with. Lookups use at(), so a question the test has no
    // entry for throws instead of passing as an empty answer.
    std::map<std::string, Answer> regions;
    std::map<std::string, Answer> answers;
    // Provinces in the order queried, through Cities and StaticLines alike. Region queries are not
    // recorded, so an empty list means the fetch stopped before its first province.
    std::vector<std::string> asked;

    int Regions(const std::string& country, RegionLists& out) override {
        const Answer& a = regions.at(country);
        // A failure leaves out untouched, so the fetch has to go by the code and not by what the
        // lists hold.
        if (a.code == 0) {
            out = a.lists;
        }
        return a.code;
    }
    int Cities(const std::string& province, RegionLists& out) override {
        // Recorded before the lookup, so a province whose query fails is listed as well.
        asked.push_back(province);
        const Answer& a = answers.at(province);
        if (a.code == 0) {
            out = a.lists;
        }
        return a.code;
    }
    // Appends to out and leaves earlier entries in place, so one vector can collect the lines of
    // several provinces. The country and pptpOnly arguments are ignored: these tests do not cover
    // filtering.
    int StaticLines(std::vector<vpnms::VpnServerInfoStruct>& out, const std::string& country,
                    const std::string& province, bool pptpOnly) override {
        asked.push_back(province);
        const Answer& a = answers.at(province);
        // Lines arrive before a failure too (a later page failed).
        for (const std::string& ip : a.staticIps) {
            vpnms::VpnServerInfoStruct line;
            line.DisplayIP = ip;
            out.push_back(line);
        }
        return a.code;
    }
};

// The three vectors are parallel columns: index i of each describes the same city, with pptp going
// into attr5. Region answers fill only names.
TableSource::Answer Cities(std::vector<std::string> names, std::vector<std::string> shown,
                           std::vector<std::string> pptp) {
    TableSource::Answer a;
    a.lists.names = std::move(names);
    a.lists.showNames = std::move(shown);
    a.lists.attr5 = std::move(pptp);
    return a;
}

// The addresses are lines delivered before the failure. Only StaticLines passes them on; Regions
// and Cities return just the code.
TableSource::Answer Failure(int code, std::vector<std::string> staticIps = {}) {
    TableSource::Answer a;
    a.code = code;
    a.staticIps = std::move(staticIps);
    return a;
}

TableSource::Answer Lines(std::vector<std::string> ips) {
    TableSource::Answer a;
    a.staticIps = std::move(ips);
    return a;
}

// 全国, B北京 (东城 with PPTP, 西城 without), G广东 (广州).
TableSource MixedDial() {
    TableSource source;
    // The leading letter belongs to the name a province is asked by, and the answers are keyed
    // with it. It is gone from the finished entry: B北京 becomes 北京.
    source.regions["中国混拨"] = Cities({"全国", "B北京", "G广东"}, {}, {});
    source.answers["全国"] = Cities({"全国"}, {"全国"}, {""});
    source.answers["B北京"] =
        Cities({"北京", "东城", "西城"}, {"北京", "北京东城", "北京西城"}, {"", "172.20.11.1", ""});
    source.answers["G广东"] = Cities({"广东", "广州"}, {"广东", "广东广州"}, {"", "172.20.44.1"});
    return source;
}

// Expected texts go through the same conversion as the line fields they are compared with; a plain
// narrow literal need not have the same bytes.
std::string Narrow(const wchar_t* text) {
    return WStringToString(text);
}

// The parts of a ProvinceEntry these tests compare. Both ends are inclusive indexes into the line
// list, so a province without lines has last one below first, as in 1..0 or 0..-1.
struct Span {
    std::wstring name;
    int first;
    int last;
    bool operator==(const Span&) const = default;
};

std::vector<Span> Spans(const std::vector<ProvinceEntry>& provinces) {
    std::vector<Span> out;
    for (const ProvinceEntry& p : provinces) {
        out.push_back(Span{StringToWString(p.name), p.first, p.last});
    }
    return out;
}

// Found by GoogleTest through the argument's namespace, so it must stay beside Span. It makes a
// failed comparison print readable names and ranges.
void PrintTo(const Span& s, std::ostream* os) {
    *os << WStringToUtf8(s.name) << " " << s.first << ".." << s.last;
}

TEST(FetchDynamicLinesTest, BuildsOneEntryPerProvinceAndOneLinePerCity) {
    TableSource source = MixedDial();
    std::vector<ProvinceEntry> provinces;
    std::vector<DynamicLine> lines;

    EXPECT_EQ(FetchDynamicLines(source, provinces, lines), 0);

    EXPECT_EQ(source.asked, (std::vector<std::string>{"全国", "B北京", "G广东"}));
    EXPECT_EQ(Spans(provinces),
              (std::vector<Span>{{L"所有城市", 0, 5}, {L"北京", 1, 3}, {L"广东", 4, 5}}));
    ASSERT_EQ(lines.size(), 6u);
    const DynamicLine& all = lines[0];
    EXPECT_EQ(all.displayName, Narrow(L"所有城市混拨"));
    EXPECT_EQ(all.province, "");
    EXPECT_EQ(all.provinceIndex, 0);
    // The first row of the 北京 answer names the province itself. It becomes the line for the whole
    // province, with 混拨 added to its name and the city left empty.
    const DynamicLine& province = lines[1];
    EXPECT_EQ(province.displayName, Narrow(L"北京混拨"));
    EXPECT_EQ(province.province, Narrow(L"北京"));
    EXPECT_EQ(province.city, "");
    EXPECT_EQ(province.pptp, "");
    const DynamicLine& west = lines[3];
    EXPECT_EQ(west.provinceIndex, 1);
    EXPECT_EQ(west.country, Narrow(L"中国混拨"));
    EXPECT_EQ(west.city, Narrow(L"西城"));
    EXPECT_EQ(west.displayName, Narrow(L"北京西城"));
    EXPECT_EQ(west.pptp, "");
    EXPECT_EQ(lines[2].pptp, "172.20.11.1");
    // provinceIndex counts entries in the province list, where 所有城市 is 0, 北京 1 and 广东 2.
    EXPECT_EQ(lines[5].provinceIndex, 2);
}

TEST(FetchDynamicLinesTest, FailuresDropTheirProvinceAndTheLastOneIsReported) {
    struct Case {
        const char* what;
        std::map<std::string, TableSource::Answer> changes;
        int code;
        std::vector<Span> spans;
        std::size_t lines;
    };
    // The code returned is that of the last province asked. 广东 failing with 16 gives 16, while 北京
    // failing with 17 is followed by a good answer from 广东 and gives 0. Dropping a province also
    // moves later ranges down: without the three 北京 lines, 广东 starts at 1 instead of 4.
    const Case cases[] = {
        {"last province fails: the others stay, its code is reported",
         {{"G广东", Failure(16)}},
         16,
         {{L"所有城市", 0, 3}, {L"北京", 1, 3}},
         4},
        {"a province without cities is dropped",
         {{"B北京", Cities({}, {}, {})}},
         0,
         {{L"所有城市", 0, 2}, {L"广东", 1, 2}},
         3},
        {"a middle failure is not reported",
         {{"B北京", Failure(17)}},
         0,
         {{L"所有城市", 0, 2}, {L"广东", 1, 2}},
         3},
        // Without the entry for all cities, the first province keeps its own lines.
        {"the all-cities query fails",
         {{"全国", Failure(16)}},
         0,
         {{L"北京", 0, 2}, {L"广东", 3, 4}},
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableSource source = MixedDial();
        for (const auto& [province, answer] : c.changes) {
            source.answers[province] = answer;
        }
        // Both outputs start with leftovers, so the checks below also show that a fetch replaces
        // old contents instead of adding to them.
        std::vector<ProvinceEntry> provinces{ProvinceEntry{"stale", 0, 99}};
        std::vector<DynamicLine> lines(7);

        EXPECT_EQ(FetchDynamicLines(source, provinces, lines), c.code);
        EXPECT_EQ(Spans(provinces), c.spans);
        EXPECT_EQ(lines.size(), c.lines);
    }
}

TEST(FetchDynamicLinesTest, AFailedRegionQueryEndsTheFetch) {
    TableSource source = MixedDial();
    // Without the region list there are no provinces to ask for. The code is returned as it is,
    // and both outputs are emptied even though they came in filled.
    source.regions["中国混拨"] = Failure(-2);
    std::vector<ProvinceEntry> provinces(2);
    std::vector<DynamicLine> lines(3);

    EXPECT_EQ(FetchDynamicLines(source, provinces, lines), -2);
    EXPECT_TRUE(provinces.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(source.asked.empty());
}

TEST(FetchStaticLinesTest, ReportsSuccessWheneverALineArrived) {
    struct Case {
        const char* what;
        TableSource::Answer beijing;
        TableSource::Answer guangdong;
        int code;
        std::vector<Span> spans;
        std::size_t lines;
    };
    // One line from any province makes the result 0, even if the last query failed. Only when no
    // line arrived does the last code count: 17 and then 16 gives 16.
    const Case cases[] = {
        {"both answer",
         Lines({"10.11.0.1", "10.11.0.2"}),
         Lines({"10.44.1.1"}),
         0,
         {{L"所有城市", 0, 2}, {L"北京", 0, 1}, {L"广东", 2, 2}},
         3},
        {"a province without lines",
         Lines({"10.11.0.1"}),
         Lines({}),
         0,
         {{L"所有城市", 0, 0}, {L"北京", 0, 0}, {L"广东", 1, 0}},
         1},
        // The failing province has no entry; the lines it brought before failing stay.
        {"the last fails after a first page",
         Lines({"10.11.0.1"}),
         Failure(16, {"10.44.1.1"}),
         0,
         {{L"所有城市", 0, 1}, {L"北京", 0, 0}},
         2},
        {"no line at all: the last code", Failure(17), Failure(16), 16, {{L"所有城市", 0, -1}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new source for each case, so asked starts empty and holds this case's queries alone.
        TableSource source;
        // 全国 is listed as a region but has no entry in answers, so asking for it would throw.
        source.regions["中国"] = Cities({"全国", "北京", "广东"}, {}, {});
        source.answers["北京"] = c.beijing;
        source.answers["广东"] = c.guangdong;
        std::vector<ProvinceEntry> provinces;
        std::vector<vpnms::VpnServerInfoStruct> lines;

        EXPECT_EQ(FetchStaticLines(source, false, provinces, lines), c.code);
        EXPECT_EQ(Spans(provinces), c.spans);
        // Counts the lines of a failed province too. In the third case 北京 has 0..0 and the stray
        // 广东 line is index 1, reachable only through 所有城市.
        EXPECT_EQ(lines.size(), c.lines);
        // The first entry stands for all provinces and is never asked for.
        EXPECT_EQ(source.asked, (std::vector<std::string>{"北京", "广东"}));
    }
}

TEST(LineRowsTest, AStaticAddressIsMaskedAfterItsLastDot) {
    // Everything up to and including the last dot is kept and the rest becomes one star, even if
    // nothing follows the dot. Text without a dot is hidden completely.
    const std::pair<const char*, const char*> cases[] = {
        {"10.44.1.21", "10.44.1.*"},
        {"10.44.1.", "10.44.1.*"},
        {"host", "*"},
        {"", "*"},
        {"a.b", "a.*"},
    };
    for (const auto& [address, masked] : cases) {
        EXPECT_EQ(MaskedDisplayIp(address), masked) << address;
    }
}

TEST(LineRowsTest, RowNumbersRepeatForTheSameSeed) {
    RowNumbers a(1700000000);
    RowNumbers b(1700000000);
    RowNumbers c(1700000001);
    std::vector<QString> first;
    std::vector<QString> second;
    std::vector<QString> other;
    // Twenty rows of both columns are compared, since a single pair of small numbers could agree
    // by chance for two different seeds.
    for (int i = 0; i < 20; ++i) {
        first.push_back(a.Delay() + a.OnlineRate());
        second.push_back(b.Delay() + b.OnlineRate());
        other.push_back(c.Delay() + c.OnlineRate());
    }
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
}

TEST(LineRowsTest, CompareByColumnAndOrder) {
    struct Case {
        int column;
        int order;
        const char* a;
        const char* b;
        int expected;
    };
    // Order 1 is ascending, 2 swaps the sign, and 0 makes every pair equal. Columns 2 and 7
    // compare as text, so 10.2.* comes after 10.10.*; columns 9 and 26 compare by their number, so
    // 9ms comes before 10ms. Other columns, such as 18 and 0, compare equal.
    const Case cases[] = {
        {2, 1, "上海", "北京", -1},  // U+4E0A before U+5317
        {2, 2, "上海", "北京", 1},
        {7, 1, "10.2.*", "10.10.*", 1},  // text, not numbers
        {2, 1, "a", "a", 0},
        {9, 1, "9ms", "10ms", -1},
        {9, 2, "9ms", "10ms", 1},
        {26, 1, "47%", "5%", 1},
        {9, 1, "x", "1ms", 0},  // no number reads as 1
        {18, 1, "L2TP", "L2TP | PPTP", 0},
        {0, 1, "b", "a", 0},
        {2, 0, "b", "a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << "/" << c.order << " " << c.a << " " << c.b);
        EXPECT_EQ(
            CompareLineTexts(c.column, c.order, QString::fromUtf8(c.a), QString::fromUtf8(c.b)),
            c.expected);
    }
}

TEST(LineRowsTest, ProtocolsOfferPptpByTheLine) {
    DynamicLine cityWithout;
    cityWithout.city = "x";
    DynamicLine cityWith = cityWithout;
    cityWith.pptp = "172.20.1.1";
    // A default line has neither a city nor a PPTP address, like the line for a whole province.
    const DynamicLine province;
    EXPECT_FALSE(DynamicLineOffersPptp(cityWithout));
    EXPECT_TRUE(DynamicLineOffersPptp(cityWith));
    EXPECT_FALSE(DynamicLineOffersPptp(province));

    vpnms::VpnServerInfoStruct line;
    // The pair PP is enough for an offer, wherever it stands in the text; the single P in L2TP is
    // not.
    for (const auto& [protocols, offers] : {std::pair{"L2TP", false}, std::pair{"L2TP|PPTP", true},
                                            std::pair{"PP", true}, std::pair{"", false}}) {
        line.Protocols = protocols;
        EXPECT_EQ(StaticLineOffersPptp(line), offers) << protocols;
    }
}

}  // namespace
}  // namespace orvalen::ui::test
