// The main window's skin: every control the window looks up, with its kind and initial state,
// and the shape of the window. A skin missing a control gives nullptr for it.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTreeView>
#include <set>

#include "tests/ui_toolkit/recording_window.h"
#include "ui/toolkit/list_header_item.h"
#include "ui/toolkit/modal_loops.h"
#include "ui/toolkit/skin_loader.h"

namespace orvalen::toolkit::test {
namespace {

// Loads the skin into a new RecordingWindow for each fixture test and reads the widgets back by
// object name, comparing kinds, texts, states and looks with tables written out here. Tests of
// geometry or styling show the window first, because layout and the style sheet take effect only
// from then on; the others read the tree straight after loading. The kLookup table serves twice,
// once against the full skin and once to count what a cut-down skin lacks. The tests outside the
// fixture build their own windows, as they need another skin, an owner or a failed load.
class SkinTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps googletest from running the test body, so no fixture test goes on
    // with a window whose skin did not load.
    void SetUp() override {
        ClearQuitMessage();
        ASSERT_TRUE(w.CreateMain());
    }
    template <typename T>
    T* Get(const char* name) {
        // A function that returns a value cannot use ASSERT_NE, so a missing control or one of the
        // wrong kind is reported and nullptr still comes back. Callers that go on after a failure
        // assert the result themselves.
        T* control = w.FindControl<T>(QString::fromUtf8(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    RecordingWindow w;
};

// The controls the main window looks up, in its order, with the kind each must have.
const struct {
    // The object name in the skin; it must match to the letter, odd spellings included.
    const char* name;
    // The class name as the meta-object gives it, namespace included.
    const char* kind;
} kLookup[] = {
    {"BtnOfBuy", "QPushButton"},
    {"BtnOfSetting", "QPushButton"},
    {"TabOfMainWnd", "orvalen::toolkit::PageStack"},
    {"LabOfLoginNotify", "QLabel"},
    {"TabOfLogin", "orvalen::toolkit::PageStack"},
    {"EditOfLoginName", "QLineEdit"},
    {"EditOfLoginPwd", "QLineEdit"},
    {"CBoxOfRememberPwd", "QCheckBox"},
    {"BtnOfLogin", "QPushButton"},
    {"OptOfRegiste", "QRadioButton"},
    {"LabOfUserName", "QLabel"},
    {"LabOfUserType", "QLabel"},
    {"LabOfUserTime", "QLabel"},
    {"CBoxOfDefaultType", "QCheckBox"},
    {"CBoxOfL2TP", "QCheckBox"},
    {"CBoxOfPPTP", "QCheckBox"},
    {"BtnOfChangeIP", "QPushButton"},
    {"BtnOfDisconnect", "QPushButton"},
    {"CBoxOfAutoChange", "QCheckBox"},
    {"EditOfAutoChange", "QLineEdit"},
    {"ComboOfReconnectTimes", "QComboBox"},
    {"ComboOfHotKey", "QComboBox"},
    {"ComboOfLineType", "QComboBox"},
    {"ComboOfProvince", "QComboBox"},
    {"BtnOfRefresh", "QPushButton"},
    {"EditOfSearch", "QLineEdit"},
    {"BtnOfSearch", "QPushButton"},
    {"ListOfServers", "orvalen::toolkit::ListView"},
    {"ListHeadOfName", "orvalen::toolkit::ListHeaderItem"},
    {"ListHeadOfInfo", "orvalen::toolkit::ListHeaderItem"},
    {"LayOutOfLoading", "QWidget"},
    {"LabOfMainNotify", "QLabel"},
    {"LabOfServerInfo", "QLabel"},
    {"LabOfConnectTime", "QLabel"},
};

TEST_F(SkinTest, EveryLookedUpControlIsThereWithItsKind) {
    // The count is fixed so that a row dropped from the table shows up here; the test of the
    // cut-down skin counts with the same 34.
    ASSERT_EQ(std::size(kLookup), 34u);
    for (const auto& c : kLookup) {
        QObject* control = w.FindControl(QString::fromUtf8(c.name));
        ASSERT_NE(control, nullptr) << c.name;
        // The name is that of the object's own class, so a subclass that declares its own
        // meta-object fails here although a cast to the kind would succeed. TabOfMainWnd must be a
        // PageStack, while other tests reach it as a plain QStackedWidget.
        EXPECT_STREQ(control->metaObject()->className(), c.kind) << c.name;
    }
    // Named header items are found like controls and know their column.
    const struct {
        const char* name;
        // Counted from zero over the list's 27 columns, hidden ones included, so 26 is the last.
        int column;
    } headers[] = {{"ListHeadOfName", 2},
                   {"ListHeadOfInfo", 7},
                   {"ListHeadOfDelay", 9},
                   {"ListHeadOfOnLine", 26}};
    for (const auto& h : headers) {
        auto* item = Get<ListHeaderItem>(h.name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Column(), h.column) << h.name;
    }
}

TEST_F(SkinTest, ControlsCarryTheirTextsAndToolTips) {
    const struct {
        const char* name;
        const char* text;
    } texts[] = {
        {"LabOfLoginNotify", "欢迎使用PPTP"},
        {"CBoxOfRememberPwd", "记住密码"},
        {"BtnOfLogin", "登录"},
        {"OptOfRegiste", "没有账号？点击注册"},
        {"BtnOfSmsVerify", "获取验证码"},
        {"AgreeCheckBox", "同意本协议"},
        {"registbtn", "注册并登录"},
        {"OptOfLogin", "返回登录界面"},
        {"BtnOfReturnMainTab", "您当前可用时长为  0 ！"},
        {"BtnOfLogOut", "注销"},
        {"CBoxOfDefaultType", "默认"},
        {"CBoxOfL2TP", "L2TP"},
        {"CBoxOfPPTP", "PPTP"},
        {"BtnOfChangeIP", "切换IP"},
        {"BtnOfDisconnect", "断开连接"},
        {"CBoxOfOnStartUp", "开机启动"},
        {"CBoxOfAutologin", "自动登录"},
        {"CBoxOfMinToTray", "关闭时最小化到托盘"},
        {"BtnOfRefresh", "刷新线路"},
        // A real text, not a cue: the window clears it when the field gets the focus.
        {"EditOfSearch", "请输入搜索关键字"},
    };
    // Text takes the control whatever its kind, which lets one table hold labels, buttons, boxes
    // and a line edit.
    for (const auto& t : texts) {
        EXPECT_EQ(Text(w.FindControl(QString::fromUtf8(t.name))), QString::fromUtf8(t.text))
            << t.name;
    }
    EXPECT_EQ(Get<QWidget>("EditOfLoginName")->toolTip(), QStringLiteral("请在这里输入您的账号"));
    EXPECT_EQ(Get<QWidget>("EditOfLoginPwd")->toolTip(), QStringLiteral("请在这里输入您的密码"));
    // The interval field names its limits.
    EXPECT_EQ(Get<QWidget>("EditOfAutoChange")->toolTip(), QStringLiteral("切换间隔：15到86400秒"));

    // The unnamed texts and the text links, wherever they sit.
    QStringList labels;
    // Labels without a name cannot be looked up, so every label below the root is gathered. The
    // search goes down through all levels and takes in pages that are not showing.
    for (QLabel* label : w.SkinRoot()->findChildren<QLabel*>()) {
        labels << label->text();
    }
    const QString all = labels.join(QLatin1Char('\n'));
    for (const char* text : {"用户名", "密   码", "每", "秒自动切换", "断线重连次数",
                             "切换IP快捷键", "关注微信公众号，免费送时长！", "《使用协议》"}) {
        // The list's contains compares whole texts, so the spaces inside "密   码" count, and a
        // label that merely includes the words does not pass.
        EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;
    }
    const struct {
        const char* page;
        const char* words;
    } links[] = {{"Users-forget.html", "忘记密码？"},
                 {"Users-register.html", "没有账号？点击注册"},
                 {"Shop-index.html", "购买套餐请点击访问"},
                 {"./", "访问官网"}};
    for (const auto& l : links) {
        // The page is escaped because its dots and dashes would otherwise be read as pattern:
        // "Users-forget.html" becomes "Users\-forget\.html". Whatever attributes follow the href
        // are let through, but the words must fill the link exactly. Both values go into one arg
        // call, so neither is searched for place markers.
        const QRegularExpression link(
            QStringLiteral("<a href=\"%1\"[^>]*>%2</a>")
                .arg(QRegularExpression::escape(QString::fromUtf8(l.page)),
                     QString::fromUtf8(l.words)));
        EXPECT_TRUE(all.contains(link)) << l.page;
    }
}

TEST_F(SkinTest, InitialStatesAreThoseOfAFreshWindow) {
    for (const char* hidden :
         {"BtnOfBuy", "BtnOfSetting", "OptOfRegiste", "ComboOfLineType", "LabOfServerInfo",
          "CBoxOfOnStartUp", "CBoxOfAutologin", "CBoxOfMinToTray", "regEmailEidt"}) {
        auto* widget = Get<QWidget>(hidden);
        ASSERT_NE(widget, nullptr);
        // The window is not shown in this test, so isVisible would be false for every control.
        // isVisibleTo asks instead whether the control would appear if the root did, which takes
        // in the ancestors between them.
        EXPECT_FALSE(widget->isVisibleTo(w.SkinRoot())) << hidden;
    }
    // The loading layout sits in the hidden bottom bar.
    EXPECT_FALSE(Get<QWidget>("LayOutOfLoading")->isVisibleTo(w.SkinRoot()));
    // Pins down where the hiding happens: the parent itself is hidden, so showing the bar is what
    // brings the loading layout up.
    EXPECT_TRUE(Get<QWidget>("LayOutOfLoading")->parentWidget()->isHidden());
    for (const char* shown :
         {"minbtn", "closebtn", "BtnOfLogin", "EditOfLoginPwd", "ListOfServers"}) {
        auto* widget = Get<QWidget>(shown);
        ASSERT_NE(widget, nullptr);
        // isHidden looks at the control's own state and not at its ancestors, so a control on a
        // page that is not current still passes.
        EXPECT_FALSE(widget->isHidden()) << shown;
    }

    EXPECT_EQ(Get<QStackedWidget>("TabOfMainWnd")->count(), 3);
    // Both stacks start on their first page; pages are counted from zero.
    EXPECT_EQ(SelectedTab(w.FindControl("TabOfMainWnd")), 0);
    EXPECT_EQ(Get<QStackedWidget>("TabOfLogin")->count(), 2);
    EXPECT_EQ(SelectedTab(w.FindControl("TabOfLogin")), 0);

    for (const char* password : {"EditOfLoginPwd", "regPwdEidt", "regPwdCofEidt"}) {
        EXPECT_EQ(Get<QLineEdit>(password)->echoMode(), QLineEdit::Password) << password;
    }
    EXPECT_EQ(Get<QLineEdit>("EditOfLoginName")->echoMode(), QLineEdit::Normal);

    // Protocol choice: exclusive, "默认" selected.
    auto* defaultType = Get<QCheckBox>("CBoxOfDefaultType");
    // Check boxes do not exclude each other by themselves; the group is what unchecks one when
    // another is chosen. It must hold all three protocol boxes, or two could be checked at once.
    QButtonGroup* vpnType = defaultType->group();
    ASSERT_NE(vpnType, nullptr);
    EXPECT_EQ(vpnType->objectName(), QStringLiteral("VPNType"));
    EXPECT_TRUE(vpnType->exclusive());
    EXPECT_EQ(vpnType->buttons().size(), 3);
    EXPECT_EQ(Get<QCheckBox>("CBoxOfPPTP")->group(), vpnType);
    EXPECT_EQ(vpnType->checkedButton(), defaultType);
    EXPECT_FALSE(Get<QCheckBox>("CBoxOfRememberPwd")->isChecked());
    EXPECT_FALSE(Get<QCheckBox>("CBoxOfAutoChange")->isChecked());

    // The two radio buttons must share one named group, whichever parents they have, for choosing
    // one to release the other.
    QButtonGroup* loginTab = Get<QRadioButton>("OptOfRegiste")->group();
    ASSERT_NE(loginTab, nullptr);
    EXPECT_EQ(loginTab->objectName(), QStringLiteral("LoginTab"));
    EXPECT_EQ(Get<QRadioButton>("OptOfLogin")->group(), loginTab);
}

TEST_F(SkinTest, CombosHoldTheirItemsWithTheFirstSelected) {
    const struct {
        const char* name;
        // In the order of the combo's indexes, so "从不" is index 0 and "一直" index 6.
        QStringList items;
    } combos[] = {
        {"ComboOfReconnectTimes", {"从不", "1 次", "2 次", "3 次", "4 次", "5 次", "一直"}},
        {"ComboOfHotKey",
         {"无", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F1", "F2", "F3", "F4", "F5"}},
        {"ComboOfLineType", {"动态线路", "静态线路"}},
    };
    for (const auto& c : combos) {
        auto* combo = Get<QComboBox>(c.name);
        ASSERT_NE(combo, nullptr);
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i);
        }
        EXPECT_EQ(items, c.items) << c.name;
        EXPECT_EQ(combo->currentIndex(), 0) << c.name;
    }
    // The skin gives this combo no items. Its index is then -1, and that is the state in which Qt
    // draws the placeholder text.
    auto* province = Get<QComboBox>("ComboOfProvince");
    EXPECT_EQ(province->count(), 0);
    EXPECT_EQ(province->currentIndex(), -1);
    EXPECT_EQ(province->placeholderText(), QStringLiteral("选择省份"));
}

TEST_F(SkinTest, ServerListHasTheTwentySevenColumnsWithFiveShown) {
    auto* list = Get<QTreeView>("ListOfServers");
    ASSERT_NE(list, nullptr);
    // The position in this list is the column number. "类型" stands at both 3 and 7, so a column
    // cannot be told by its text alone.
    const QStringList headers = {
        "序号",       "ID",           "地区",         "类型",           "端口",     "Socket端口",
        "版本",       "类型",         "AssignedInfo", "延迟",           "国家",     "省份",
        "城市",       "运营商",       "在线",         "可在线",         "上行带宽", "下行带宽",
        "协议",       "拨号状态",     "MacAddress",   "HDSerialNumber", "提供者",   "服务上报时间",
        "最后登录IP", "最后登录时间", "在线率"};
    ASSERT_EQ(list->model()->columnCount(), 27);
    // Gathers the columns that are not hidden, to compare them as a whole: one shown too many
    // fails just as one missing does.
    std::set<int> shown;
    for (int column = 0; column < 27; ++column) {
        EXPECT_EQ(list->model()->headerData(column, Qt::Horizontal).toString(), headers.at(column))
            << column;
        if (!list->isColumnHidden(column)) {
            shown.insert(column);
        }
    }
    // By the headers above these are 地区, the second 类型, 延迟, 协议 and 在线率. Hidden columns keep their
    // numbers, so code that reads a row by column number depends on the full 27.
    EXPECT_EQ(shown, (std::set<int>{2, 7, 9, 18, 26}));
    EXPECT_EQ(list->columnWidth(26), 80);
    EXPECT_FALSE(list->rootIsDecorated());
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(list->header()->sectionsClickable());
}

TEST_F(SkinTest, WindowIsAFramelessEightHundredByFiveHundredWithItsTitleBar) {
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.size(), QSize(800, 500));
    // Equal minimum and maximum sizes are what stop the window from being resized.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Orvalen"));
    EXPECT_EQ(Get<QWidget>("TitleBar")->height(), 40);
    // A property of its own, ten pixels more than the height of the title bar.
    EXPECT_EQ(w.SkinRoot()->property("captionHeight").toInt(), 50);

    // The one-pixel line under the title bar is drawn in FFE100.
    auto* line = Get<QWidget>("TitleLine");
    EXPECT_EQ(line->height(), 1);
    const QImage image = w.grab().toImage();
    // The line is one pixel high, so y 0 is its only row, and the middle of its width keeps clear
    // of both ends. mapTo gives window coordinates, which are the image's pixels as long as the
    // display scale is one.
    const QPoint onLine = line->mapTo(&w, QPoint(line->width() / 2, 0));
    EXPECT_EQ(QColor(image.pixel(onLine)), QColor(0xFF, 0xE1, 0x00));

    // Rich edits are 35 pixels high; the interval field holds the longest interval, a day.
    for (QLineEdit* edit : w.SkinRoot()->findChildren<QLineEdit*>()) {
        // Qt gives such names to the edits it makes inside its own widgets, as with
        // "qt_spinbox_lineedit"; the skin's height does not apply to those.
        if (!edit->objectName().startsWith(QLatin1String("qt_"))) {
            EXPECT_EQ(edit->height(), 35) << edit->objectName().toStdString();
        }
    }
    auto* interval = Get<QLineEdit>("EditOfAutoChange");
    // QLineEdit fills in this option through a protected method, so the test builds the same one
    // by hand: the widget's state, its rectangle and the style's frame width. The style then
    // answers with the area it leaves for the text.
    QStyleOptionFrame frame;
    frame.initFrom(interval);
    frame.rect = interval->rect();
    frame.lineWidth =
        interval->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, interval);
    // Inside the skin's border and padding, less the two pixels a side QLineEdit keeps.
    const int room =
        interval->style()->subElementRect(QStyle::SE_LineEditContents, &frame, interval).width() -
        2 * 2;
    // 86400 is 24 * 60 * 60, the upper limit named in the tool tip. If its five digits were wider
    // than the room, the field would scroll and hide some of them.
    EXPECT_LE(interval->fontMetrics().horizontalAdvance(QStringLiteral("86400")), room);
    EXPECT_EQ(Get<QWidget>("LayOutOfLoading")->size(), QSize(30, 30));
}

TEST_F(SkinTest, TheAvatarStandsClearOfTheAccountTexts) {
    w.show();
    // The account card is on the third page, which must be current for its layout to be worked
    // out.
    SelectTab(w.FindControl("TabOfMainWnd"), 2);
    auto* avatar = Get<QLabel>("LabOfAvatar");
    auto* card = Get<QWidget>("AccountCard");
    ASSERT_NE(avatar, nullptr);
    ASSERT_NE(card, nullptr);
    // Names of every length, as a sign-in shows them.
    for (const char* name : {"demo", "a", "一个很长很长的用户名称"}) {
        SCOPED_TRACE(name);
        Get<QLabel>("LabOfUserName")->setText(QString::fromUtf8(name));
        Get<QLabel>("LabOfUserType")->setText(QString::fromUtf8("钻石用户"));
        // A new text only asks for a layout; the positions below are right once the events have
        // been handled.
        QApplication::processEvents();
        // The avatar and the labels need not share a parent, so all positions are taken in the
        // card's coordinates.
        const QRect pictured(avatar->mapTo(card, QPoint(0, 0)), avatar->size());
        EXPECT_EQ(pictured.size(), QSize(40, 40));
        for (const char* beside : {"LabOfUserName", "LabOfUserType"}) {
            auto* label = Get<QLabel>(beside);
            const int left = label->mapTo(card, QPoint(0, 0)).x();
            // QRect's right() is the last column inside the rectangle, hence the added one. An
            // avatar at x 10 and 40 wide has right() 49, so a label must start at 58 or later to
            // leave eight pixels.
            EXPECT_GE(left - (pictured.right() + 1), 8) << beside;
        }
    }
}

TEST_F(SkinTest, ControlsHaveTheSkinsFontsAndBoxesItsDefault) {
    w.show();
    // QFontInfo gives the family really used, which is a substitute where this one is not
    // installed. Resolving the expected name in the same way lets the test hold on both kinds of
    // machine.
    const std::string family = QFontInfo(QFont(QStringLiteral("微软雅黑"))).family().toStdString();
    const struct {
        const char* name;
        int pixelSize;
        bool bold;
    } fonts[] = {
        {"EditOfLoginName", 13, false},   // the default
        {"CBoxOfL2TP", 13, false},        // on a page not shown yet
        {"LabOfBannerFoot", 12, false},   // skinFont 2
        {"LabOfLoginNotify", 17, false},  // skinFont 7
        {"BtnOfLogin", 16, true},         // skinFont 6
        {"LabOfTitle", 17, true},        {"LabOfBannerTitle", 30, true},
        {"LabOfUserName", 15, true},
    };
    for (const auto& f : fonts) {
        const QFontInfo font(Get<QWidget>(f.name)->font());
        EXPECT_EQ(font.family().toStdString(), family) << f.name;
        EXPECT_EQ(font.pixelSize(), f.pixelSize) << f.name;
        EXPECT_EQ(font.bold(), f.bold) << f.name;
    }
    // A box the window owns is a window of its own: it takes the skin's default all the same.
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("文字"),
                    QMessageBox::Ok, &w);
    // The box is not shown, so its styling has to be asked for before the font is read.
    box.ensurePolished();
    const QFontInfo boxFont(box.font());
    EXPECT_EQ(boxFont.family().toStdString(), family);
    EXPECT_EQ(boxFont.pixelSize(), 13);
}

TEST(SkinFontTest, ParsesFamilySizeAndBoldAndRefusesTheRest) {
    // Spaces around the parts are dropped, as the second row shows: it gives the bare family, 14
    // and bold. Refused are a missing size or family, a size of zero or less, a unit after the
    // number, a third word other than "bold" and a fourth part.
    const struct {
        const char* spec;
        int pixelSize;  // 0: refused
        bool bold;
    } cases[] = {
        {"微软雅黑,13", 13, false},       {" 微软雅黑 , 14 , bold ", 14, true},
        {"微软雅黑", 0, false},           {",13", 0, false},
        {"微软雅黑,0", 0, false},         {"微软雅黑,-3", 0, false},
        {"微软雅黑,13px", 0, false},      {"微软雅黑,13,italic", 0, false},
        {"微软雅黑,13,bold,1", 0, false}, {"", 0, false},
    };
    for (const auto& c : cases) {
        const std::optional<QFont> font = ParseSkinFont(QString::fromUtf8(c.spec));
        // The zero that marks a refused row cannot clash with a real result, since a size of zero
        // is itself refused.
        ASSERT_EQ(font.has_value(), c.pixelSize > 0) << c.spec;
        if (font) {
            EXPECT_EQ(font->family(), QStringLiteral("微软雅黑")) << c.spec;
            EXPECT_EQ(font->pixelSize(), c.pixelSize) << c.spec;
            EXPECT_EQ(font->bold(), c.bold) << c.spec;
        }
    }
}

// A page is not styled when the window first shows, but when it first shows itself: then it is
// laid out as the first page is, its controls made since included.
TEST_F(SkinTest, APageIsStyledWhenItFirstShows) {
    auto* status = Get<QLabel>("LabOfMainNotify");
    auto* province = Get<QComboBox>("ComboOfProvince");
    ASSERT_NE(status, nullptr);
    ASSERT_NE(province, nullptr);
    province->addItem(QStringLiteral("湖南"));  // its list is made now, inside the hidden page
    // No events may be handled between this call and the next three checks. Handling them could
    // let the window style its hidden pages, and the two checks for an unstyled page would then
    // fail.
    w.show();
    // Qt sets this attribute when it polishes a widget, which is when the style sheet is applied
    // to it.
    EXPECT_TRUE(Get<QWidget>("EditOfLoginName")->testAttribute(Qt::WA_WState_Polished));
    EXPECT_FALSE(status->testAttribute(Qt::WA_WState_Polished));
    EXPECT_FALSE(province->view()->testAttribute(Qt::WA_WState_Polished));

    ASSERT_TRUE(SelectTab(w.FindControl("TabOfMainWnd"), 2));
    QApplication::processEvents();
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(0xFF, 0xE1, 0x00));
    EXPECT_GE(status->height(), 34) << "laid out with the sheet's min-height";
    // The list existed before its page was styled, so this shows that the sheet also reaches
    // widgets made in the meantime.
    EXPECT_EQ(province->view()->palette().color(QPalette::Base), QColor(0x0E, 0x1B, 0x33));
}

// The pages not shown yet are styled once the window has drawn its first frame, so that
// showing one later costs nothing; one shown by its stack directly is styled as it shows.
TEST_F(SkinTest, HiddenPagesAreStyledAfterTheFirstFrameOrAsTheyShow) {
    auto* back = Get<QPushButton>("BtnOfReturnMainTab");
    ASSERT_NE(back, nullptr);
    w.show();
    // Read before any event is handled, while only the page on view has been styled.
    EXPECT_FALSE(back->testAttribute(Qt::WA_WState_Polished));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The styling waits for the first frame and may need more than one round of events. Three
    // rounds are allowed, so a page that stays unstyled fails the test and does not hang it.
    for (int i = 0; i < 3 && !back->testAttribute(Qt::WA_WState_Polished); ++i) {
        QApplication::processEvents();
    }
    EXPECT_TRUE(back->testAttribute(Qt::WA_WState_Polished));
    // The attribute says only that the button was polished; the colour shows that the sheet's rule
    // for it took effect.
    EXPECT_EQ(back->palette().color(QPalette::ButtonText), QColor(0x0E, 0x1B, 0x33));

    // The first window's pages are styled by now, so the direct way needs a window that has not
    // yet handled its events.
    RecordingWindow other;
    ASSERT_TRUE(other.CreateMain());
    other.show();
    auto* pages = other.FindControl<QStackedWidget>("TabOfMainWnd");
    auto* otherBack = other.FindControl<QPushButton>("BtnOfReturnMainTab");
    ASSERT_NE(pages, nullptr);
    ASSERT_NE(otherBack, nullptr);
    ASSERT_FALSE(otherBack->testAttribute(Qt::WA_WState_Polished));
    // Goes to the stack itself and not through SelectTab. The checks follow with no events handled
    // between, so the styling must happen within this call.
    pages->setCurrentIndex(1);
    EXPECT_TRUE(otherBack->testAttribute(Qt::WA_WState_Polished));
    EXPECT_EQ(otherBack->palette().color(QPalette::ButtonText), QColor(0x0E, 0x1B, 0x33));
}

TEST_F(SkinTest, StyleSheetImagesAllExistAndTheSpinnerHasTwelveFrames) {
    for (const char* sheetName : {":/skin/MainWnd.qss", ":/skin/DownloadWnd.qss"}) {
        QFile qss(QString::fromLatin1(sheetName));
        ASSERT_TRUE(qss.open(QIODevice::ReadOnly)) << sheetName;
        const QString sheet = QString::fromUtf8(qss.readAll());
        // Captures what stands between the brackets as it is, so url(:/skin/img/a.png) gives the
        // resource path ready for QImage.
        const QRegularExpression url(QStringLiteral("url\\(([^)]+)\\)"));
        int images = 0;
        for (auto it = url.globalMatch(sheet); it.hasNext(); ++images) {
            const QString path = it.next().captured(1);
            // An image that is missing or cannot be decoded has a width of zero.
            EXPECT_TRUE(QImage(path).width() > 0) << sheetName << ": " << path.toStdString();
        }
        // Without a lower bound, a sheet in which the pattern found nothing would pass with no
        // image checked.
        EXPECT_GT(images, 2) << sheetName;
    }
    // Frames run from load0 to load11, each the size of the loading layout. That load12 is absent
    // makes the count exactly twelve.
    for (int frame = 0; frame < 12; ++frame) {
        EXPECT_EQ(QImage(QStringLiteral(":/skin/img/load%1.png").arg(frame)).size(), QSize(30, 30))
            << frame;
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/skin/img/load12.png")));
}

TEST(UpdateSkinTest, TheUpdateWindowHasItsControlsAndTexts) {
    RecordingWindow w;
    ASSERT_TRUE(w.Create(QStringLiteral(":/skin/DownloadWnd.xml")));
    EXPECT_EQ(w.size(), QSize(500, 130));
    auto* bar = w.FindControl<QProgressBar>("download_progress");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    // With a range of 0 to 100 the bar's value is a percentage.
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_NE(w.FindControl<QPushButton>("download_ico"), nullptr);
    EXPECT_NE(w.FindControl<QPushButton>("closebtn"), nullptr);
    ASSERT_NE(w.FindControl<QLabel>("download_size"), nullptr);
    EXPECT_EQ(w.FindControl<QLabel>("download_size")->text(), QStringLiteral("0.00M/0.00M"));
    ASSERT_NE(w.FindControl<QLabel>("download_title"), nullptr);
    EXPECT_EQ(w.FindControl<QLabel>("download_title")->text(), QStringLiteral("正在更新..."));
    const QFontInfo titleFont(w.FindControl<QLabel>("download_title")->font());
    EXPECT_EQ(titleFont.pixelSize(), 14);
    EXPECT_TRUE(titleFont.bold());
    EXPECT_EQ(QFontInfo(w.FindControl<QLabel>("download_size")->font()).pixelSize(), 13);
    auto* link = w.FindControl<QLabel>("click_download");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->text().contains(QStringLiteral("href=\"software/pptp.exe\"")));
    EXPECT_TRUE(link->text().contains(QStringLiteral("点击下载")));
    EXPECT_FALSE(link->openExternalLinks()) << "the window opens the link itself";
}

TEST(CenterWindowTest, OverAShownOwnerElseOnTheScreen) {
    RecordingWindow owner;
    ASSERT_TRUE(owner.CreateMain());
    // Puts the owner's centre near (440, 280), given its 800 by 500, so that on a screen centred
    // elsewhere the two ways of centring give different places.
    owner.move(40, 30);
    RecordingWindow child(&owner);
    ASSERT_TRUE(child.Create(QStringLiteral(":/skin/DownloadWnd.xml")));

    child.CenterWindow();  // the owner is not shown yet
    const QRect screen = child.screen()->availableGeometry();
    // The distance is the sum of both axes, so 2 allows a pixel of rounding on each.
    EXPECT_LE((child.frameGeometry().center() - screen.center()).manhattanLength(), 2);

    owner.show();
    child.CenterWindow();
    EXPECT_LE((child.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(),
              2);
}

TEST(SkinFailureTest, ASkinWithoutAControlGivesNullptrForIt) {
    RecordingWindow w;
    // A skin that lacks controls still loads; the gaps show only when a control is looked up.
    ASSERT_TRUE(w.Create(QStringLiteral(ORVALEN_TEST_FIXTURES "/missing_list.ui")));
    EXPECT_EQ(w.FindControl("ListOfServers"), nullptr);
    EXPECT_EQ(w.FindControl("ListHeadOfName"), nullptr);
    EXPECT_NE(w.FindControl<QComboBox>("ComboOfProvince"), nullptr);
    EXPECT_NE(w.FindControl<QPushButton>("BtnOfLogin"), nullptr);
    // The wrong kind is no control either.
    EXPECT_EQ(w.FindControl<QPushButton>("ComboOfProvince"), nullptr);
    int missing = 0;
    for (const auto& c : kLookup) {
        missing += w.FindControl(QString::fromUtf8(c.name)) == nullptr ? 1 : 0;
    }
    // The fixture holds five of the 34 controls, ComboOfProvince and BtnOfLogin among them. A
    // change to the fixture or to kLookup has to be carried into this sum.
    EXPECT_EQ(missing, 34 - 5);
}

TEST(SkinFailureTest, AnUnreadableSkinStillInitialisesTheWindowWithNoControls) {
    RecordingWindow w;
    EXPECT_FALSE(w.Create(QStringLiteral(":/skin/NoSuchWnd.xml")));
    // InitWindow must run even though Create returns false, and be the one entry in the log. It
    // therefore has to cope with every lookup giving nullptr.
    EXPECT_EQ(w.log, std::vector<std::string>{"InitWindow"});
    EXPECT_EQ(w.FindControl("TabOfMainWnd"), nullptr);
    EXPECT_EQ(w.SkinRoot(), nullptr);
}

}  // namespace
}  // namespace orvalen::toolkit::test
