// The line lists in the window: the fetches, the province combo box, the rows, search, sorting,
// and the protocol boxes that follow the selected row. Against the development server with a
// small data set.

#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTreeView>
#include <atomic>
#include <thread>

#include "tests/support/window_fixture.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui::test {
namespace {

devserver::City City(const char* name, const char* shown, const char* pptp, const char* ip) {
    devserver::City city;
    city.name = name;
    city.showName = shown;
    city.pptp = pptp;
    city.carrier = "电信";
    city.servers.push_back(devserver::DynamicServer{ip, std::nullopt});
    return city;
}

devserver::StaticLine Static(const char* province, const char* region, const char* ip,
                             const char* protocols) {
    devserver::StaticLine line;
    line.province = province;
    line.region = region;
    line.ip = ip;
    line.protocols = protocols;
    line.typeName = "静态线路";
    return line;
}

// Mixed dial: 北京 (东城 with PPTP, 西城 without), 广东 (广州, 深圳 without PPTP), 上海 (黄浦).
// Static: three lines in 北京 (one L2TP only), four in 广东, none in 上海.
devserver::ServiceData LineData() {
    devserver::ServiceData data;
    devserver::Account demo;
    demo.userId = "1";
    demo.name = "demo";
    demo.password = "demo123";
    demo.userType = "钻石用户";
    demo.level = 3;
    demo.leftTimeMs = 3600000;
    demo.linkMode = "1";
    data.accounts.push_back(demo);

    devserver::Province beijing{"北京", 'B', 11, {}};
    beijing.cities = {City("东城", "北京东城", "172.20.11.1", "10.11.1.1"),
                      City("西城", "北京西城", "", "10.11.2.1")};
    devserver::Province guangdong{"广东", 'G', 44, {}};
    guangdong.cities = {City("广州", "广东广州", "172.20.44.1", "10.44.1.1"),
                        City("深圳", "广东深圳", "", "10.44.2.1")};
    devserver::Province shanghai{"上海", 'S', 31, {}};
    shanghai.cities = {City("黄浦", "上海黄浦", "172.20.31.1", "10.31.1.1")};
    data.provinces = {beijing, guangdong, shanghai};

    data.staticLines = {
        Static("北京", "北京联通-01", "10.11.0.1", "L2TP|PPTP"),
        Static("北京", "北京电信-02", "10.11.0.2", "L2TP"),
        Static("北京", "北京移动-03", "10.11.9.3", "PPTP|L2TP"),
        Static("广东", "广东广州-01", "10.44.1.1", "L2TP|PPTP"),
        Static("广东", "广东广州-02", "10.44.1.2", "L2TP|PPTP"),
        Static("广东", "广东深圳-01", "10.44.2.1", "L2TP|PPTP"),
        Static("广东", "广东深圳-02", "10.44.2.2", "L2TP"),
    };
    return data;
}

// The dynamic lines of LineData, as the list shows them: name column and protocol column. A whole
// province's line has no PPTP address of its own, so it is dialed over L2TP only.
struct Row {
    const char* name;
    const char* protocol;
};
const Row kDynamicRows[] = {
    {"所有城市混拨", "L2TP"}, {"北京混拨", "L2TP"}, {"北京东城", "L2TP | PPTP"},
    {"北京西城", "L2TP"},     {"广东混拨", "L2TP"}, {"广东广州", "L2TP | PPTP"},
    {"广东深圳", "L2TP"},     {"上海混拨", "L2TP"}, {"上海黄浦", "L2TP | PPTP"},
};

class LinesTest : public SessionTest {
  protected:
    QObject* List() const { return wnd->C("ListOfServers"); }
    QObject* Combo() const { return wnd->C("ComboOfProvince"); }

    std::vector<int> Tags() const {
        std::vector<int> tags;
        for (int row = 0; row < toolkit::ListRowCount(List()); ++row) {
            tags.push_back(toolkit::ListRowTag(List(), row));
        }
        return tags;
    }
    std::vector<QString> Column(int column) const {
        std::vector<QString> texts;
        for (int row = 0; row < toolkit::ListRowCount(List()); ++row) {
            texts.push_back(toolkit::ListRowText(List(), row, column));
        }
        return texts;
    }
    std::vector<QString> ComboItems() const {
        auto* combo = qobject_cast<QComboBox*>(Combo());
        std::vector<QString> items;
        for (int i = 0; i < combo->count(); ++i) {
            items.push_back(combo->itemText(i));
        }
        return items;
    }
    // Signed in with the dynamic lines shown.
    void SignInDynamic() {
        StartServer(LineData());
        Open();
        SignIn();
    }
    // Signed in, then switched to the static lines.
    void SignInStatic() {
        SignInDynamic();
        const std::size_t fetched = wnd->CountOf(UM_STATIC_LINES_DONE);
        toolkit::ComboSelect(wnd->C("ComboOfLineType"), 1);
        ASSERT_TRUE(WaitFor(
            [&] { return wnd->CountOf(UM_STATIC_LINES_DONE) == fetched + 1 && wnd->IsIdle(); }));
    }
    void ClickHeader(int column) {
        auto* list = qobject_cast<QTreeView*>(List());
        emit list->header()->sectionClicked(column);
    }
    void Search(const QString& text) {
        toolkit::SetText(wnd->C("EditOfSearch"), text);
        Click("BtnOfSearch");
    }
};

std::vector<int> Range(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i) {
        out.push_back(i);
    }
    return out;
}

TEST_F(LinesTest, AfterTheDynamicFetchAllCitiesIsSelectedAndEveryLineListed) {
    SignInDynamic();

    EXPECT_EQ(ComboItems(), (std::vector<QString>{"所有城市", "北京", "广东", "上海"}));
    EXPECT_EQ(toolkit::ComboSelectedIndex(Combo()), 0);
    EXPECT_EQ(Tags(), Range(0, 8));
    ASSERT_EQ(Column(2).size(), std::size(kDynamicRows));
    const QRegularExpression delay(QStringLiteral("^([0-9]|[1-9][0-9])ms$"));
    const QRegularExpression rate(QStringLiteral("^([0-9]|[1-3][0-9]|4[0-7])%$"));
    for (std::size_t i = 0; i < std::size(kDynamicRows); ++i) {
        SCOPED_TRACE(i);
        const int row = static_cast<int>(i);
        EXPECT_EQ(toolkit::ListRowText(List(), row, 2), kDynamicRows[i].name);
        EXPECT_EQ(toolkit::ListRowText(List(), row, 7), "混拨线路");
        EXPECT_EQ(toolkit::ListRowText(List(), row, 18), kDynamicRows[i].protocol);
        EXPECT_TRUE(delay.match(toolkit::ListRowText(List(), row, 9)).hasMatch());
        EXPECT_TRUE(rate.match(toolkit::ListRowText(List(), row, 26)).hasMatch());
    }
    EXPECT_EQ(Text("LabOfMainNotify"), "获取动态线路完成！");
    EXPECT_EQ(Text("ListHeadOfName"), "地区");
    EXPECT_EQ(Text("ListHeadOfInfo"), "类型");
    EXPECT_FALSE(wnd->ShowsSearchHits());

    // A province shows its own lines.
    toolkit::ComboSelect(Combo(), 2);
    EXPECT_EQ(Tags(), Range(4, 6));
}

TEST_F(LinesTest, AfterTheStaticFetchAllCitiesIsSelectedAndEveryLineListed) {
    SignInStatic();

    EXPECT_EQ(ComboItems(), (std::vector<QString>{"所有城市", "北京", "广东", "上海"}));
    EXPECT_EQ(toolkit::ComboSelectedIndex(Combo()), 0);
    EXPECT_EQ(Tags(), Range(0, 6));
    EXPECT_EQ(Column(2)[1], "北京电信-02");
    EXPECT_EQ(Column(7)[1], "10.11.0.*");
    EXPECT_EQ(Column(18)[1], "L2TP");
    // The server's "L2TP|PPTP" in the dynamic rows' form.
    EXPECT_EQ(Column(18)[0], "L2TP | PPTP");
    EXPECT_EQ(Text("LabOfMainNotify"), "获取静态线路完成！");
    EXPECT_EQ(Text("ListHeadOfName"), "名称");
    EXPECT_EQ(Text("ListHeadOfInfo"), "IP");

    // 上海 has no static line.
    toolkit::ComboSelect(Combo(), 3);
    EXPECT_TRUE(Tags().empty());
    toolkit::ComboSelect(Combo(), 2);
    EXPECT_EQ(Tags(), Range(3, 6));

    // A refresh fetches the same kind again and leaves the headers alone.
    toolkit::SetText(wnd->C("ListHeadOfName"), QStringLiteral("x"));
    Click("BtnOfRefresh");
    EXPECT_TRUE(Tags().empty());
    ASSERT_TRUE(WaitFor([&] { return wnd->CountOf(UM_STATIC_LINES_DONE) == 2 && LinesShown(); }));
    EXPECT_EQ(Tags(), Range(0, 6));
    EXPECT_EQ(Text("ListHeadOfName"), "x");
}

TEST_F(LinesTest, WithPptpChosenTheStaticFetchListsPptpLinesOnly) {
    SignInDynamic();
    toolkit::SetChecked(wnd->C("CBoxOfPPTP"), true);

    toolkit::ComboSelect(wnd->C("ComboOfLineType"), 1);
    ASSERT_TRUE(WaitFor([&] { return wnd->CountOf(UM_STATIC_LINES_DONE) == 1 && LinesShown(); }));

    EXPECT_EQ(Column(2), (std::vector<QString>{"北京联通-01", "北京移动-03", "广东广州-01",
                                               "广东广州-02", "广东深圳-01"}));
    toolkit::ComboSelect(Combo(), 2);
    EXPECT_EQ(Tags(), Range(2, 4));
}

TEST_F(LinesTest, SearchFindsDynamicLinesByTheirShownName) {
    struct Case {
        const char* text;
        std::vector<int> hits;
    };
    const Case cases[] = {
        {"北京", {1, 2, 3}},
        {"深圳", {6}},
        {"混拨", {0, 1, 4, 7}},
        // "本" is B1 BE in code page 936, as are the middle bytes of "北京" (B1 B1 BE A9): a
        // character is not found inside two others.
        {"本", {}},
        {"请输入搜索关键字", {}},
    };
    SignInDynamic();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Search(QString::fromUtf8(c.text));
        EXPECT_EQ(Tags(), c.hits);
        EXPECT_EQ(wnd->SearchHits(), c.hits);
        EXPECT_TRUE(wnd->ShowsSearchHits());
        for (std::size_t i = 0; i < c.hits.size(); ++i) {
            EXPECT_EQ(Column(2)[i], kDynamicRows[c.hits[i]].name);
        }
    }
    // Choosing a province shows its lines again.
    toolkit::ComboSelect(Combo(), 1);
    EXPECT_FALSE(wnd->ShowsSearchHits());
}

// The fetch tasks rebuild the lines on their own threads while the UI thread searches them: a
// search sees the lines of no fetch or of a whole one, never half of one (and, under the
// sanitizers, no read of a vector being rebuilt).
TEST_F(LinesTest, ASearchDuringAFetchSeesNoneOrAllOfTheLines) {
    SignInDynamic();
    std::atomic<bool> done{false};
    std::thread fetches([this, &done] {
        for (int i = 0; i < 30; ++i) {
            wnd->GetVPNServerRegion("[thread]test:GetVPNServerRegion");
        }
        done = true;
    });
    while (!done) {
        Search(QStringLiteral("北京"));
        const std::vector<int> hits = wnd->SearchHits();
        EXPECT_TRUE(hits.empty() || hits == (std::vector<int>{1, 2, 3}))
            << ::testing::PrintToString(hits);
        QCoreApplication::processEvents();
    }
    fetches.join();
    ASSERT_TRUE(WaitFor([this] { return wnd->CountOf(UM_REGIONS_DONE) == 31; }));
    Search(QStringLiteral("北京"));
    EXPECT_EQ(Tags(), (std::vector<int>{1, 2, 3}));
}

TEST_F(LinesTest, SearchFindsStaticLinesByNameOrFullAddress) {
    SignInStatic();

    Search(QStringLiteral("10.44"));
    EXPECT_EQ(Tags(), Range(3, 6));
    // Hits show the whole address, and no protocol.
    EXPECT_EQ(Column(7),
              (std::vector<QString>{"10.44.1.1", "10.44.1.2", "10.44.2.1", "10.44.2.2"}));
    EXPECT_EQ(Column(18), (std::vector<QString>(4)));

    Search(QStringLiteral("深圳"));
    EXPECT_EQ(Tags(), Range(5, 6));
    Search(QStringLiteral("10.11.9.3"));
    EXPECT_EQ(Tags(), std::vector<int>{2});
    Search(QStringLiteral("10.99"));
    EXPECT_TRUE(Tags().empty());
    EXPECT_TRUE(wnd->ShowsSearchHits());
}

TEST_F(LinesTest, HeaderClicksSortWithAnOrderThatAlternatesAcrossHeaders) {
    SignInDynamic();
    auto numbers = [this](int column, const char* unit) {
        std::vector<int> out;
        for (QString text : Column(column)) {
            out.push_back(text.remove(QString::fromUtf8(unit)).toInt());
        }
        return out;
    };
    auto ascending = [](const std::vector<int>& v) { return std::is_sorted(v.begin(), v.end()); };
    auto descending = [](const std::vector<int>& v) {
        return std::is_sorted(v.rbegin(), v.rend());
    };

    // The protocol header first: no column yet, every pair compares equal.
    ClickHeader(18);
    EXPECT_EQ(Tags(), Range(0, 8));

    ClickHeader(9);  // the second click: descending
    EXPECT_TRUE(descending(numbers(9, "ms"))) << ::testing::PrintToString(numbers(9, "ms"));
    ClickHeader(9);
    EXPECT_TRUE(ascending(numbers(9, "ms"))) << ::testing::PrintToString(numbers(9, "ms"));
    ClickHeader(26);
    EXPECT_TRUE(descending(numbers(26, "%")));
    // The protocol header again: the same column, the order flipped.
    ClickHeader(18);
    EXPECT_TRUE(ascending(numbers(26, "%")));

    // Names by UTF-16 code units.
    ClickHeader(2);
    std::vector<QString> names = Column(2);
    EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend(),
                               [](const QString& a, const QString& b) { return a < b; }));
    ClickHeader(2);
    names = Column(2);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                               [](const QString& a, const QString& b) { return a < b; }));
    EXPECT_EQ(names.front(), "上海混拨");  // U+4E0A sorts first
    // Rows keep their lines.
    for (int row = 0; row < toolkit::ListRowCount(List()); ++row) {
        EXPECT_EQ(names[static_cast<std::size_t>(row)],
                  kDynamicRows[toolkit::ListRowTag(List(), row)].name);
    }
}

// A list rebuilt in the lists' order shows no sort arrow; a search says where its hits come from
// and, without any, says so in the list's place; a switch then picks among the hits only.
TEST_F(LinesTest, TheListSaysWhatItShows) {
    SignInDynamic();
    auto* header = qobject_cast<QTreeView*>(List())->header();
    toolkit::ComboSelect(Combo(), 2);  // 广东
    ClickHeader(9);
    ASSERT_TRUE(header->isSortIndicatorShown());
    toolkit::ComboSelect(Combo(), 1);
    EXPECT_FALSE(header->isSortIndicatorShown());

    ClickHeader(9);
    Search(QStringLiteral("北京"));
    EXPECT_FALSE(header->isSortIndicatorShown());
    EXPECT_EQ(toolkit::ComboSelectedIndex(Combo()), -1);
    EXPECT_EQ(qobject_cast<QComboBox*>(Combo())->currentText(), QString());
    EXPECT_EQ(qobject_cast<QComboBox*>(Combo())->placeholderText(), QStringLiteral("搜索结果"));
    const session::LineSelection selection = wnd->CurrentSelection();
    EXPECT_TRUE(selection.searchResult);
    EXPECT_LE(selection.provinceIndex, 0);  // the hits, not the province shown before

    Search(QStringLiteral("纽约"));
    EXPECT_EQ(toolkit::ListRowCount(List()), 0);
    EXPECT_EQ(toolkit::ListEmptyText(List()), QStringLiteral("没有找到含“纽约”的线路"));
    // Picking a province again shows its lines and its name.
    toolkit::ComboSelect(Combo(), 3);
    EXPECT_EQ(qobject_cast<QComboBox*>(Combo())->currentText(), QStringLiteral("上海"));
    EXPECT_FALSE(wnd->ShowsSearchHits());
    EXPECT_EQ(toolkit::ListEmptyText(List()), QString());
}

TEST_F(LinesTest, ALineWithoutPptpSwitchesTheProtocolToDefault) {
    struct Case {
        int lineType;
        int row;
        bool pptpOffered;
    };
    const Case cases[] = {
        {0, 3, false},  // 北京西城: a city line without a PPTP server
        {0, 1, false},  // 北京混拨: the province-wide line, no PPTP address of its own
        {0, 6, false},  // 广东深圳
        {0, 2, true},   // 北京东城
        {1, 1, false},  // 北京电信-02: "L2TP"
        {1, 2, true},   // "PPTP|L2TP"
    };
    SignInDynamic();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lineType << "/" << c.row);
        if (c.lineType != wnd->LineType()) {
            // With "PPTP" chosen the static fetch would list only PPTP lines.
            toolkit::SetChecked(wnd->C("CBoxOfDefaultType"), true);
            toolkit::ComboSelect(wnd->C("ComboOfLineType"), c.lineType);
            ASSERT_TRUE(WaitFor([&] { return LinesShown(); }));
        }
        toolkit::SetEnabled(wnd->C("CBoxOfPPTP"), true);
        toolkit::SetChecked(wnd->C("CBoxOfPPTP"), true);

        toolkit::ListSelectRow(List(), c.row);

        EXPECT_EQ(toolkit::IsEnabled(wnd->C("CBoxOfPPTP")), c.pptpOffered);
        EXPECT_EQ(toolkit::IsChecked(wnd->C("CBoxOfPPTP")), c.pptpOffered);
        EXPECT_EQ(toolkit::IsChecked(wnd->C("CBoxOfDefaultType")), !c.pptpOffered);
        EXPECT_EQ(wnd->Link().vpnProtocol, c.pptpOffered ? 1 : 0);
    }
}

// One failed fetch does not lock the window: the error shows, the run state ends, and the user
// can fetch again once the server answers.
TEST_F(LinesTest, AFailingFetchShowsTheErrorAndLetsTheUserRetry) {
    devserver::ServiceData data = LineData();
    StartServer(data);
    devserver::Fault fault;
    fault.code = 16;
    server->SetFault("GetCitysInProvince", fault);
    TestMainWnd& w = Open();

    ClickLogin("demo", "demo123");

    ASSERT_TRUE(WaitFor([&] { return w.CountOf(UM_REGIONS_DONE) == 1; }));
    EXPECT_EQ(w.Last(UM_REGIONS_DONE)->wParam, 16);
    // The server's code, and what to do about it.
    EXPECT_EQ(w.Last(UM_REGIONS_DONE)->mainNotify,
              "获取线路时服务端未知错误！（错误码：16）\n点击刷新线路重试");
    EXPECT_TRUE(w.IsIdle());
    EXPECT_TRUE(toolkit::IsEnabled(w.C("BtnOfRefresh")));
    EXPECT_TRUE(toolkit::IsEnabled(w.C("BtnOfChangeIP")));
    EXPECT_EQ(toolkit::ComboCount(Combo()), 0);
    EXPECT_TRUE(w.IsWindow());

    server->ClearFaults();
    Click("BtnOfRefresh");
    ASSERT_TRUE(WaitFor([&] { return w.CountOf(UM_REGIONS_DONE) == 2 && LinesShown(); }));
    EXPECT_EQ(w.Last(UM_REGIONS_DONE)->wParam, 0);
}

TEST_F(LinesTest, AFailingStaticQueryDropsOnlyItsProvince) {
    SignInDynamic();
    devserver::Fault fault;
    fault.code = 16;
    fault.count = 1;  // the first province, 北京
    server->SetFault("GetInlandStaticVpnServerListByFilterConditions", fault);

    toolkit::ComboSelect(wnd->C("ComboOfLineType"), 1);
    ASSERT_TRUE(WaitFor([&] { return wnd->CountOf(UM_STATIC_LINES_DONE) == 1 && LinesShown(); }));

    EXPECT_EQ(wnd->Last(UM_STATIC_LINES_DONE)->wParam, 0);
    EXPECT_EQ(ComboItems(), (std::vector<QString>{"所有城市", "广东", "上海"}));
    EXPECT_EQ(Tags(), Range(0, 3));
    EXPECT_EQ(Column(2)[0], "广东广州-01");
}

}  // namespace
}  // namespace orvalen::ui::test
