// Input the window looks at before its controls: Enter and Escape (heard first, then passed on
// to the focused control) and mouse presses on the caption (which drag the frameless window).

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "tests/ui_toolkit/recording_window.h"
#include "ui/toolkit/modal_loops.h"

namespace orvalen::toolkit::test {
namespace {

using Names = std::vector<std::string>;

class InputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearQuitMessage();
        ASSERT_TRUE(w.CreateMain());
        w.show();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QApplication::processEvents();
        w.notes.clear();
    }
    QWidget* C(const char* name) { return w.FindControl<QWidget>(QString::fromUtf8(name)); }
    // Presses a key where the keyboard sends it: to the focused control.
    void Press(Qt::Key key) {
        QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &w;
        QTest::keyClick(target, key);
    }
    RecordingWindow w;
};

TEST_F(InputTest, EnterGoesToTheControlTheWindowFocusesFirst) {
    // As the login page does: Enter anywhere gives the focus to the login button, which clicks.
    w.onKey = [this](int key) {
        if (key == VK_RETURN) {
            C("BtnOfLogin")->setFocus(Qt::OtherFocusReason);
        }
    };
    C("EditOfLoginPwd")->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(C("EditOfLoginPwd"), QStringLiteral("pw"));
    Press(Qt::Key_Return);
    EXPECT_EQ(w.keys, std::vector<int>{VK_RETURN});
    EXPECT_EQ(w.Of(kClick), Names{"BtnOfLogin"});
    EXPECT_EQ(Text(C("EditOfLoginPwd")), QStringLiteral("pw"));  // other keys went to the edit

    // A disabled button cannot take the focus, so nothing is clicked.
    SetEnabled(C("BtnOfLogin"), false);
    C("EditOfLoginName")->setFocus(Qt::OtherFocusReason);
    Press(Qt::Key_Enter);
    EXPECT_EQ(w.keys, (std::vector<int>{VK_RETURN, VK_RETURN}));
    EXPECT_EQ(w.Of(kClick).size(), 1u);
}

TEST_F(InputTest, EnterOnAFocusedButtonClicksItAndIsSeenOnce) {
    SelectTab(C("TabOfMainWnd"), 2);
    C("BtnOfRefresh")->setFocus(Qt::OtherFocusReason);
    Press(Qt::Key_Return);
    EXPECT_EQ(w.Of(kClick), Names{"BtnOfRefresh"});
    // An edit lets Enter travel on to its parents; the window still hears it once.
    C("EditOfSearch")->setFocus(Qt::OtherFocusReason);
    Press(Qt::Key_Return);
    EXPECT_EQ(w.keys, (std::vector<int>{VK_RETURN, VK_RETURN}));
}

TEST_F(InputTest, EscapeIsHeardAndNeverClosesTheWindow) {
    C("EditOfLoginName")->setFocus(Qt::OtherFocusReason);
    Press(Qt::Key_Escape);
    w.setFocus(Qt::OtherFocusReason);
    Press(Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(w.keys, (std::vector<int>{VK_ESCAPE, VK_ESCAPE}));
    EXPECT_TRUE(w.IsWindow());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.closeCodes.empty());
}

TEST_F(InputTest, OtherKeysAreNotHeard) {
    C("EditOfLoginName")->setFocus(Qt::OtherFocusReason);
    Press(Qt::Key_A);
    Press(Qt::Key_Tab);
    Press(Qt::Key_Space);
    EXPECT_TRUE(w.keys.empty());
}

// Sends a left-button mouse event to a widget as the platform would (through the application).
void Mouse(QWidget* widget, QEvent::Type type, QPoint local, QPoint globalShift = {}) {
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(local), QPointF(widget->mapToGlobal(local) + globalShift),
                      Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

TEST_F(InputTest, TheCaptionDragsTheWindowButNotOverItsButtons) {
    w.move(100, 100);
    QApplication::processEvents();
    const QPoint start = w.pos();
    QWidget* title = C("LabOfTitle");
    ASSERT_NE(title, nullptr);
    const QPoint onTitle = title->rect().center();
    Mouse(title, QEvent::MouseButtonPress, onTitle);
    Mouse(title, QEvent::MouseMove, onTitle, QPoint(30, 20));
    Mouse(title, QEvent::MouseButtonRelease, onTitle, QPoint(30, 20));
    EXPECT_EQ(w.pos(), start + QPoint(30, 20));

    // Pressing a title-bar button, or below the caption, does not move the window.
    for (const char* name : {"minbtn", "EditOfLoginName", "LabOfLoginNotify"}) {
        QWidget* control = C(name);
        const QPoint at = control->rect().center();
        const QPoint before = w.pos();
        Mouse(control, QEvent::MouseButtonPress, at);
        Mouse(control, QEvent::MouseMove, at, QPoint(40, 40));
        Mouse(control, QEvent::MouseButtonRelease, at, QPoint(40, 40));
        EXPECT_EQ(w.pos(), before) << name;
    }
}

}  // namespace
}  // namespace orvalen::toolkit::test
