// The tray icon, its menu and the preferences it toggles, and closing the window.

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "app/product.h"
#include "app/settings.h"
#include "platform/autostart.h"
#include "tests/support/window_fixture.h"

namespace orvalen::ui::test {
namespace {

// Reads the settings store afresh at each call, so a test sees what a command wrote there and not
// a value cached in the window.
std::string Stored(std::string_view key) {
    return settings::ReadText(settings::kLogin, key);
}

TEST_F(MainWndTest, AddTrayIconFillsTheRecordOnce) {
    TestMainWnd& w = Open();
    EXPECT_FALSE(w.TrayShown());

    w.AddTrayIcon();
    // A reference to the window's own record, not a copy, so the comparison with the icon's
    // tooltip below uses the record as it stands at that moment.
    const NotifyIconData& d = w.TrayData();
    EXPECT_EQ(d.szTip, QStringLiteral("Orvalen\n未连接"));
    EXPECT_EQ(d.szInfo, QStringLiteral("欢迎使用Orvalen！"));
    EXPECT_EQ(d.szInfoTitle, QStringLiteral("提示"));
    EXPECT_EQ(d.uTimeout, 1000);
    EXPECT_EQ(d.uCallbackMessage, UM_TRAY_NOTIFY);
    EXPECT_EQ(d.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO);
    EXPECT_FALSE(d.hIcon.isNull());
    ASSERT_TRUE(w.TrayShown());
    EXPECT_EQ(w.Tray()->toolTip(), d.szTip);

    // A second login adds it again: the same icon, showing what it showed.
    QSystemTrayIcon* icon = w.Tray();
    // The status changes between the two additions on purpose: if the second AddTrayIcon filled
    // the record with its first texts again, the tooltip would lose the third line checked below.
    w.SetTrayStatus(L"获取动态线路完成！", L"获取动态线路完成！");
    w.AddTrayIcon();
    EXPECT_EQ(w.Tray(), icon);
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Orvalen\n未连接\n获取动态线路完成！"));
}

TEST_F(MainWndTest, TrayStatusBeforeTheIconIsKept) {
    TestMainWnd& w = Open();
    w.SetTrayStatus(L"正在获取动态线路……", L"正在获取动态线路……");
    EXPECT_FALSE(w.TrayShown());
    // With no icon to show it, the status must still land in the record, composed in the same way
    // as a live tooltip.
    EXPECT_EQ(w.TrayData().szTip, QStringLiteral("Orvalen\n未连接\n正在获取动态线路……"));
}

TEST_F(MainWndTest, LeftClickOnTheIconBringsTheWindowBack) {
    TestMainWnd& w = Open();
    w.AddTrayIcon();
    w.hide();
    // Raises Qt's signal directly, so the click needs no real tray on the desktop that runs the
    // test.
    emit w.Tray()->activated(QSystemTrayIcon::Trigger);
    Pump();
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWndTest, MenuCheckMarksAreReadAtEachOpening) {
    TestMainWnd& w = Open();
    struct Item {
        QString text;
        int command;
        bool checkable;
    };
    const Item items[] = {
        {"开机启动", 40001, true},
        {"自动登录", 40002, true},
        {"隐藏到任务栏", 40003, true},
        {"退出", 40004, false},
    };
    // Builds a new menu for each call and returns its check marks in order. The marks can
    // therefore change only if BuildTrayMenu reads the settings again; a menu kept from before
    // would show the old ones.
    auto checks = [&] {
        std::vector<bool> marks;
        const std::unique_ptr<QMenu> menu = w.BuildTrayMenu();
        const QList<QAction*> actions = menu->actions();
        EXPECT_EQ(actions.size(), 4);
        // The bound of 4 keeps items[] from being overrun when the menu has too many entries; the
        // size check above has then already recorded the failure and the loop goes on.
        for (int i = 0; i < actions.size() && i < 4; ++i) {
            EXPECT_EQ(actions[i]->text(), items[i].text);
            EXPECT_EQ(actions[i]->data().toInt(), items[i].command);
            EXPECT_EQ(actions[i]->isCheckable(), items[i].checkable);
            marks.push_back(actions[i]->isChecked());
        }
        return marks;
    };
    // Nothing stored: the defaults (hide_inwin 1, the others 0).
    EXPECT_EQ(checks(), (std::vector<bool>{false, false, true, false}));
    settings::WriteText(settings::kLogin, settings::kAutoStart, "1");
    // Any text is allowed in the store, and "7" must count as on just as "1" does.
    settings::WriteText(settings::kLogin, settings::kAutoLogin, "7");
    settings::WriteText(settings::kLogin, settings::kHideInWin, "0");
    EXPECT_EQ(checks(), (std::vector<bool>{true, true, false, false}));
}

// How far a colour is from another, channel by channel.
int ColourDistance(QColor a, QColor b) {
    // Takes the largest of the three channel differences, so one channel that is far off is enough
    // to fail. Between the panel and the highlight below the differences are 23, 71 and 158, which
    // gives 158, far above the 8 tolerated when the probes are compared.
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

TEST_F(MainWndTest, TheMenuIsDrawnInTheWindowsColours) {
    TestMainWnd& w = Open();
    ASSERT_FALSE(w.styleSheet().isEmpty());
    const std::unique_ptr<QMenu> menu = w.BuildTrayMenu();
    EXPECT_EQ(menu->styleSheet(), w.styleSheet());
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    // Colours of the skin: the menu's panel, and the highlight of the item under the pointer.
    const QColor panel(0x14, 0x26, 0x4A);
    // Both colours repeat values of the skin; when the skin's menu colours change, these have to
    // follow.
    const QColor highlight(0x2B, 0x6D, 0xE8);
    struct Probe {
        const char* what;
        int active;  // index of the highlighted item, -1 none
        int item;    // the item whose right end is probed
        QColor expected;
    } probes[] = {
        {"plain item", -1, 3, panel},
        {"highlighted item", 3, 3, highlight},
        {"item beside the highlighted one", 3, 0, panel},
    };
    // The three probes belong together: the last row is plain, then highlighted, and while it is
    // highlighted the first row must keep the panel's colour, so the highlight is confined to its
    // own row.
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.what);
        menu->setActiveAction(p.active >= 0 ? actions[p.active] : nullptr);
        // The menu is drawn anew after each change of the active item; an image taken earlier
        // would still show the previous highlight.
        const QImage image = menu->grab().toImage();
        const QRect item = menu->actionGeometry(actions[p.item]);
        // The end of the row holds no text, only the row's own colour.
        const QColor seen = image.pixelColor(item.right() - 4, item.center().y());
        EXPECT_LE(ColourDistance(seen, p.expected), 8) << seen.name().toStdString();
    }
    // The texts are light, as on the window.
    menu->setActiveAction(nullptr);
    const QImage image = menu->grab().toImage();
    const QRect row = menu->actionGeometry(actions[0]);
    int light = 0;
    for (int x = row.left(); x <= row.right(); ++x) {
        for (int y = row.top(); y <= row.bottom(); ++y) {
            // Counts pixels brighter than 200 in grey. The panel's own colour comes to about 37
            // and the highlight's to about 105, so neither background can be counted and what
            // remains is the text.
            light += qGray(image.pixel(x, y)) > 200 ? 1 : 0;
        }
    }
    EXPECT_GT(light, 10);
    menu->close();
}

TEST_F(MainWndTest, EachMenuCommandFlipsItsKey) {
    struct Case {
        unsigned command;
        std::string_view key;
        std::string first;  // stored after the first choice (nothing stored before)
        std::string second;
    };
    // What the first choice stores depends on the default of an absent key. The two automatic
    // options start at 0 and flip to "1"; hiding starts at 1, so its first choice stores "0".
    const Case cases[] = {
        {IDM_AUTO_START, settings::kAutoStart, "1", "0"},
        {IDM_AUTO_LOGIN, settings::kAutoLogin, "1", "0"},
        {IDM_HIDE_IN_TRAY, settings::kHideInWin, "0", "1"},
    };
    TestMainWnd& w = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        w.PostMessage(toolkit::WM_COMMAND, c.command, 0);
        // PostMessage only queues the command; the stored key must not be read until Pump has let
        // the window handle it.
        Pump();
        EXPECT_EQ(Stored(c.key), c.first);
        if (c.command == IDM_AUTO_START) {
            EXPECT_TRUE(platform::AutostartEntryExists(kProductName));
        }
        w.PostMessage(toolkit::WM_COMMAND, c.command, 0);
        Pump();
        EXPECT_EQ(Stored(c.key), c.second);
        if (c.command == IDM_AUTO_START) {
            // Switching the option off has to remove the autostart entry as well as the setting,
            // which also leaves none behind for later tests.
            EXPECT_FALSE(platform::AutostartEntryExists(kProductName));
        }
    }
    EXPECT_EQ(dialogs.Count(), 0u);
}

TEST_F(MainWndTest, RightClickOpensTheMenuAndTheChoiceArrivesAsCommand) {
    TestMainWnd& w = Open();
    w.AddTrayIcon();
    settings::WriteText(settings::kLogin, settings::kHideInWin, "1");
    QString shownChecks;
    // Chooses "隐藏到任务栏" in the menu once it is open.
    QTimer chooser;
    // Polls every 5 ms because the moment the menu opens is not known here. The timer also fires
    // while an open menu runs an event loop of its own, where code after the emit could not.
    chooser.setInterval(5);
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Not open yet: the timer keeps running and the next tick looks again.
        if (menu == nullptr) {
            return;
        }
        // Stopped before the key is sent, so that a tick handled during the click cannot choose a
        // second time and flip the key back.
        chooser.stop();
        for (QAction* a : menu->actions()) {
            shownChecks += a->isChecked() ? '1' : '0';
        }
        // Index 2 is the hide item, the third in the menu's order.
        menu->setActiveAction(menu->actions().at(2));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    chooser.start();
    // Should the choice not close the menu, the test fails instead of hanging in it.
    QTimer::singleShot(20000, [] {
        // Captures no local, and must not: the 20 seconds can run out after the test has returned.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
    });
    emit w.Tray()->activated(QSystemTrayIcon::Context);
    // The key was "1" before, so seeing "0" means the choice went all the way through the command.
    // The marks were collected before the choice and still show the item checked, hence "0010".
    ASSERT_TRUE(QTest::qWaitFor([&] { return Stored(settings::kHideInWin) == "0"; }));
    EXPECT_EQ(shownChecks, QStringLiteral("0010"));
}

TEST_F(MainWndTest, ExitCommandAsksAndCancelKeepsTheProgram) {
    TestMainWnd& w = Open();
    w.AddTrayIcon();
    w.trayAvailable = true;
    w.show();
    // The answer is queued before the message is posted, because the question is answered as soon
    // as it is raised.
    dialogs.PushAnswer(platform::kIdCancel);
    w.PostMessage(toolkit::WM_COMMAND, IDM_EXIT, 0);
    Pump();
    ASSERT_EQ(dialogs.Count(), 1u);
    EXPECT_EQ(dialogs.Requests()[0].text, L"要退出么？");
    EXPECT_TRUE(w.IsWindow());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.TrayShown());
}

// While a link is up the question says that ending the program ends the link.
TEST_F(MainWndTest, TheExitQuestionSaysTheLinkWillBeHungUp) {
    struct Case {
        bool connected;
        const wchar_t* question;
    };
    const Case cases[] = {
        {false, L"要退出么？"},
        {true, L"要退出么？\n退出将断开当前的VPN连接。"},
    };
    TestMainWnd& w = Open();
    w.AddTrayIcon();
    w.trayAvailable = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connected);
        // Drops the previous case's request, so the count of 1 and Requests()[0] refer to this
        // case alone.
        dialogs.Clear();
        dialogs.PushAnswer(platform::kIdCancel);
        LinkChange link;
        link.connected = c.connected;
        w.SetLink(link);
        w.PostMessage(toolkit::WM_CLOSE, CLOSE_BY_MENU, 0);
        Pump();
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Requests()[0].text, c.question);
        // Cancel must leave the window alive in each case, as the next one asks the same window
        // again.
        EXPECT_TRUE(w.IsWindow());
    }
}

// The first close that hides the window says where it went; later ones, in this start or the
// next, say nothing.
TEST_F(MainWndTest, TheFirstCloseToTheTraySaysSoOnce) {
    const QString told = QStringLiteral(
        "Orvalen "
        "仍在运行，窗口已隐藏到托盘。点击托盘图标打开窗口，在托盘菜单中选择“退出”结束程序。");
    {
        TestMainWnd& w = Open();
        w.trayAvailable = true;
        w.AddTrayIcon();
        w.show();
        w.PostMessage(toolkit::WM_CLOSE, 0, 0);
        Pump();
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.TrayData().szInfo, told);
        // The stored flag is what makes the notice appear once; the rest of this test checks that
        // it holds within this window and for a new one.
        EXPECT_EQ(Stored(settings::kHideNoticeShown), "1");

        // The balloon shows something else; a second close does not say it again.
        w.SetTrayStatus(L"获取动态线路完成！", L"获取动态线路完成！");
        w.show();
        w.PostMessage(toolkit::WM_CLOSE, 0, 0);
        Pump();
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.TrayData().szInfo, QStringLiteral("获取动态线路完成！"));
        EXPECT_EQ(dialogs.Count(), 0u);
    }
    // The new window shares nothing with the old one but the settings, so the silence checked
    // below can only come from the stored flag.
    wnd.reset();
    TestMainWnd& again = Open();
    again.trayAvailable = true;
    again.AddTrayIcon();
    again.show();
    again.PostMessage(toolkit::WM_CLOSE, 0, 0);
    Pump();
    EXPECT_FALSE(again.isVisible());
    EXPECT_NE(again.TrayData().szInfo, told);
}

// One way of closing and its outcome. The first fields set the scene and the last three say what
// must follow; asks can go with either of the others, since a question may end in Cancel or OK,
// but hidden and destroyed exclude each other.
struct CloseCase {
    const char* what;
    std::intptr_t code;
    const char* hideInWin;  // nullptr: absent
    bool trayIcon;          // an icon was added (a login happened)
    bool trayAvailable;     // the desktop shows a tray
    bool startHidden;
    int answer;  // to the question, if it comes
    bool asks;
    bool hidden;  // hidden and still there
    bool destroyed;
};

// Hiding without a question needs all of these at once: an ordinary close code (0 or 1 here),
// hide_inwin on, an icon added and a tray on the desktop. Each "asks" row for the close button
// takes away one of them. Closing from the menu asks even when hiding is possible, and
// CLOSE_NO_PROMPT ends the window at once; its row queues Cancel to show that no answer is
// consulted.
const CloseCase kCloseCases[] = {
    {"close button hides", 1, "1", true, true, false, platform::kIdOk, false, true, false},
    {"window manager close hides", 0, nullptr, true, true, false, platform::kIdOk, false, true,
     false},
    {"close button without an icon asks", 1, "1", false, true, false, platform::kIdCancel, true,
     false, false},
    {"close button without a tray asks", 1, "1", true, false, false, platform::kIdCancel, true,
     false, false},
    {"close button, hide off, OK ends", 1, "0", true, true, false, platform::kIdOk, true, false,
     true},
    {"menu exit, Cancel keeps shown", CLOSE_BY_MENU, "1", true, true, false, platform::kIdCancel,
     true, false, false},
    {"menu exit, Cancel keeps hidden", CLOSE_BY_MENU, "1", true, true, true, platform::kIdCancel,
     true, true, false},
    {"menu exit, OK ends", CLOSE_BY_MENU, "1", true, true, false, platform::kIdOk, true, false,
     true},
    {"no prompt ends", CLOSE_NO_PROMPT, "1", true, true, false, platform::kIdCancel, false, false,
     true},
};

// GoogleTest finds this overload through the namespace of CloseCase and prints the case's name;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.what;
}

class CloseTest : public MainWndTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, HidesAsksOrEnds) {
    const CloseCase& c = GetParam();
    if (c.hideInWin != nullptr) {
        settings::WriteText(settings::kLogin, settings::kHideInWin, c.hideInWin);
    }
    TestMainWnd& w = Open();
    w.trayAvailable = c.trayAvailable;
    if (c.trayIcon) {
        w.AddTrayIcon();
    }
    w.show();
    if (c.startHidden) {
        w.hide();
    }
    // Queued for every case, even where no question is expected; the count below then tells
    // whether it was asked.
    dialogs.PushAnswer(c.answer);

    w.PostMessage(toolkit::WM_CLOSE, c.code, 0);
    Pump();

    ASSERT_EQ(dialogs.Count(), c.asks ? 1u : 0u);
    if (c.asks) {
        const platform::MessageBoxRequest box = dialogs.Requests()[0];
        EXPECT_EQ(box.text, L"要退出么？");
        EXPECT_EQ(box.caption, L"提示");
        EXPECT_EQ(box.buttons, platform::DialogButtons::OkCancel);
        EXPECT_EQ(box.icon, platform::DialogIcon::Warning);
        EXPECT_EQ(box.owner, nullptr);
    }
    // The object is still read here after its window has been destroyed, so ending the window must
    // not delete it; the fixture's wnd owns it.
    EXPECT_EQ(w.IsWindow(), !c.destroyed);
    if (!c.destroyed) {
        EXPECT_EQ(w.isVisible(), !c.hidden);
        // A window that survives keeps its icon, and one that never had an icon must not gain one
        // by closing.
        EXPECT_EQ(w.TrayShown(), c.trayIcon);
    } else {
        EXPECT_FALSE(w.TrayShown());
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, CloseTest, ::testing::ValuesIn(kCloseCases));

TEST_F(MainWndTest, CloseLogsOutSynchronously) {
    TestMainWnd& w = Open();
    w.SetSignedIn();
    // Capturing begins after the sign-in, so the text searched below comes from the close alone.
    testing::internal::CaptureStdout();
    w.PostMessage(toolkit::WM_CLOSE, CLOSE_NO_PROMPT, 0);
    Pump();
    const std::string out = testing::internal::GetCapturedStdout();
    // No session with this client: the logout answers -3 without a connection.
    EXPECT_NE(out.find("Logout FAILED,Return Code is:-3\n"), std::string::npos) << out;
    // The failed logout does not hold up the end: the window is gone although the answer was -3.
    EXPECT_FALSE(w.IsWindow());
}

}  // namespace
}  // namespace orvalen::ui::test
