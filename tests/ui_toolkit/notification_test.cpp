// Notifications by name: what the controls of the real skin raise, with the sender's name.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <atomic>
#include <thread>

#include "tests/ui_toolkit/recording_window.h"
#include "ui/toolkit/modal_loops.h"
#include "ui/toolkit/web_site.h"

namespace orvalen::toolkit::test {
namespace {

using Names = std::vector<std::string>;

// Starts each test with a created but not shown window and empty notes and log, so tests can
// compare whole lists and index notes[0]. Tests that need real mouse, focus or header events call
// ShowPage first; the others drive the controls in code.
class NotificationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearQuitMessage();
        ASSERT_TRUE(w.CreateMain());
        QApplication::processEvents();  // delivers "windowinit"
        w.notes.clear();
        w.log.clear();
    }
    // Untyped, as the toolkit's free functions take it; tests that need a Qt class use
    // w.FindControl<T> instead.
    QObject* C(const char* name) { return w.FindControl(QString::fromUtf8(name)); }
    // Shows the window on a page, active, so that focus moves raise focus events.
    void ShowPage(int page) {
        SelectTab(C("TabOfMainWnd"), page);
        w.show();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        // Only notes is emptied, not log. The focus test compares the whole log after this call,
        // so it also relies on the page change and activation raising nothing.
        w.notes.clear();
    }
    RecordingWindow w;
};

// Stands outside the fixture because SetUp has already let "windowinit" arrive and cleared it.
TEST(WindowInitTest, ArrivesOnceAfterInitWindowAndWhatItPosted) {
    ClearQuitMessage();
    RecordingWindow w;
    // Set before CreateMain, since InitWindow runs inside that call.
    w.onInit = [&w] { w.PostMessage(WM_USER + 1); };
    ASSERT_TRUE(w.CreateMain());
    EXPECT_EQ(w.log, Names{"InitWindow"});
    QApplication::processEvents();
    // A second pass over the events would bring out a repeated "windowinit".
    QApplication::processEvents();
    EXPECT_EQ(w.log, (Names{"InitWindow", "windowinit:MainWnd"}));
    ASSERT_EQ(w.messages.size(), 1u);  // posted by InitWindow, handled before "windowinit"
}

TEST(WindowInitTest, DoesNotArriveWhenInitWindowQuits) {
    ClearQuitMessage();
    RecordingWindow w;
    w.onInit = [&w] { w.PostMessage(WM_QUIT, 0, 0); };
    // Creation still succeeds; the quit only keeps "windowinit" from arriving.
    ASSERT_TRUE(w.CreateMain());
    QApplication::processEvents();
    EXPECT_TRUE(QuitMessagePending());
    EXPECT_EQ(w.log, Names{"InitWindow"});
    // The pending quit is not held by the window, so it would reach later tests if left set.
    ClearQuitMessage();
}

TEST_F(NotificationTest, ButtonClickCarriesTheSenderName) {
    ShowPage(0);
    QTest::mouseClick(w.FindControl<QPushButton>("BtnOfLogin"), Qt::LeftButton);
    EXPECT_EQ(w.Of(kClick), Names{"BtnOfLogin"});
    // A disabled button raises nothing.
    SetEnabled(C("BtnOfLogin"), false);
    QTest::mouseClick(w.FindControl<QPushButton>("BtnOfLogin"), Qt::LeftButton);
    // Notes were not cleared in between, so the one entry is the first click.
    EXPECT_EQ(w.Of(kClick).size(), 1u);
}

TEST_F(NotificationTest, SelectChangedAlsoWhenCheckedInCode) {
    SetChecked(C("CBoxOfRememberPwd"), true);
    SetChecked(C("CBoxOfRememberPwd"), true);  // no change, no notification
    SetChecked(C("CBoxOfRememberPwd"), false);
    // Three calls give two entries; wParam is the new state, 1 for checked and 0 for unchecked.
    EXPECT_EQ(w.Of(kSelectChanged, true), (Names{"CBoxOfRememberPwd=1", "CBoxOfRememberPwd=0"}));
}

TEST_F(NotificationTest, SelectingInAnExclusiveGroupReportsTheOldOneFirst) {
    // The handler of each sets the protocol from the sender alone, so the new choice must come
    // last.
    SetChecked(C("CBoxOfPPTP"), true);
    // Relies on CBoxOfDefaultType being the group's selected member in a fresh window: choosing
    // PPTP first reports that one with 0, then PPTP with 1.
    EXPECT_EQ(w.Of(kSelectChanged, true), (Names{"CBoxOfDefaultType=0", "CBoxOfPPTP=1"}));
    w.notes.clear();
    SetChecked(C("CBoxOfL2TP"), true);
    EXPECT_EQ(w.Of(kSelectChanged, true), (Names{"CBoxOfPPTP=0", "CBoxOfL2TP=1"}));
    // The selected one cannot be unselected on its own.
    w.notes.clear();
    SetChecked(C("CBoxOfL2TP"), false);
    EXPECT_TRUE(IsChecked(C("CBoxOfL2TP")));
    EXPECT_TRUE(w.Of(kSelectChanged).empty());
}

TEST_F(NotificationTest, ItemSelectOnProgrammaticComboSelection) {
    ComboSelect(C("ComboOfHotKey"), 3);
    ASSERT_EQ(w.notes.size(), 1u);
    EXPECT_EQ(w.notes[0].type, QLatin1String(kItemSelect));
    EXPECT_EQ(w.notes[0].senderName, QStringLiteral("ComboOfHotKey"));
    // wParam is the new index and lParam the one before it, so going from 0 to 3 gives 3 and 0.
    EXPECT_EQ(w.notes[0].wParam, 3);
    EXPECT_EQ(w.notes[0].lParam, 0);
    ComboSelect(C("ComboOfHotKey"), 3);  // unchanged
    EXPECT_EQ(w.notes.size(), 1u);
}

TEST_F(NotificationTest, RefillingAComboRaisesOnlyTheExplicitSelection) {
    // One combo shows a placeholder while nothing is selected, the other would select its first
    // item by itself; neither may raise "itemselect" before the explicit selection.
    for (const char* name : {"ComboOfProvince", "ComboOfLineType"}) {
        SCOPED_TRACE(name);
        QObject* combo = C(name);
        ComboSelect(combo, 0);
        // Drops whatever the preparing selection raised, so the check after the refill sees the
        // refill alone.
        w.notes.clear();
        // Emptying and refilling is silent and leaves no selection...
        ComboRemoveAll(combo);
        for (int i = 0; i < 3; ++i) {
            // The return value is the new item's index. Tags are 0, 10 and 20, so that a tag
            // cannot be mistaken for an index below.
            EXPECT_EQ(ComboAddItem(combo, QStringLiteral("省%1").arg(i), i * 10), i);
        }
        EXPECT_TRUE(w.notes.empty());
        // If the refill selected item 0 by itself, the selection below would be no change and
        // raise nothing.
        EXPECT_EQ(ComboSelectedIndex(combo), -1);
        EXPECT_EQ(ComboCount(combo), 3);
        // ...so selecting the first item is a change and raises "itemselect".
        ComboSelect(combo, 0);
        EXPECT_EQ(w.Of(kItemSelect, true), Names{std::string(name) + "=0"});
        // The previous index of -1 says that nothing was selected before.
        EXPECT_EQ(w.notes.back().lParam, -1);
        ComboSelect(combo, 2);
        EXPECT_EQ(ComboSelectedTag(combo), 20);
    }
}

TEST_F(NotificationTest, ListRowSelectionRaisesItemSelect) {
    QObject* list = C("ListOfServers");
    for (int i = 0; i < 3; ++i) {
        // Tags 100 to 102 differ from the row numbers, which shows that "itemselect" carries the
        // row and not the tag.
        ListAddRow(list, 100 + i, {{2, QStringLiteral("行%1").arg(i)}});
    }
    ListSelectRow(list, 1);
    ListSelectRow(list, 2);
    EXPECT_EQ(w.Of(kItemSelect, true), (Names{"ListOfServers=1", "ListOfServers=2"}));
    EXPECT_EQ(w.notes.back().lParam, 1);
    // Removing the rows drops the selection silently.
    ListRemoveAll(list);
    EXPECT_EQ(w.notes.size(), 2u);
    // With no row selected the tag reads as -1.
    EXPECT_EQ(ListSelectedTag(list), -1);
}

TEST_F(NotificationTest, HeaderClickNamesTheHeaderItemOrElseTheColumnText) {
    ShowPage(2);
    auto* list = w.FindControl<QTreeView>("ListOfServers");
    ASSERT_NE(list, nullptr);
    QHeaderView* header = list->header();
    for (int column : {9, 18, 2, 26}) {
        // The middle of the section in viewport coordinates, as the click goes to the header's
        // viewport: a section at 100 that is 60 wide is clicked at 130.
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // wParam is the column. Column 18 has no named header item, so its text stands in as the
    // sender.
    EXPECT_EQ(w.Of(kHeaderClick, true),
              (Names{"ListHeadOfDelay=9", "协议=18", "ListHeadOfName=2", "ListHeadOfOnLine=26"}));
}

TEST_F(NotificationTest, FocusMovesBetweenEditsRaiseSetAndKillFocus) {
    ShowPage(2);
    SetFocus(C("EditOfSearch"));
    SetFocus(C("EditOfAutoChange"));
    SetFocus(C("BtnOfChangeIP"));  // buttons raise no focus notifications
    // Compared through log, because Of filters by one type and would lose the order between
    // "setfocus" and "killfocus". The last move still takes the focus from an edit, hence the
    // closing "killfocus".
    EXPECT_EQ(w.log, (Names{"setfocus:EditOfSearch", "killfocus:EditOfSearch",
                            "setfocus:EditOfAutoChange", "killfocus:EditOfAutoChange"}));
}

TEST_F(NotificationTest, LinksReportTheirTargetOnTheWebSite) {
    auto* shop = w.FindControl<QLabel>("LinkOfShop");
    ASSERT_NE(shop, nullptr);
    // Emitting the label's signal takes the place of a user's click, so the page need not be
    // shown.
    emit shop->linkActivated(QStringLiteral("Shop-index.html"));
    auto* site = w.FindControl<QLabel>("LinkOfWebSite");
    ASSERT_NE(site, nullptr);
    emit site->linkActivated(QStringLiteral("./"));
    ASSERT_EQ(w.Of(kLink), (Names{"LinkOfShop", "LinkOfWebSite"}));
    // A relative target is appended to the base and "./" gives the base itself, while an absolute
    // address passes through unchanged.
    EXPECT_EQ(w.notes[0].link, WebBase() + QStringLiteral("Shop-index.html"));
    EXPECT_EQ(w.notes[1].link, WebBase());
    EXPECT_TRUE(WebBase().endsWith(QLatin1Char('/')));
    EXPECT_EQ(WebPageUrl(QStringLiteral("https://example.org/x")),
              QStringLiteral("https://example.org/x"));
}

TEST_F(NotificationTest, TimersRaiseTheirIdUntilKilled) {
    ASSERT_TRUE(w.SetTimer(7, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Of(kTimer, true).size() >= 2; }, 20000));
    // Timers have no control behind them: the sender is the window's own name and wParam is the
    // timer's id.
    EXPECT_EQ(w.Of(kTimer, true).front(), "MainWnd=7");
    ASSERT_TRUE(w.KillTimer(7));
    // The id is gone after the first kill, so a second one reports false.
    EXPECT_FALSE(w.KillTimer(7));
    // Counts the ticks of any timer, which are those of timer 7 as long as no other is running.
    const std::size_t before = w.Of(kTimer).size();
    // Timer 8 ticking three times at the same pace shows timer 7 has stopped.
    ASSERT_TRUE(w.SetTimer(8, 5));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const Names ticks = w.Of(kTimer, true);
            return std::count(ticks.begin(), ticks.end(), "MainWnd=8") >= 3;
        },
        20000));
    const Names ticks = w.Of(kTimer, true);
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), "MainWnd=7"), static_cast<long>(before));
    w.KillAllTimers();
}

TEST_F(NotificationTest, AKillFromAnotherThreadReturnsOnceTheTimerHasStopped) {
    ASSERT_TRUE(w.SetTimer(7, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Of(kTimer).size() >= 2; }, 20000));
    std::atomic<bool> killed{false};
    std::atomic<bool> returned{false};
    std::thread other([&] {
        killed = w.KillTimer(7);
        // Stored after killed, so once returned reads true the result of the kill is in place.
        returned = true;
    });
    // The UI thread keeps handling events (and ticks) until the kill has been carried over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 20000));
    other.join();
    // No events are handled between the end of the wait and this count, so a later increase can
    // only come from a tick after the kill returned.
    const std::size_t ticksAtReturn = w.Of(kTimer).size();
    // Handles events for 30 ms, time enough for a timer still running to add ticks.
    QTest::qWait(30);
    EXPECT_TRUE(killed);
    EXPECT_EQ(w.Of(kTimer).size(), ticksAtReturn);
}

TEST_F(NotificationTest, DefaultHandlerClosesOnCloseButtonAndMinimisesOnMinButton) {
    ShowPage(0);
    QTest::mouseClick(w.FindControl<QPushButton>("minbtn"), Qt::LeftButton);
    EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(w.IsWindow());

    QTest::mouseClick(w.FindControl<QPushButton>("closebtn"), Qt::LeftButton);
    EXPECT_TRUE(w.closeCodes.empty());  // posted, not sent
    // Handles the posted close: OnClose gets code 1 and returns false, so the window is destroyed.
    // The object w itself lives on and can still be asked.
    QApplication::processEvents();
    EXPECT_EQ(w.closeCodes, std::vector<std::intptr_t>{1});
    EXPECT_FALSE(w.IsWindow());
    EXPECT_FALSE(w.isVisible());
}

TEST_F(NotificationTest, ADestroyedWindowRaisesNothing) {
    w.DestroyWindow();
    // The controls can still be found and operated after DestroyWindow; only their notifications
    // stop.
    w.FindControl<QPushButton>("BtnOfLogin")->click();
    SetChecked(C("CBoxOfPPTP"), true);
    EXPECT_TRUE(w.notes.empty());
}

}  // namespace
}  // namespace orvalen::toolkit::test
