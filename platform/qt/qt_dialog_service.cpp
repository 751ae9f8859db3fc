/*
 * Shows a modal QMessageBox for a request and turns its outcome into one of the kId answers. Small
 * mapping functions translate buttons and icon on the way in and the clicked button on the way
 * out. Between them the box runs its own event loop, which a timer may end early. An expired timer
 * decides the answer first, then a clicked button, then the meaning of closing the box.
 */
#include "platform/qt/qt_dialog_service.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace orvalen::platform {

namespace {

QMessageBox::StandardButtons ButtonsFor(DialogButtons buttons) {
    switch (buttons) {
        case DialogButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case DialogButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case DialogButtons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case DialogButtons::Ok:
            break;
    }
    // Ok leaves the switch to end here, as would a value outside the enumeration, so a box has at
    // least one button.
    return QMessageBox::Ok;
}

QMessageBox::Icon IconFor(DialogIcon icon) {
    switch (icon) {
        case DialogIcon::Information:
            return QMessageBox::Information;
        case DialogIcon::Question:
            return QMessageBox::Question;
        case DialogIcon::Warning:
            return QMessageBox::Warning;
        case DialogIcon::Error:
            return QMessageBox::Critical;
        case DialogIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

int AnswerFor(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Ok:
            return kIdOk;
        case QMessageBox::Cancel:
            return kIdCancel;
        case QMessageBox::Yes:
            return kIdYes;
        case QMessageBox::No:
            return kIdNo;
        default:
            return kIdCancel;
    }
}

// What closing the box without a button means: Cancel where there is one, otherwise the only
// harmless answer of the box.
int AnswerWhenClosed(DialogButtons buttons) {
    switch (buttons) {
        case DialogButtons::Ok:
            return kIdOk;
        case DialogButtons::YesNo:
            return kIdNo;
        case DialogButtons::OkCancel:
        case DialogButtons::YesNoCancel:
            break;
    }
    return kIdCancel;
}

}  // namespace

int QtDialogService::ShowMessageBox(const MessageBoxRequest& request) {
    QMessageBox box(IconFor(request.icon), QString::fromStdWString(request.caption),
                    QString::fromStdWString(request.text), QMessageBox::NoButton,
                    static_cast<QWidget*>(request.owner));
    // Every box looks alike, whether a window owns it or not. The style comes before the
    // buttons: whether they carry icons is the style's word when they are made.
    if (request.owner == nullptr && !styleSheet_.isEmpty()) {
        box.setStyleSheet(styleSheet_);
    }
    box.setStandardButtons(ButtonsFor(request.buttons));
    // Escape and the window's close button act as the button named here. YesNo names none and
    // leaves the choice to Qt; should no button be recorded, AnswerWhenClosed still gives kIdNo.
    if (request.buttons == DialogButtons::OkCancel ||
        request.buttons == DialogButtons::YesNoCancel) {
        box.setEscapeButton(QMessageBox::Cancel);
    } else if (request.buttons == DialogButtons::Ok) {
        box.setEscapeButton(QMessageBox::Ok);
    }
    if (request.topmost) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    // The flag tells expiry apart from a user closing the box, since done(Rejected) alone looks
    // the same afterwards. The lambda may hold references to locals because exec() returns before
    // they go out of scope. A timeoutMs of 0 or less never starts the timer, and the box waits for
    // the user.
    bool timedOut = false;
    QTimer timer;
    if (request.timeoutMs > 0) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &box, [&box, &timedOut] {
            timedOut = true;
            box.done(QDialog::Rejected);
        });
        timer.start(request.timeoutMs);
    }
    box.exec();
    timer.stop();
    if (timedOut) {
        return kIdTimeout;
    }
    // Null means that the box ended without a button being recorded, so the answer comes from the
    // set of buttons shown: kIdOk for Ok, kIdNo for YesNo, kIdCancel for the other two.
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == nullptr) {
        return AnswerWhenClosed(request.buttons);
    }
    return AnswerFor(box.standardButton(clicked));
}

}  // namespace orvalen::platform
