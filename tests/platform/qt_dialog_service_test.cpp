/*
 * Drives real message boxes without a user. ShowMessageBox blocks in an event loop until the box
 * is closed, so a test first arms WhenBoxShows, whose timer fires inside that loop, looks at the
 * box and presses a button. What the callback saw is kept in locals and compared after the call
 * returns, together with the returned id. The time-out test arms nothing and lets the box end
 * itself.
 */
#include "platform/qt/qt_dialog_service.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

namespace orvalen::platform {
namespace {

// Calls inspect with the box once it is shown (polling the event loop that runs it).
void WhenBoxShows(std::function<void(QMessageBox*)> inspect) {
    // Must be armed before the blocking call, since nothing after that call runs while the box is
    // open.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, inspect] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopping first keeps inspect from running twice, should it let the event loop turn
            // again. The timer is inside its own signal here, so it is deleted later rather than
            // at once.
            poll->stop();
            poll->deleteLater();
            inspect(box);
        }
    });
    poll->start(5);
}

TEST(QtDialogService, TimeoutClosesTheBoxByItself) {
    QtDialogService dialogs;
    MessageBoxRequest request;
    request.text = L"用户已在其它地方登录，程序将在3秒后退出";
    request.caption = L"提示";
    request.buttons = DialogButtons::YesNo;  // a box that cannot be closed without an answer
    request.icon = DialogIcon::Information;
    request.timeoutMs = 50;
    EXPECT_EQ(dialogs.ShowMessageBox(request), kIdTimeout);
    // Checks that the box is really gone, not just that the call returned.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(QtDialogService, ABoxWithoutAnOwnerTakesTheProgramsStyle) {
    QtDialogService dialogs;
    const QString style = QStringLiteral("QMessageBox { background-color: #0E1B33; }");
    dialogs.SetStyleSheet(style);
    MessageBoxRequest request;
    request.text = L"要退出么？";
    request.caption = L"提示";
    request.icon = DialogIcon::Warning;
    QString shownStyle;
    WhenBoxShows([&](QMessageBox* box) {
        // Read before the click, because the box pointer is not to be used once the box has been
        // answered.
        shownStyle = box->styleSheet();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(dialogs.ShowMessageBox(request), kIdOk);
    EXPECT_EQ(shownStyle, style);
}

// Whether the buttons carry the toolkit's icons is the program's style's word, also for a box
// without an owner (the skin says no; a style that says yes shows that the style decides).
TEST(QtDialogService, TheButtonsOfABoxWithoutAnOwnerFollowTheProgramsStyle) {
    for (const bool icons : {true, false}) {
        SCOPED_TRACE(icons);
        QtDialogService dialogs;
        dialogs.SetStyleSheet(
            QStringLiteral("QDialogButtonBox { dialogbuttonbox-buttons-have-icons: %1; }")
                .arg(icons ? 1 : 0));
        MessageBoxRequest request;
        request.text = L"要退出么？";
        request.caption = L"提示";
        request.buttons = DialogButtons::OkCancel;
        request.icon = DialogIcon::Warning;
        std::vector<bool> withIcon;
        WhenBoxShows([&](QMessageBox* box) {
            for (QAbstractButton* button : box->buttons()) {
                // Records one entry per button, so the comparison below checks the number of
                // buttons as well as their icons.
                withIcon.push_back(!button->icon().isNull());
            }
            box->button(QMessageBox::Cancel)->click();
        });
        EXPECT_EQ(dialogs.ShowMessageBox(request), kIdCancel);
        // The parentheses make a vector of two equal values, one each for OK and Cancel: {true,
        // true} when icons is true.
        EXPECT_EQ(withIcon, std::vector<bool>(2, icons));
    }
}

TEST(QtDialogService, ShowsTheRequestAndReturnsTheButtonPressed) {
    QWidget owner;
    QtDialogService dialogs;
    const struct {
        DialogButtons buttons;
        DialogIcon icon;
        QMessageBox::StandardButton press;
        int expected;
    } cases[] = {
        {DialogButtons::Ok, DialogIcon::Information, QMessageBox::Ok, kIdOk},
        {DialogButtons::OkCancel, DialogIcon::Warning, QMessageBox::Cancel, kIdCancel},
        {DialogButtons::YesNo, DialogIcon::Question, QMessageBox::Yes, kIdYes},
        {DialogButtons::YesNoCancel, DialogIcon::Error, QMessageBox::No, kIdNo},
    };
    for (const auto& c : cases) {
        MessageBoxRequest request;
        // Unlike the boxes above, these have an owner, which must turn up as the box's parent
        // widget.
        request.owner = &owner;
        request.text = L"确定要退出吗？";
        request.caption = L"提示";
        request.buttons = c.buttons;
        request.icon = c.icon;
        request.topmost = true;
        request.timeoutMs = 600000;  // a time-out that must not be what ends this box
        QString text, title;
        QWidget* parent = nullptr;
        bool onTop = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        WhenBoxShows([&](QMessageBox* box) {
            // Everything is copied out while the box is open; the checks follow once
            // ShowMessageBox has returned.
            text = box->text();
            title = box->windowTitle();
            parent = box->parentWidget();
            onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            icon = box->icon();
            box->button(c.press)->click();
        });
        EXPECT_EQ(dialogs.ShowMessageBox(request), c.expected);
        EXPECT_EQ(text, QString::fromUtf8("确定要退出吗？"));
        EXPECT_EQ(title, QString::fromUtf8("提示"));
        EXPECT_EQ(parent, &owner);
        EXPECT_TRUE(onTop);
        // Indexed by the numeric value of DialogIcon, so the order here must match that enum:
        // Warning has to be 3 to pick QMessageBox::Warning. Reordering or inserting an enum value
        // means changing this table.
        const QMessageBox::Icon expectedIcon[] = {QMessageBox::NoIcon, QMessageBox::Information,
                                                  QMessageBox::Question, QMessageBox::Warning,
                                                  QMessageBox::Critical};
        EXPECT_EQ(icon, expectedIcon[static_cast<int>(c.icon)]);
    }
}

TEST(QtDialogService, EscapeOnAnOkCancelBoxIsCancel) {
    QtDialogService dialogs;
    MessageBoxRequest request;
    request.text = L"x";
    request.buttons = DialogButtons::OkCancel;
    // reject() ends the dialog without any button being clicked, so the Cancel result has to be
    // derived from the rejection itself.
    WhenBoxShows([](QMessageBox* box) { box->reject(); });
    EXPECT_EQ(dialogs.ShowMessageBox(request), kIdCancel);
}

}  // namespace
}  // namespace orvalen::platform
