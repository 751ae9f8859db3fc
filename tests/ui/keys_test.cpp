// Enter and Escape on each page of the main window.

#include <QTest>
#include <QWidget>

#include "tests/support/window_fixture.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui::test {
namespace {

struct KeyCase {
    const char* what;
    int page;                // page of TabOfMainWnd
    const char* focus;       // control that has the focus; nullptr: the window itself
    const char* searchText;  // EditOfSearch's text (set after the focus, which clears it)
    bool changeIpEnabled;
    Qt::Key key;
    const char* focusAfter;  // nullptr: the window itself
    const char* clicked;     // the button the key press clicked, or nullptr
    // The status the click leads to, waited for before the focus is looked at; nullptr: none.
    const char* statusAfter = nullptr;
};

const KeyCase kKeyCases[] = {
    {"login page, password field", 0, "EditOfLoginPwd", nullptr, true, Qt::Key_Return, "BtnOfLogin",
     "BtnOfLogin"},
    {"login page, keypad Enter", 0, "EditOfLoginName", nullptr, true, Qt::Key_Enter, "BtnOfLogin",
     "BtnOfLogin"},
    {"login page, Escape", 0, "EditOfLoginName", nullptr, true, Qt::Key_Escape, "EditOfLoginName",
     nullptr},
    {"notice page, Enter", 1, nullptr, nullptr, true, Qt::Key_Return, nullptr, nullptr},
    {"notice page, Escape", 1, nullptr, nullptr, true, Qt::Key_Escape, nullptr, nullptr},
    {"main page, search text", 2, "EditOfSearch", "北京", true, Qt::Key_Return, "BtnOfSearch",
     "BtnOfSearch"},
    {"main page, empty search", 2, "EditOfSearch", "", true, Qt::Key_Return, "EditOfSearch",
     nullptr},
    // Enter clicks the switch button, which takes the focus; the window was never signed in
    // here, so the session refuses the switch and nothing runs to lock the button.
    {"main page, elsewhere", 2, "CBoxOfL2TP", nullptr, true, Qt::Key_Return, "BtnOfChangeIP",
     "BtnOfChangeIP", nullptr},
    {"main page, switch locked", 2, "CBoxOfL2TP", nullptr, false, Qt::Key_Return, "CBoxOfL2TP",
     nullptr},
    {"main page, Escape", 2, "CBoxOfL2TP", nullptr, true, Qt::Key_Escape, "CBoxOfL2TP", nullptr},
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.what;
}

class KeyTest : public MainWndTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, EnterAndEscape) {
    const KeyCase& c = GetParam();
    TestMainWnd& w = OpenShown();
    toolkit::SelectTab(w.C("TabOfMainWnd"), c.page);
    toolkit::SetEnabled(w.C("BtnOfChangeIP"), c.changeIpEnabled);
    QWidget* target = c.focus != nullptr ? qobject_cast<QWidget*>(w.C(c.focus)) : &w;
    ASSERT_NE(target, nullptr);
    target->setFocus(Qt::OtherFocusReason);
    Pump();
    if (c.searchText != nullptr) {
        toolkit::SetText(w.C("EditOfSearch"), QString::fromUtf8(c.searchText));
    }
    ASSERT_EQ(w.focusWidget(), target);
    w.notes.clear();

    QTest::keyClick(target, c.key);
    Pump();
    if (c.statusAfter != nullptr) {
        // A gtest assertion: QTest's own macros only return from the test when they fail.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return toolkit::Text(w.C("LabOfMainNotify")) == QString::fromUtf8(c.statusAfter);
            },
            10000))
            << toolkit::Text(w.C("LabOfMainNotify")).toStdString();
    }

    const QWidget* expectedFocus =
        c.focusAfter != nullptr ? qobject_cast<QWidget*>(w.C(c.focusAfter)) : &w;
    EXPECT_EQ(w.focusWidget(), expectedFocus)
        << (w.focusWidget() != nullptr ? w.focusWidget()->objectName().toStdString() : "none");
    const std::vector<std::string> clicks = w.Of(toolkit::kClick);
    if (c.clicked != nullptr) {
        EXPECT_EQ(clicks, std::vector<std::string>{c.clicked});
    } else {
        EXPECT_TRUE(clicks.empty());
    }
    // Neither key closes the window or changes the page.
    EXPECT_TRUE(w.IsWindow());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(dialogs.Count(), 0u);
    EXPECT_EQ(toolkit::SelectedTab(w.C("TabOfMainWnd")), c.page);
}

INSTANTIATE_TEST_SUITE_P(Pages, KeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST_F(MainWndTest, OnlyEnterAndEscapeAreAnswered) {
    TestMainWnd& w = Open();
    EXPECT_EQ(w.ResponseDefaultKeyEvent(toolkit::VK_RETURN), 1);
    EXPECT_EQ(w.ResponseDefaultKeyEvent(toolkit::VK_ESCAPE), 1);
    EXPECT_EQ(w.ResponseDefaultKeyEvent(0x41), 0);  // 'A'
    EXPECT_EQ(w.ResponseDefaultKeyEvent(toolkit::VK_F1), 0);
}

// The keyboard alone signs in: the user name has the focus at start, and Space ticks the login
// page's check box.
TEST_F(MainWndTest, TheLoginPageWorksFromTheKeyboard) {
    TestMainWnd& w = OpenShown();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(w.focusWidget(), w.C("EditOfLoginName"));
    auto* box = qobject_cast<QWidget*>(w.C("CBoxOfRememberPwd"));
    box->setFocus(Qt::TabFocusReason);
    Pump();
    ASSERT_EQ(w.focusWidget(), box);
    const bool before = toolkit::IsChecked(box);
    QTest::keyClick(box, Qt::Key_Space);
    Pump();
    EXPECT_NE(toolkit::IsChecked(box), before);
}

}  // namespace
}  // namespace orvalen::ui::test
